// The POSIX half of the platform room.
#include "platformU.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// Kept out of line so that the return address lies in the function that raised the error; inlined,
// it would point into that function's own caller. Only the low 32 bits of it are kept.
[[gnu::noinline]] void raiseInOutError(int code) {
  auto address = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  throw EInOutError{code, address & 0xFFFFFFFFu};
}

TfailureKind failureKind(int code) {
  switch (code) {
    case ENOENT:
      return TfailureKind::fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return TfailureKind::invalidName;
    case EMFILE:
    case ENFILE:
      return TfailureKind::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return TfailureKind::accessDenied;
    case ENOSPC:
    case EDQUOT:
      return TfailureKind::diskFull;
    default:
      return TfailureKind::other;
  }
}

// Copied into a string at once, since strerror may reuse its buffer on a later call.
std::string systemMessage(int code) {
  return std::strerror(code);
}

// The buffer doubles only while getcwd answers ERANGE, from 4096 bytes up to 1 MiB. Past that, or
// on any other failure, the result is an empty string.
std::string currentDirectory() {
  std::string path(4096, '\0');
  for (;;) {
    if (::getcwd(path.data(), path.size())) return path.substr(0, path.find('\0'));
    if (errno != ERANGE || path.size() >= (std::size_t{1} << 20)) return {};
    path.resize(path.size() * 2);
  }
}

int reportedNumber(int code) {
  return code;
}

// The calling thread's errno: read it before another system call can overwrite it.
int lastError() {
  return errno;
}

void setLastError(int code) {
  errno = code;
}

bool isInterrupted(int code) {
  return code == EINTR;
}

// The same code that TfileView::check raises when a mapped file turns out shorter than its view.
int inputChangedError() {
  return EIO;
}

int noSpaceError() {
  return ENOSPC;
}

int directoryError() {
  return EISDIR;
}

namespace {

// Opens `path`, retrying where a signal interrupted the call.
int openPath(const std::string& path, int flags) {
  int fd;
  // The mode counts only when O_CREAT makes a file, and the umask still reduces it. O_CLOEXEC
  // keeps the descriptor from programs started later.
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) raiseInOutError(errno);
  return fd;
}

}  // namespace

int openForReading(const std::string& path) {
  return openPath(path, O_RDONLY);
}

// An existing file is emptied by the open itself, before anything is written.
int createForWriting(const std::string& path) {
  return openPath(path, O_WRONLY | O_CREAT | O_TRUNC);
}

// A close interrupted by a signal has still closed the descriptor.
void closeFile(int fd) {
  if (::close(fd) != 0 && errno != EINTR) raiseInOutError(errno);
}

void closeQuietly(int fd) noexcept {
  ::close(fd);
}

// Gives nullopt when the file cannot be opened or read, but an empty string for an empty file. It
// reads until read returns 0 rather than asking for the size, because files under /proc report a
// size of 0.
std::optional<std::string> readSmallFile(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  TownedFile file(fd);
  std::string text;
  char bytes[4096];
  for (;;) {
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    text.append(bytes, static_cast<std::size_t>(n));
  }
}

// The file lives in memory and has no path, so it is gone once its last descriptor is closed.
int scratchFileWith(std::string_view bytes) {
  const int fd = ::memfd_create("bineval-scratch", MFD_CLOEXEC);
  if (fd < 0) raiseInOutError(errno);
  TownedFile file(fd);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno; it is raised as a full disk, since retrying it
    // could loop forever.
    if (n <= 0) raiseInOutError(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  // The writes left the offset at the end; without this, the caller's first read would find
  // nothing.
  if (::lseek(fd, 0, SEEK_SET) != 0) raiseInOutError(errno);
  return file.release();
}

// Plain dup would leave the copy open across exec. The copy shares its file offset with the
// original, so reading through one moves the other.
int duplicateDescriptor(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) raiseInOutError(errno);
  return copy;
}

// A name already there counts as success, so the call can be repeated. Parents are not made: a
// missing one raises.
void makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) raiseInOutError(errno);
}

// The time is that of the last status change, in nanoseconds: 2 s and 5 ns give 2000000005. Unlike
// the modification time, programs cannot set it at will.
TfileStatus fileStatus(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) raiseInOutError(errno);
  return {static_cast<std::uint64_t>(status.st_size), S_ISREG(status.st_mode),
          S_ISDIR(status.st_mode),
          static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec};
}

// May return fewer bytes than asked for before the end of the file; only 0, for a count above 0,
// means the end.
std::size_t readSome(int fd, char* into, std::size_t count) {
  ssize_t n;
  do n = ::read(fd, into, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) raiseInOutError(errno);
  return static_cast<std::size_t>(n);
}

// Loops over short reads, so a result below `count` means the file ended there. pread leaves the
// descriptor's offset alone, so several threads can read through one descriptor.
std::size_t readAt(int fd, char* into, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) raiseInOutError(errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

void writeAt(int fd, const char* bytes, std::size_t count, std::uint64_t offset) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) raiseInOutError(n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
}

// One bare write: a short count, or -1 with errno set, EINTR included, is left for the caller to
// handle.
std::ptrdiff_t writeSome(int fd, const void* bytes, std::size_t count) {
  return ::write(fd, bytes, count);
}

// Takes disk blocks without changing the file's visible size. False only means that nothing was
// promised, as on a file system without fallocate.
bool reserveSpace(int fd, std::uint64_t size) noexcept {
  return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0;
}

// Cuts the file to `size`, then punches out the blocks reserved beyond it, which a truncation
// alone may leave allocated. With 10 MiB reserved and 3 MiB written, the hole is 7 MiB long from
// offset 3 MiB. Either step succeeding counts as success; with nothing reserved past `size`, only
// the truncation counts.
bool releaseReserved(int fd, std::uint64_t size, std::uint64_t reserved) noexcept {
  int cut;
  do cut = ::ftruncate(fd, static_cast<off_t>(size));
  while (cut != 0 && errno == EINTR);
  if (reserved <= size) return cut == 0;
  int punched;
  do
    punched = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size),
                          static_cast<off_t>(reserved - size));
  while (punched != 0 && errno == EINTR);
  return cut == 0 || punched == 0;
}

namespace {

// The one guarded view, for the SIGBUS handler: a signal handler can reach nothing but what is
// global, so this is the run's own state kept where the handler finds it.
struct TviewGuard {
  // A null `begin` means no view is guarded. It also serves as the claim on the guard: map sets it
  // only from null, and the view's destructor clears it.
  std::atomic<char*> begin{nullptr}, end{nullptr};
  std::atomic<bool> hit{false};
  std::size_t pageSize = 0;
  struct sigaction previous {};
  bool installed = false;
};
TviewGuard viewGuard;

// A fault inside the guarded view is a page past the file's end: a page of zeros takes its place,
// and the faulting read is retried. Any other fault is none of the view's business: the earlier
// disposition is restored, and the retried fault meets it.
void onBusError(int, siginfo_t* info, void*) {
  char* at = static_cast<char*>(info->si_addr);
  char* begin = viewGuard.begin.load();
  if (begin && at >= begin && at < viewGuard.end.load()) {
    // Rounded down to the page's start: with 4096-byte pages, a fault 10000 bytes into the view
    // replaces the page at 8192.
    char* page =
        begin + static_cast<std::size_t>(at - begin) / viewGuard.pageSize * viewGuard.pageSize;
    // MAP_FIXED puts the zero page exactly over the one that failed, so the retried read succeeds.
    if (::mmap(page, viewGuard.pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0) != MAP_FAILED) {
      // The reader sees only zeros, so this flag is the one sign that the file fell short; check()
      // turns it into an error.
      viewGuard.hit.store(true);
      return;
    }
  }
  ::sigaction(SIGBUS, &viewGuard.previous, nullptr);
}

}  // namespace

// Returns null, rather than raising, for an empty range, when the handler or the mapping cannot be
// set up, or while another view holds the guard. The caller needs another way to read for those
// cases.
std::unique_ptr<TfileView> TfileView::map(int fd, std::uint64_t offset, std::size_t size) {
  if (size == 0) return nullptr;
  // The handler is installed once and stays. The page size is set before it, since the handler
  // divides by it.
  if (!viewGuard.installed) {
    viewGuard.pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGBUS, &action, &viewGuard.previous) != 0) return nullptr;
    viewGuard.installed = true;
  }
  // mmap takes only offsets that are whole pages. For offset 10000 and size 100 with 4096-byte
  // pages, start is 8192, 1908 bytes are mapped, and the view's data begins 1808 bytes in.
  const std::uint64_t start = offset / viewGuard.pageSize * viewGuard.pageSize;
  const std::size_t mapped = static_cast<std::size_t>(offset - start) + size;
  void* mapping = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
  if (mapping == MAP_FAILED) return nullptr;
  char* bytes = static_cast<char*>(mapping);
  char* expected = nullptr;
  viewGuard.end.store(bytes + mapped);
  if (!viewGuard.begin.compare_exchange_strong(expected, bytes)) {
    ::munmap(mapping, mapped);
    return nullptr;
  }
  // Clears what an earlier view's fault left, before this view is handed out and can be read.
  viewGuard.hit.store(false);
  return std::make_unique<TfileView>(Tkey{}, bytes, mapped, bytes + (offset - start), size);
}

// The guard is let go before the unmapping, so that a fault at an address since reused is not
// taken for one in this view. Clearing it also lets the next map succeed.
TfileView::~TfileView() {
  viewGuard.begin.store(nullptr);
  ::munmap(mapping_, mapped_);
}

// Reads past the file's end give zeros instead of failing, so call this after reading and before
// relying on what was read.
void TfileView::check() const {
  if (viewGuard.hit.load()) raiseInOutError(EIO);
}

// Drops only pages lying wholly in the range, since those at its edges may hold neighbouring data
// still in use. With 4096-byte pages and data starting on one, at 100 and size 10000 drop just
// bytes 4096 to 8191. A later read faults dropped pages in again.
void TfileView::release(std::size_t at, std::size_t size) const noexcept {
  const std::size_t page = viewGuard.pageSize;
  const auto first = reinterpret_cast<std::uintptr_t>(data_ + std::min(at, size_)),
             end = reinterpret_cast<std::uintptr_t>(data_ + std::min(at + size, size_));
  const std::uintptr_t from = (first + page - 1) / page * page, to = end / page * page;
  // Advice, not unmapping: the view's address range stays its own until it is unmapped whole.
  if (from < to) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

// 3 MiB becomes 4 MiB, and a whole multiple stays as it is.
std::size_t roundedToHugePages(std::size_t bytes) {
  return (bytes + hugePage - 1) / hugePage * hugePage;
}

}  // namespace

// The memory comes zeroed, and failure throws std::bad_alloc. Give it back with freePages and the
// same `bytes`.
void* allocatePages(std::size_t bytes, bool hugePages) {
  // Over-allocated by one huge page, then trimmed, so that the block starts on a huge page.
  const std::size_t size = roundedToHugePages(bytes), mapped = size + hugePage;
  void* mapping =
      ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  auto start = reinterpret_cast<std::uintptr_t>(mapping);
  // For 3 MiB asked and a mapping at 5 MiB, size is 4 MiB and the mapping runs to 11 MiB. The
  // block starts at 6 MiB, and the pieces from 5 to 6 and from 10 to 11 are unmapped.
  const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
  if (aligned > start) ::munmap(mapping, aligned - start);
  if (const std::uintptr_t end = start + mapped; end > aligned + size)
    ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  if (hugePages)  // a hint: no matter if refused
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// `bytes` must be the count given to allocatePages: it is rounded up the same way, so that the
// whole block goes.
void freePages(void* at, std::size_t bytes) noexcept {
  ::munmap(at, roundedToHugePages(bytes));
}

// The whole pages within [at, at + bytes) to `each(from, bytes)`, if any.
template <class Each>
void onWholePages(void* at, std::size_t bytes, Each&& each) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounded inwards, the start up and the end down, so that advice never reaches a page shared
  // with memory outside the range.
  const auto from = (reinterpret_cast<std::uintptr_t>(at) + page - 1) / page * page,
             to = (reinterpret_cast<std::uintptr_t>(at) + bytes) / page * page;
  if (from < to) each(reinterpret_cast<void*>(from), to - from);
}

// The contents are lost while the addresses stay usable: private anonymous memory, such as
// allocatePages gives, reads as zeros afterwards. Partial pages at either end keep their bytes.
void releasePages(void* at, std::size_t bytes) noexcept {
  onWholePages(at, bytes,
               [](void* from, std::size_t size) { ::madvise(from, size, MADV_DONTNEED); });
}

// Changes no contents. The result is ignored because pages not populated here are simply faulted
// in at their first touch.
void populatePages([[maybe_unused]] void* at, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE  // Linux 5.14 on; an older kernel refuses it, which changes nothing
  onWholePages(at, bytes,
               [](void* from, std::size_t size) { ::madvise(from, size, MADV_POPULATE_WRITE); });
#endif
}

// Overrides the huge page hint from allocatePages. It steers faults still to come, which is why
// populateOnThreads calls it before populating.
void preferSmallPages(void* at, std::size_t bytes) noexcept {
  onWholePages(at, bytes,
               [](void* from, std::size_t size) { ::madvise(from, size, MADV_NOHUGEPAGE); });
}

// Setting these thresholds also stops glibc from adjusting its mmap threshold by itself.
void tuneHeapForRun() noexcept {
  // Trees, programs and buffers of a few hundred KiB come and go by the thousand, on every thread.
  // Served from the heap instead of mappings of their own, and the heap grown in large steps, they
  // cost no system call and no fresh page each, and threads do not queue for the address space.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_TOP_PAD, 16 << 20);
}

// After tuneHeapForRun, free memory at the heap's top goes back unasked only beyond 256 MiB; this
// returns what it can now.
void trimHeap() noexcept {
  ::malloc_trim(0);
}

// The soft limit in bytes; 0 stands for no limit, and also for one that could not be read.
std::uint64_t addressSpaceLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t addressSpaceInUse() {
  // The first number of statm is the size of the address space, in pages.
  const std::optional<std::string> statm = readSmallFile("/proc/self/statm");
  if (!statm) return 0;
  // Parsing stops at the first space: "2500 600" gives 2500 pages, which at 4096 bytes each are
  // 10240000 bytes. A 0 returned above means unknown.
  const std::uint64_t pages = std::strtoull(statm->c_str(), nullptr, 10);
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Call before starting threads: the stack size applies only to those created later without
// attributes of their own. A single malloc arena saves the address space that further ones would
// reserve, at the price of threads sharing its lock. A stack size the system refuses leaves the
// default in place.
void keepThreadsSmall(std::size_t stackBytes) noexcept {
  ::mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) return;
  if (::pthread_attr_setstacksize(&attributes, stackBytes) == 0)
    ::pthread_setattr_default_np(&attributes);
  ::pthread_attr_destroy(&attributes);
}

// Claims addresses only: the pages can be neither read nor written and take no memory. The size is
// rounded down, 10000 to 8192 with 4096-byte pages; if that leaves nothing, or the mapping fails,
// no range is held and nothing is thrown.
TaddressReserve::TaddressReserve(std::size_t bytes) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  bytes = bytes / page * page;
  if (bytes == 0) return;
  void* mapping =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;
  at_ = static_cast<char*>(mapping);
  size_ = bytes;
}

TaddressReserve::~TaddressReserve() {
  if (size_ > 0) ::munmap(at_, size_);
}

// Gives back the tail, so at_ stays valid for the rest. The count is rounded up to pages and
// capped at what is held: releasing 5000 from 20480 bytes with 4096-byte pages leaves 12288.
void TaddressReserve::release(std::size_t bytes) noexcept {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  bytes = std::min(size_, (bytes + page - 1) / page * page);
  if (bytes == 0) return;
  ::munmap(at_ + size_ - bytes, bytes);
  size_ -= bytes;
}

// Counts the CPUs this thread may run on, which can be fewer than the machine has. The result is
// at least 1, also when the call fails.
unsigned affinityCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

bool cpuHasAvx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

bool cpuHasAvx512() {
#if defined(__x86_64__)
  // Asked for separately, since a CPU can have avx512f without avx512vl.
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

int standardOutput() {
  return STDOUT_FILENO;
}

int standardError() {
  return STDERR_FILENO;
}

// Call before opening files: a closed standard descriptor would be given to the next file opened,
// and messages would then land in it. With both signals ignored, writing to a broken pipe or past
// the file size limit fails with an error instead of ending the process.
void prepareStandardDescriptors() {
  // Standard output is held by a read-only descriptor, so that its writes fail as they would on
  // the closed one.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int held = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    // open takes the lowest free number, usually `fd` itself, which must then stay open; only
    // another number is moved over and closed.
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

// The result points into `buffer` or `argv0`, so it must not outlive them.
std::string_view programFileName(const char* argv0, std::array<char, 4096>& buffer) {
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  std::string_view name;
  // readlink adds no terminator and cuts long paths silently, so a filled buffer is treated as a
  // cut path.
  if (n > 0 && static_cast<std::size_t>(n) < buffer.size()) {
    name = std::string_view(buffer.data(), static_cast<std::size_t>(n));
  } else {
    name = argv0 && *argv0 ? argv0 : "bineval";
  }
  // Without a slash, npos + 1 wraps to 0 and the whole name stays.
  return name.substr(name.find_last_of('/') + 1);
}

// Finishes short writes but gives up without a word on an error, so the tail may be lost.
void writeQuietly(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The program's own name stays as the first element.
std::vector<std::string> programArguments(int argc, char** argv) {
  return {argv, argv + argc};
}

// Skips exit handlers, destructors of globals and the flushing of stdio buffers, so output must be
// written out before.
void exitNow(int status) noexcept {
  ::_exit(status);
}
