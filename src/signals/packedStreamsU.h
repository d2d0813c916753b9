// packedStreamsU: signals held as packed truth bits, one bit per position: the one kernel that
// packs bit text, the split of signal-file lines as they are read, and results written back as
// "0"/"1".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binStreamsU.h"
#include "textFilesU.h"
#include "threadPoolU.h"

using Tword = std::uint64_t;
inline constexpr unsigned wordBits = 64;

// Memory for large arrays: aligned to and advised as huge pages where the system offers them, so
// that filling it takes one page fault per 2 MiB instead of one per 4 KiB.
void* allocateLarge(std::size_t bytes);
void freeLarge(void* at, std::size_t bytes);
inline constexpr std::size_t largeArray = std::size_t{4} << 20;

// Memory for many arrays that live and die together, taken from a few large blocks of huge pages
// and given back all at once: a run's results, sized ahead of it, fault their pages in 2 MiB at a
// time instead of 4 KiB, which matters when there are thousands of them.
class Tarena {
 public:
  Tarena() = default;
  ~Tarena();
  Tarena(const Tarena&) = delete;
  Tarena& operator=(const Tarena&) = delete;
  void* take(std::size_t bytes);  // uninitialised, 64-byte aligned

 private:
  struct Tblock {
    char* bytes;
    std::size_t size;
  };
  std::vector<Tblock> blocks_;
  std::size_t used_ = 0;  // of the last block
};

// Leaves new elements uninitialised, so that words sized ahead of filling cost no zeroing: their
// pages are first touched by the thread that fills them. Large arrays come from allocateLarge;
// an allocator made for an arena takes everything from the arena. A copy of an array goes to the
// heap, since it may outlive the arena.
template <class T>
struct TuninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TuninitAllocator<U>;
  };
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  TuninitAllocator() = default;
  explicit TuninitAllocator(Tarena* arena) noexcept : arena(arena) {}
  template <class U>
  TuninitAllocator(const TuninitAllocator<U>& other) noexcept : arena(other.arena) {}
  TuninitAllocator select_on_container_copy_construction() const { return {}; }

  T* allocate(std::size_t count) {
    if (arena) return static_cast<T*>(arena->take(count * sizeof(T)));
    if (count * sizeof(T) < largeArray) return std::allocator<T>::allocate(count);
    return static_cast<T*>(allocateLarge(count * sizeof(T)));
  }
  void deallocate(T* at, std::size_t count) noexcept {
    if (arena) return;  // given back with the arena
    if (count * sizeof(T) < largeArray) return std::allocator<T>::deallocate(at, count);
    freeLarge(at, count * sizeof(T));
  }
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
  friend bool operator==(const TuninitAllocator& a, const TuninitAllocator& b) {
    return a.arena == b.arena;
  }

  Tarena* arena = nullptr;
};

using Twords = std::vector<Tword, TuninitAllocator<Tword>>;

// Truth bits of positions 1, 2, ...: bit (p - 1) % 64 of word (p - 1) / 64. Bits past `length`
// are always 0, so a shorter signal reads as false beyond its end. Words added by resizing hold
// garbage until they are written.
struct TpackedBits {
  Twords words;
  Tposition length = 0;

  // Appends the low `count` bits of `bits` (count <= 64; higher bits must be 0).
  void append(Tword bits, unsigned count);
  void append(const TpackedBits& bits);
  // Appends the truth of every byte of `bytes`, spaces included.
  void appendTruths(std::string_view bytes);
  Tword word(std::size_t index) const { return index < words.size() ? words[index] : 0; }
  bool bit(Tposition position) const;  // 1-based; false past the end
};

// The truth bits of each byte of `bytes` (at most 64): bit i for byte i.
Tword truthMask(const char* bytes, std::size_t count);

// One line of a signal file, split the way splitStreamLine splits it, with its bits packed.
struct TpackedLine {
  std::string name;      // whole where the bits are kept; otherwise cut once it is too long
  TpackedBits bits;      // empty where they are not kept
  Tposition length = 0;  // the count of bits, kept or not
};

// Splits one 'name=bits' line as its pieces arrive and packs its bits as they come, without
// keeping their bytes. The bits of a name longer than `keptName` bytes are only counted.
class TlinePacker {
 public:
  explicit TlinePacker(std::size_t keptName = SIZE_MAX) : keptName_(keptName) {}
  void feed(std::string_view piece);
  bool keepsBits() const { return line_.name.size() <= keptName_; }
  TpackedLine take();  // the line fed so far; the packer is ready for the next one

 private:
  std::size_t keptName_;
  bool inBits_ = false;
  TpackedLine line_;
};

// Reads every line of a signal file to its end, handing each to `sink(TpackedLine&&)` in file
// order.
template <class Sink>
void readPackedLines(TtextReader& file, std::size_t keptName, Sink&& sink) {
  TlinePacker packer(keptName);
  while (!file.atEnd()) {
    file.readLine([&packer](std::string_view piece) { packer.feed(piece); });
    sink(packer.take());
  }
}

// The input signals as the engine needs them: only lines whose names have at most `keptName`
// bytes keep their bits, and of several lines with one name only the last; `longest` covers all.
struct TpackedInputs {
  std::vector<TpackedLine> records;
  Tposition longest = 0;
};

// Reads a signal file by the same line rules and split as readStreams.
TpackedInputs readPackedStreams(const std::string& fileName, std::size_t keptName);
TpackedInputs readPackedStreams(TtextReader& file, std::size_t keptName);  // does not close

// The same for the regular file `fd` (not closed), read at its offsets on up to `threads` threads
// of `pool`, `sliceBytes` bytes a task.
TpackedInputs readPackedStreams(int fd, std::size_t keptName, TthreadPool& pool, unsigned threads,
                                std::size_t sliceBytes);

// One result: the record that splitting 'target=bits' gives. `prefix` holds the bytes that a
// target name holding "=" pushes in front of the computed bits.
struct TpackedResult {
  std::string name;
  std::string prefix;
  TpackedBits bits;
};

// The results of a run, and the arena their words live in.
struct TpackedResults {
  std::unique_ptr<Tarena> arena = std::make_unique<Tarena>();  // first: it outlives the results
  std::vector<TpackedResult> list;
};

// Writes the truth of positions [from, to) of `bits`, counted from 0, as "1"/"0" bytes.
void expandBits(const TpackedBits& bits, Tposition from, Tposition to, char* out);

// The size of the file that writes the results: one line each of name, "=", prefix, bits, CR LF.
std::uint64_t resultFileSize(const std::vector<TpackedResult>& results);

// Writes one line per result, the last result first: name, "=", prefix, bits as "1"/"0", CR LF.
// The file's size is known beforehand, so its space is reserved first, and its text is rendered in
// chunks on several threads and written in order. Everything it needs is allocated when it is
// made, before the file is created.
class TresultWriter {
 public:
  TresultWriter(const std::vector<TpackedResult>& results, unsigned threads,
                std::size_t chunkBytes);
  std::uint64_t size() const { return size_; }
  // A write that fails leaves a correct prefix, and no space reserved past it.
  void write(TtextWriter& file, TthreadPool& pool);

 private:
  struct Tline {
    std::uint64_t start;
    std::string head;  // name, "=" and prefix
    const TpackedBits* bits;
  };
  void render(std::uint64_t from, std::uint64_t to, char* out) const;

  std::vector<Tline> lines_;
  std::uint64_t size_ = 0;
  unsigned threads_;
  std::size_t chunk_;
  std::vector<TbyteBuffer> slots_;
};

// The same in one thread, on a file that is already open.
void writePackedStreams(TtextWriter& file, const std::vector<TpackedResult>& results);
void writePackedStreams(const std::string& fileName, const std::vector<TpackedResult>& results);
