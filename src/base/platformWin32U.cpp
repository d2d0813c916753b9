// The Win32 half of the platform room. Descriptors are the C runtime's, so that the contracts keep
// their ints; every call goes to the Win32 handle behind one.
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "platformU.h"

// A file changed while it was read is reported as on Linux, where that is EIO, 5: a code of the
// programs' own (the bit Win32 leaves to applications) shows that number, since Win32's 5 is
// access denied.
constexpr int applicationCode = 1 << 29;
constexpr int inputChangedCode = applicationCode | 5;

[[gnu::noinline]] void raiseInOutError(int code) {
  auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw EInOutError{code, address & 0xFFFFFFFFu};
}

TfailureKind failureKind(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return TfailureKind::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
      return TfailureKind::invalidName;
    case ERROR_TOO_MANY_OPEN_FILES:
      return TfailureKind::tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
      return TfailureKind::accessDenied;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return TfailureKind::diskFull;
    default:
      return TfailureKind::other;
  }
}

std::string systemMessage(int code) {
  if (code == inputChangedCode) return "The file changed while it was read";
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  ::LocalFree(text);
  // The system's sentences end in ".\r\n"; the companions put the message inside a line of their
  // own.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == '.' || message.back() == ' '))
    message.pop_back();
  return message;
}

std::string currentDirectory() {
  std::vector<wchar_t> wide(::GetCurrentDirectoryW(0, nullptr));
  if (wide.empty()) return {};
  const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
  if (length == 0 || length >= wide.size()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
  std::string path(static_cast<std::size_t>(std::max(n, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), path.data(), n, nullptr,
                        nullptr);
  return path;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  try {
    TownedFile file(openForReading(path));
    std::string text;
    char bytes[4096];
    while (const std::size_t n = readSome(file.fd(), bytes, sizeof bytes)) text.append(bytes, n);
    return text;
  } catch (const EInOutError&) {
    return std::nullopt;
  }
}

int lastError() {
  return static_cast<int>(::GetLastError());
}

void setLastError(int code) {
  ::SetLastError(static_cast<DWORD>(code));
}

// No signal interrupts a Win32 call.
bool isInterrupted(int) {
  return false;
}

int inputChangedError() {
  return inputChangedCode;
}

int reportedNumber(int code) {
  return code & applicationCode ? code & ~applicationCode : code;
}

int noSpaceError() {
  return ERROR_DISK_FULL;
}

// Opening a directory as a file is denied, so a directory read as one is too.
int directoryError() {
  return ERROR_ACCESS_DENIED;
}

namespace {

// Paths come in UTF-8 and go to the wide-character calls, so that any name opens.
std::wstring widePath(const std::string& path) {
  if (path.empty()) return {};
  const int size = static_cast<int>(std::min<std::size_t>(path.size(), INT_MAX));
  const int wide =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (wide <= 0) raiseInOutError(ERROR_INVALID_NAME);
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, text.data(), wide);
  if (text.find(L'\0') != std::wstring::npos) raiseInOutError(ERROR_INVALID_NAME);
  return text;
}

HANDLE handleOf(int fd) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A runtime descriptor over `file`, which it then owns.
int descriptorFor(HANDLE file, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    raiseInOutError(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

HANDLE openPath(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  const std::wstring name = widePath(path);
  HANDLE file = ::CreateFileW(name.c_str(), access, share, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) raiseInOutError(lastError());
  return file;
}

// A single call moves at most this many bytes, within what a DWORD counts.
constexpr std::size_t largestCall = std::size_t{1} << 30;

}  // namespace

// Others may read, write and remove the file meanwhile, as POSIX lets them.
int openForReading(const std::string& path) {
  return descriptorFor(
      openPath(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
               OPEN_EXISTING),
      _O_RDONLY);
}

int createForWriting(const std::string& path) {
  return descriptorFor(openPath(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), _O_WRONLY);
}

void closeFile(int fd) {
  if (::_close(fd) != 0) raiseInOutError(lastError());
}

void closeQuietly(int fd) noexcept {
  ::_close(fd);
}

// A temporary file that Windows removes at its last close, and keeps in the cache meanwhile.
int scratchFileWith(std::string_view bytes) {
  std::array<wchar_t, MAX_PATH + 1> directory, path;
  if (!::GetTempPathW(static_cast<DWORD>(directory.size()), directory.data()) ||
      !::GetTempFileNameW(directory.data(), L"bin", 0, path.data()))
    raiseInOutError(lastError());
  HANDLE file =
      ::CreateFileW(path.data(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) raiseInOutError(lastError());
  TownedFile owned(descriptorFor(file, _O_RDWR));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::ptrdiff_t n = writeSome(owned.fd(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) raiseInOutError(n < 0 ? lastError() : ERROR_DISK_FULL);
    done += static_cast<std::size_t>(n);
  }
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) raiseInOutError(lastError());
  return owned.release();
}

int duplicateDescriptor(int fd) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handleOf(fd), ::GetCurrentProcess(), &copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
    raiseInOutError(lastError());
  return descriptorFor(copy, 0);
}

void makeDirectory(const std::string& path) {
  const std::wstring name = widePath(path);
  if (!::CreateDirectoryW(name.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
    raiseInOutError(lastError());
}

TfileStatus fileStatus(int fd) {
  HANDLE file = handleOf(fd);
  ::SetLastError(NO_ERROR);
  if (const DWORD type = ::GetFileType(file); type != FILE_TYPE_DISK) {
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) raiseInOutError(lastError());
    return {};  // a pipe or the console: no size to tell
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) raiseInOutError(lastError());
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  FILE_BASIC_INFO times{};
  // In units of 100 ns; a file system that keeps no change time tells 0, as the contract allows.
  const std::int64_t changed =
      ::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times)
          ? times.ChangeTime.QuadPart * 100
          : 0;
  return {std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow, !directory, directory,
          changed};
}

std::size_t readSome(int fd, char* into, std::size_t count) {
  DWORD n = 0;
  if (!::ReadFile(handleOf(fd), into, static_cast<DWORD>(std::min(count, largestCall)), &n,
                  nullptr)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;  // the writer is done
    raiseInOutError(static_cast<int>(code));
  }
  return n;
}

// A read at an offset moves the file pointer of a handle like these, where a POSIX pread leaves
// it: it is put back, so that a stream read after a look at the start begins at the start. Reads
// at offsets on several threads leave it anywhere; the file is then never read as a stream.
std::size_t readAt(int fd, char* into, std::size_t count, std::uint64_t offset) {
  HANDLE file = handleOf(fd);
  LARGE_INTEGER position{}, zero{};
  const bool kept = ::SetFilePointerEx(file, zero, &position, FILE_CURRENT);
  std::size_t done = 0;
  while (done < count) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD n = 0;
    if (!::ReadFile(file, into + done, static_cast<DWORD>(std::min(count - done, largestCall)), &n,
                    &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      raiseInOutError(lastError());
    }
    if (n == 0) break;
    done += n;
  }
  if (kept) ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
  return done;
}

// As readAt, the file pointer is put back.
void writeAt(int fd, const char* bytes, std::size_t count, std::uint64_t offset) {
  HANDLE file = handleOf(fd);
  LARGE_INTEGER position{}, zero{};
  const bool kept = ::SetFilePointerEx(file, zero, &position, FILE_CURRENT);
  for (std::size_t done = 0; done < count;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    DWORD n = 0;
    if (!::WriteFile(file, bytes + done, static_cast<DWORD>(std::min(count - done, largestCall)),
                     &n, &at))
      raiseInOutError(lastError());
    if (n == 0) raiseInOutError(ERROR_DISK_FULL);
    done += n;
  }
  if (kept) ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
}

std::ptrdiff_t writeSome(int fd, const void* bytes, std::size_t count) {
  DWORD n = 0;
  if (!::WriteFile(handleOf(fd), bytes, static_cast<DWORD>(std::min(count, largestCall)), &n,
                   nullptr))
    return -1;
  return n;
}

bool reserveSpace(int fd, std::uint64_t size) noexcept {
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(handleOf(fd), FileAllocationInfo, &allocation,
                                      sizeof allocation);
}

// Cutting the file back to `size` gives back what was reserved past it as well.
bool releaseReserved(int fd, std::uint64_t size, std::uint64_t) noexcept {
  HANDLE file = handleOf(fd);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  const bool cut = ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end);
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation) ||
         cut;
}

namespace {

// The one guarded view, for the exception handler, which runs on the faulting thread with nothing
// but what is global.
struct TviewGuard {
  std::atomic<char*> begin{nullptr}, end{nullptr};
  std::atomic<bool> hit{false}, replaced{false};
  std::atomic<bool> installed{false};
};
TviewGuard viewGuard;

// A page of the guarded view that cannot be read in (the file shrank, or its volume went away):
// the whole view becomes fresh zeroed memory at the same address, and the faulting read is
// retried. Any other fault goes on to the handlers after this one.
LONG WINAPI onPageError(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
  if (record.ExceptionCode != EXCEPTION_IN_PAGE_ERROR || record.NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  char* at = reinterpret_cast<char*>(record.ExceptionInformation[1]);
  char* begin = viewGuard.begin.load();
  char* end = viewGuard.end.load();
  if (!begin || at < begin || at >= end) return EXCEPTION_CONTINUE_SEARCH;
  bool expected = false;
  if (viewGuard.replaced.compare_exchange_strong(expected, true)) {
    ::UnmapViewOfFile(begin);
    if (!::VirtualAlloc(begin, static_cast<std::size_t>(end - begin), MEM_RESERVE | MEM_COMMIT,
                        PAGE_READONLY))
      return EXCEPTION_CONTINUE_SEARCH;
  }
  viewGuard.hit.store(true);
  return EXCEPTION_CONTINUE_EXECUTION;
}

std::size_t allocationGranularity() {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwAllocationGranularity;
}

}  // namespace

std::unique_ptr<TfileView> TfileView::map(int fd, std::uint64_t offset, std::size_t size) {
  if (size == 0) return nullptr;
  bool expectedInstalled = false;
  if (viewGuard.installed.compare_exchange_strong(expectedInstalled, true) &&
      !::AddVectoredExceptionHandler(1, onPageError)) {
    viewGuard.installed.store(false);
    return nullptr;
  }
  const std::uint64_t granularity = allocationGranularity();
  const std::uint64_t start = offset / granularity * granularity;
  const std::size_t mapped = static_cast<std::size_t>(offset - start) + size;
  HANDLE section = ::CreateFileMappingW(handleOf(fd), nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!section) return nullptr;
  // The view keeps the section alive; its handle is not needed past this.
  void* mapping = ::MapViewOfFile(section, FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                                  static_cast<DWORD>(start), mapped);
  ::CloseHandle(section);
  if (!mapping) return nullptr;
  char* bytes = static_cast<char*>(mapping);
  char* expected = nullptr;
  viewGuard.end.store(bytes + mapped);
  if (!viewGuard.begin.compare_exchange_strong(expected, bytes)) {
    ::UnmapViewOfFile(mapping);
    return nullptr;
  }
  viewGuard.hit.store(false);
  viewGuard.replaced.store(false);
  return std::make_unique<TfileView>(Tkey{}, bytes, mapped, bytes + (offset - start), size);
}

TfileView::~TfileView() {
  viewGuard.begin.store(nullptr);
  if (viewGuard.replaced.exchange(false))
    ::VirtualFree(mapping_, 0, MEM_RELEASE);
  else
    ::UnmapViewOfFile(mapping_);
}

void TfileView::check() const {
  if (viewGuard.hit.load()) raiseInOutError(inputChangedError());
}

// A view's pages are given back when it is unmapped whole.
void TfileView::release(std::size_t, std::size_t) const noexcept {}

void* allocatePages(std::size_t bytes, bool) {
  // Large pages need a privilege that users seldom hold; plain pages are committed as touched.
  void* at = ::VirtualAlloc(nullptr, std::max<std::size_t>(bytes, 1), MEM_RESERVE | MEM_COMMIT,
                            PAGE_READWRITE);
  if (!at) throw std::bad_alloc();
  return at;
}

void freePages(void* at, std::size_t) noexcept {
  ::VirtualFree(at, 0, MEM_RELEASE);
}

void releasePages(void* at, std::size_t bytes) noexcept {
  constexpr std::uintptr_t page = 4096;
  const auto from = (reinterpret_cast<std::uintptr_t>(at) + page - 1) / page * page,
             to = (reinterpret_cast<std::uintptr_t>(at) + bytes) / page * page;
  if (from < to) ::VirtualFree(reinterpret_cast<void*>(from), to - from, MEM_DECOMMIT);
}

// Committed pages are made as they are first touched; nothing is asked ahead.
void populatePages(void*, std::size_t) noexcept {}

// Pages are small unless a program holds the privilege of large ones and asks for them.
void preferSmallPages(void*, std::size_t) noexcept {}

// The Windows heap gives back what it does not use by itself.
void trimHeap() noexcept {}

// The Windows heap has no knobs worth turning for the run.
void tuneHeapForRun() noexcept {}

namespace {

// The memory limit of the job object the process runs in, if any: what Windows has in place of an
// address-space limit. It counts committed memory, so that is what "in use" tells here.
std::uint64_t jobMemoryLimit() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits, nullptr))
    return 0;
  const DWORD flags = limits.BasicLimitInformation.LimitFlags;
  std::uint64_t limit = 0;
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) limit = limits.ProcessMemoryLimit;
  if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) && (limit == 0 || limits.JobMemoryLimit < limit))
    limit = limits.JobMemoryLimit;
  return limit;
}

}  // namespace

std::uint64_t addressSpaceLimit() {
  return jobMemoryLimit();
}

// The commit charge, which a job's memory limit counts (Wine tells it only as the page file use).
std::uint64_t addressSpaceInUse() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (!::K32GetProcessMemoryInfo(::GetCurrentProcess(),
                                 reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                 sizeof counters))
    return 0;
  return std::max<std::uint64_t>(counters.PrivateUsage, counters.PagefileUsage);
}

// Thread stacks are only reserved until used, and reserving costs nothing against a job's memory
// limit, which counts what is committed; the heap is shared by every thread already.
void keepThreadsSmall(std::size_t) noexcept {}

// Committed, never touched: it counts against a job's memory limit as the run's later memory
// would, and decommitting a piece gives that piece back.
TaddressReserve::TaddressReserve(std::size_t bytes) {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  bytes = bytes / info.dwPageSize * info.dwPageSize;
  if (bytes == 0) return;
  void* at = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  if (!at) return;
  at_ = static_cast<char*>(at);
  size_ = bytes;
}

TaddressReserve::~TaddressReserve() {
  if (size_ > 0) ::VirtualFree(at_, 0, MEM_RELEASE);
}

void TaddressReserve::release(std::size_t bytes) noexcept {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  bytes = std::min(size_, (bytes + page - 1) / page * page);
  if (bytes == 0) return;
  ::VirtualFree(at_ + size_ - bytes, bytes, MEM_DECOMMIT);
  size_ -= bytes;
}

namespace {

unsigned bitCount(KAFFINITY mask) {
  return static_cast<unsigned>(__builtin_popcountll(mask));
}

// Every CPU of the machine, across its processor groups.
unsigned machineCpus() {
  return std::max<unsigned>(1, ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
}

// A job object's hard cap on CPU time, given in hundredths of a percent of the whole machine:
// the whole CPUs it allows, rounded up; 0 for none. MinGW's headers predate the cap between a
// least and a most rate: its flag, and the most rate in the upper half of the rate's word.
unsigned jobRateCpus() {
  constexpr DWORD minMaxRate = 0x10;
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  if (!::QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                   nullptr))
    return 0;  // in no job, or one that sets no rate
  if (!(rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE)) return 0;
  std::uint64_t share = 0;
  if (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP)
    share = rate.CpuRate;
  else if (rate.ControlFlags & minMaxRate)
    share = HIWORD(rate.CpuRate);
  if (share == 0) return 0;  // a weight shares CPUs out, but caps none
  return static_cast<unsigned>((share * machineCpus() + 9999) / 10000);
}

// The CPUs of the process's processor groups that its affinity lets it use.
unsigned groupCpus() {
  HANDLE process = ::GetCurrentProcess();
  USHORT count = 0;
  ::GetProcessGroupAffinity(process, &count, nullptr);
  std::vector<USHORT> groups(std::max<USHORT>(count, 1));
  count = static_cast<USHORT>(groups.size());
  if (::GetProcessGroupAffinity(process, &count, groups.data()) && count > 1) {
    unsigned cpus = 0;
    for (USHORT i = 0; i < count; ++i) cpus += ::GetActiveProcessorCount(groups[i]);
    return std::max(1u, cpus);
  }
  DWORD_PTR mask = 0, system = 0;
  if (!::GetProcessAffinityMask(process, &mask, &system) || mask == 0) return 1;
  return bitCount(mask);
}

}  // namespace

// A process starts in one processor group, of at most 64 CPUs, and its mask there says which it
// may use; where it spans several groups (Windows 11 spreads threads over all of them), each
// group counts whole. A job object's CPU rate cap, Windows' counterpart of a cgroup quota, is
// taken here, where the cgroups' is taken beside it on Linux.
unsigned affinityCpus() {
  const unsigned cpus = groupCpus(), cap = jobRateCpus();
  return cap > 0 ? std::min(cpus, cap) : cpus;
}

bool cpuHasAvx2() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

bool cpuHasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}

int standardOutput() {
  return 1;
}

int standardError() {
  return 2;
}

namespace {

// The runtime starts its standard descriptors in text mode, which turns LF into CR LF.
void binaryStandardStreams() noexcept {
  for (int fd : {0, 1, 2}) ::_setmode(fd, _O_BINARY);
}

}  // namespace

// A standard handle the process was started without has no file behind it, and writes to it
// fail as on a closed descriptor. No dialog box ever waits for a user.
void prepareStandardDescriptors() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  binaryStandardStreams();
}

std::string_view programFileName(const char* argv0, std::array<char, 4096>& buffer) {
  std::array<wchar_t, 2048> wide;
  const DWORD length = ::GetModuleFileNameW(nullptr, wide.data(), wide.size());
  int n = 0;
  if (length > 0 && length < wide.size())
    n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(length), buffer.data(),
                              static_cast<int>(buffer.size()), nullptr, nullptr);
  std::string_view name;
  if (n > 0) {
    name = std::string_view(buffer.data(), static_cast<std::size_t>(n));
  } else {
    name = argv0 && *argv0 ? argv0 : "bineval.exe";
  }
  return name.substr(name.find_last_of("\\/") + 1);
}

void writeQuietly(int fd, std::string_view bytes) noexcept {
  HANDLE file = handleOf(fd);
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), largestCall)),
                     &n, nullptr) ||
        n == 0)
      return;
    bytes.remove_prefix(n);
  }
}

std::vector<std::string> programArguments(int argc, char** argv) {
  // The runtime's narrow arguments are in the ANSI code page, which cannot hold every name: the
  // process's own are read again from its wide command line. Others are taken as they are.
  const bool own = argc == __argc && std::equal(argv, argv + argc, __argv, [](char* a, char* b) {
                     return std::string_view(a) == std::string_view(b);
                   });
  if (!own) return {argv, argv + argc};
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(static_cast<std::size_t>(std::max(n, 1)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), n, nullptr, nullptr);
    argument.pop_back();  // the terminating zero
    arguments.push_back(std::move(argument));
  }
  ::LocalFree(wide);
  return arguments;
}

void exitNow(int status) noexcept {
  ::_exit(status);
}
