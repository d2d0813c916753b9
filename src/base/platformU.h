// platformU: the platform room. Every system call of the programs goes through here, behind
// contracts that stay the same on every platform: files and their status, reads and writes,
// space reserved and cut back, mapped views and their fault guard, large memory, the CPUs the
// process may use, the process's standard descriptors, and what an error code means. The POSIX
// half is platformU.cpp, the Win32 half platformWin32U.cpp; the build takes one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A failed file operation: the platform's error code, the code address where the failure was
// detected, and, once a caller that knows it has said so, the file it was on (a name of static
// storage, such as "IFile.TXT").
struct EInOutError {
  int errnoValue;
  std::uintptr_t address;
  std::string_view file = {};
};

// Throws EInOutError for `code`, recording the caller's address.
[[noreturn]] void raiseInOutError(int code);

// What an error code means to the failure report.
enum class TfailureKind : std::uint8_t {
  fileNotFound,
  invalidName,
  tooManyOpenFiles,
  accessDenied,
  diskFull,
  other
};
TfailureKind failureKind(int code);

// The system's own words for an error code, such as "No such file or directory".
std::string systemMessage(int code);
// The number the failure report shows for an error code: the code itself, but for a code of the
// programs' own that stands for a system's number.
int reportedNumber(int code);

// The process's current directory, or nothing when it cannot be told.
std::string currentDirectory();

// The error code of the call that failed last on this thread.
int lastError();
// Whether `code` says a call was interrupted before it did anything, and may be made again.
bool isInterrupted(int code);
// Makes `code` what lastError() tells next, as a failing call would: a seam for writers that fail
// on purpose.
void setLastError(int code);
// The codes the programs raise themselves: an input changed while it was read, no space left.
int inputChangedError();
int noSpaceError();
// The code for a directory where a file was to be read.
int directoryError();

// ---- Files. Each call throws EInOutError unless it says otherwise.

// Opens an existing file for reading only (others may read it too), or creates or empties one for
// writing; each returns the new descriptor.
int openForReading(const std::string& path);
int createForWriting(const std::string& path);
void closeFile(int fd);
void closeQuietly(int fd) noexcept;
// A descriptor owned: closed unchecked when dropped, unless close() closed it checked.
class TownedFile {
 public:
  explicit TownedFile(int fd) : fd_(fd) {}
  ~TownedFile() {
    if (fd_ >= 0) closeQuietly(fd_);
  }
  TownedFile(const TownedFile&) = delete;
  TownedFile& operator=(const TownedFile&) = delete;
  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close() { closeFile(release()); }

 private:
  int fd_;
};

// The whole text of a small file, such as the system's own files on processes; none where it
// cannot be read. Throws nothing but std::bad_alloc.
std::optional<std::string> readSmallFile(const std::string& path);

// A new file of no name holding `bytes`, open for reading and writing at its start, gone once
// closed: what tests and tools keep in memory as a file.
int scratchFileWith(std::string_view bytes);
// A second descriptor for the same open file.
int duplicateDescriptor(int fd);

// Makes the directory unless it exists.
void makeDirectory(const std::string& path);

struct TfileStatus {
  std::uint64_t size = 0;
  bool regular = false, directory = false;
  // When the file or its status last changed, in nanoseconds; 0 where the system does not tell.
  std::int64_t changed = 0;
};
TfileStatus fileStatus(int fd);

// Reads at most `count` bytes at the descriptor's position; 0 at the end.
std::size_t readSome(int fd, char* into, std::size_t count);
// Reads `count` bytes at `offset`, fewer only where the file ends.
std::size_t readAt(int fd, char* into, std::size_t count, std::uint64_t offset);

// Writes `count` bytes at `offset`, leaving the descriptor's position alone: how tests change a
// file under a reader.
void writeAt(int fd, const char* bytes, std::size_t count, std::uint64_t offset);

// Writes at most `count` bytes; -1 on failure, with lastError() telling why. A seam: tests hand
// writers calls that fail on purpose.
using TwriteCall = std::ptrdiff_t (*)(int fd, const void* bytes, std::size_t count);
std::ptrdiff_t writeSome(int fd, const void* bytes, std::size_t count);

// Reserves the file's space up to `size` without changing its size, so that writing it cannot
// fail for want of space and costs less; false where the file system cannot.
bool reserveSpace(int fd, std::uint64_t size) noexcept;
// Gives back the space reserved past `size`, what the file holds, up to `reserved`: the file is
// cut back to `size`, and the space punched out as well, which holds where the cut fails. False
// where neither gave it back.
bool releaseReserved(int fd, std::uint64_t size, std::uint64_t reserved) noexcept;

// Bytes [offset, offset + size) of a regular file, mapped for reading. Should the file shrink while
// they are mapped, touching a page past its new end would end the process; the view guards
// against that: such a page reads as zeros instead, and check() then fails. One view is guarded
// at a time, which is all a run needs.
class TfileView {
 public:
  // Maps the bytes, or gives none where the file cannot be mapped or another view is guarded.
  static std::unique_ptr<TfileView> map(int fd, std::uint64_t offset, std::size_t size);
  ~TfileView();
  TfileView(const TfileView&) = delete;
  TfileView& operator=(const TfileView&) = delete;

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Throws EInOutError if the file shrank under the view, since what it read is not the file.
  void check() const;
  // Gives back the whole pages within bytes [at, at + size) of the view, which are not read
  // again, where the system can; the rest stays. Several threads may give back pieces at once.
  void release(std::size_t at, std::size_t size) const noexcept;

 private:
  struct Tkey {
    explicit Tkey() = default;
  };

 public:
  TfileView(Tkey, char* mapping, std::size_t mapped, const char* data, std::size_t size)
      : mapping_(mapping), mapped_(mapped), data_(data), size_(size) {}

 private:
  char* mapping_;
  std::size_t mapped_;
  const char* data_;
  std::size_t size_;
};

// ---- Memory

// Memory for large arrays: aligned to huge pages and, unless `hugePages` is false, advised as such
// where the system offers them, so that filling it takes one page fault per 2 MiB instead of one
// per 4 KiB. Throws std::bad_alloc.
void* allocatePages(std::size_t bytes, bool hugePages = true);
void freePages(void* at, std::size_t bytes) noexcept;
// Gives back the whole pages within [at, at + bytes) of a block from allocatePages, whose bytes
// are not touched again; the block stays mapped, and is freed as a whole.
void releasePages(void* at, std::size_t bytes) noexcept;
// Faults in the whole pages within [at, at + bytes) of memory the process allocated (a block from
// allocatePages, or a large heap block), to be written, where the system can do so ahead of the
// writes; else does nothing.
void populatePages(void* at, std::size_t bytes) noexcept;
// Asks that the whole pages within [at, at + bytes) of a block from allocatePages, not yet touched,
// be small ones: faulting in a fresh huge page can take milliseconds, and on some machines such
// faults do not run side by side, where small pages' faults do.
void preferSmallPages(void* at, std::size_t bytes) noexcept;

// Serves the run's many medium allocations from the heap, grown in large steps.
void tuneHeapForRun() noexcept;
// Gives the heap's free pages back to the system: what one stage freed need not stay the run's.
void trimHeap() noexcept;

// The address space the process may take (its soft limit), and how much it takes now; 0 where
// there is no limit, or where it cannot be told.
std::uint64_t addressSpaceLimit();
std::uint64_t addressSpaceInUse();
// Threads started from now on share one heap and get stacks of `stackBytes`: for runs under a
// memory limit, where a heap of each thread's own and full-sized stacks would take much of it.
void keepThreadsSmall(std::size_t stackBytes) noexcept;

// Address space held back and never touched, given back piece by piece from its end.
class TaddressReserve {
 public:
  TaddressReserve() = default;
  // Holds `bytes`, or nothing where the process cannot take them.
  explicit TaddressReserve(std::size_t bytes);
  ~TaddressReserve();
  TaddressReserve(const TaddressReserve&) = delete;
  TaddressReserve& operator=(const TaddressReserve&) = delete;

  std::size_t size() const { return size_; }
  // Gives back `bytes` of it (all that is left, if less).
  void release(std::size_t bytes) noexcept;

 private:
  char* at_ = nullptr;
  std::size_t size_ = 0;
};

// ---- CPUs

// The CPUs the process's affinity lets it run on; 1 when that cannot be told.
unsigned affinityCpus();
// Whether the CPU runs AVX2 code.
bool cpuHasAvx2();
// Whether it runs AVX-512 code on 256-bit registers as well (AVX-512F and VL, the system saving
// their state).
bool cpuHasAvx512();

// ---- The process

int standardOutput();
int standardError();
// Makes the standard descriptors safe to write: a closed one is held by a stand-in that fails
// writes, so that no file opened later takes its place; and a write to a closed pipe or past a
// file-size limit fails instead of ending the process. Where the runtime translates line ends on
// them (Windows), they are made binary.
void prepareStandardDescriptors();
// The program's own file name without its directory, put into `buffer` without allocating.
std::string_view programFileName(const char* argv0, std::array<char, 4096>& buffer);
// The program's arguments, its own name first, in UTF-8 wherever the system hands them in another
// form; arguments other than main's are taken as they are.
std::vector<std::string> programArguments(int argc, char** argv);
// Writes every byte it can to `fd` without allocating; failures are ignored.
void writeQuietly(int fd, std::string_view bytes) noexcept;
[[noreturn]] void exitNow(int status) noexcept;
