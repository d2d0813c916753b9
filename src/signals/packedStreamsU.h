// packedStreamsU: signals held as packed truth bits, one bit per position: the one kernel that
// packs bit text, the split of signal-file lines as they are read, and the readers of whole signal
// files, streaming and at offsets on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binStreamsU.h"
#include "largeMemoryU.h"
#include "textFilesU.h"
#include "threadPoolU.h"

using Tword = std::uint64_t;
inline constexpr unsigned wordBits = 64;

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
// of `pool`, `sliceBytes` bytes a task, up to the size it had at the start: a file cut or changed
// meanwhile fails with inputChangedError(). `beforeRead` is called before each window is taken.
TpackedInputs readPackedStreams(int fd, std::size_t keptName, TthreadPool& pool, unsigned threads,
                                std::size_t sliceBytes, const TreadHook& beforeRead = {});
