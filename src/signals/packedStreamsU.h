// packedStreamsU: signals held as packed truth bits, one bit per position: the one kernel that
// packs bit text, the split of signal-file lines as they are read, and the readers of whole signal
// files, streaming and at offsets on several threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binStreamsU.h"
#include "flatTableU.h"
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

inline std::uint64_t keyHash(TnameKey key) {
  constexpr std::uint64_t k = 0x9E3779B97F4A7C15;
  std::uint64_t h = key * k;
  h ^= h >> 29;
  h *= k;
  return h ^ (h >> 32);
}

// The input signals as the engine needs them: only lines whose names have at most `keptName`
// bytes keep their bits, and of several lines with one name only the last; `longest` covers all.
// A record is its name's key and a run of words in one array, so that a signal costs its bits and
// a few words, and no heap object of its own.
class TpackedInputs {
 public:
  std::size_t size() const { return names_.size(); }
  TnameKey key(std::size_t record) const { return names_[record]; }
  std::string name(std::size_t record) const { return keyName(names_[record]); }
  // The record's bits, position p at bit (p - 1) % 64 of word (p - 1) / 64; 0 past its end.
  std::span<const Tword> words(std::size_t record) const {
    return {words_.data() + firsts_[record], firsts_[record + 1] - firsts_[record]};
  }
  // The record named `key`, or -1. Inline: every leaf and every target asks it, mostly in vain.
  std::int64_t find(TnameKey key) const {
    const std::uint64_t hash = keyHash(key);
    const Tslot* slot = byName_[partitionOf(hash)].findExistingWhere(
        hash, [&](const Tslot& s) { return names_[s.record] == key; });
    return slot ? static_cast<std::int64_t>(slot->record) : -1;
  }

  Tposition longest = 0;

 private:
  friend class TinputsBuilder;
  // A record's number; the key is the record's, so the slot holds nothing else.
  struct Tslot {
    std::uint32_t record = UINT32_MAX;
    bool empty() const { return record == UINT32_MAX; }
  };
  // Names fall into partitions by the top bits of their hash, each with a table of its own, so
  // that the tables are filled on threads at once, none sharing a slot or a name with another.
  static constexpr std::size_t partitions = 16;
  static std::size_t partitionOf(std::uint64_t hash) { return hash >> 60; }
  std::vector<TnameKey, TuninitAllocator<TnameKey>> names_;
  std::vector<std::uint64_t, TuninitAllocator<std::uint64_t>> firsts_{0};  // one past the last too
  Twords words_;
  std::array<TflatTable<Tslot>, partitions> byName_;
};

// What the start of a signal file foretells of it. Room for `lines` records of a word each is
// taken at once, address space alone, so that the records are not copied as they grow. Where the
// names look all distinct, the records of earlier lines with a name are first looked for once that
// many lines are read, rather than each time the records double, and with a pool the room's pages
// are faulted in at once on its threads; where names repeat, memory follows the names.
struct TlinesForetold {
  std::size_t lines = 0;
  bool distinctNames = false;
  TthreadPool* pool = nullptr;
};

// Collects the lines of a signal file as TpackedInputs keeps them, whole or as their pieces
// arrive. `keptName` is at most keyedName.
class TinputsBuilder {
 public:
  // With a pool, the name tables are filled on its threads.
  explicit TinputsBuilder(std::size_t keptName, TthreadPool* pool = nullptr);
  // The record of a whole line, its bits copied after the records so far.
  void add(TpackedLine&& line);
  // Where the words of the next line's record start: after every record added so far.
  std::size_t recordsEnd() const { return inputs_.firsts_.back(); }
  // Words up to `end` (never fewer than before), for lines whose bits are placed straight into
  // them from `recordsEnd()` on before their records are added; new ones hold garbage.
  void growWords(std::size_t end) {
    if (end > all_.words.size()) all_.words.resize(end);
  }
  Tword* words() { return all_.words.data(); }
  // The record of the next line placed after the records so far, `length` bits of it kept where
  // its name is at most keptName long; a longer one only counts its length.
  void addPlaced(std::string_view name, Tposition length);
  std::size_t keptName() const { return keptName_; }
  // Room for `words` words of bits, so that they are not copied again as they grow.
  void reserveWords(std::size_t words) { all_.words.reserve(words); }
  // Faults in the pages of the first `words` words reserved, on up to `threads` of the pool's
  // threads at once.
  void faultInWords(std::size_t words, unsigned threads);
  // Room for the records of the lines foretold (see TlinesForetold).
  void reserveLines(const TlinesForetold& foretold);
  // A line in pieces, its bits packed straight into the records' array.
  void feed(std::string_view piece);
  void endLine();
  // The records, the last line of each name only, and the table that finds them.
  TpackedInputs take();

 private:
  void addRecord(std::string_view name);
  // The same where the record's words end at `end`.
  void addRecord(std::string_view name, std::size_t end);
  // Finds each name's last line so far in a table sized for the records, and drops the records
  // of the earlier lines, so that memory follows the names rather than the lines. The table is
  // kept after the last pass only.
  void dropShadowed(bool last);
  // Places every record in its partition's table, the later of two lines with one name taking
  // the slot; the earlier one's name is marked dead. Returns how many died.
  std::size_t placeRecords();
  void compact();

  std::size_t keptName_;
  TpackedInputs inputs_;
  TpackedBits all_;  // every kept line's bits, each line from a word boundary
  // The line being fed: its name so far (one byte past keptName tells that it is too long).
  std::array<char, keyedName + 1> name_{};
  std::size_t nameSize_ = 0;
  bool inBits_ = false;
  Tposition counted_ = 0;  // bits of a line that keeps none
  std::size_t nextPass_;   // the record count that calls dropShadowed
  TthreadPool* pool_;
  std::vector<std::uint32_t> grouped_;  // placeRecords's records, by partition
};

// Reads a signal file by the same line rules and split as readStreams.
TpackedInputs readPackedStreams(const std::string& fileName, std::size_t keptName);
// Does not close. Room for the lines foretold is taken first (see TlinesForetold).
TpackedInputs readPackedStreams(TtextReader& file, std::size_t keptName,
                                const TlinesForetold& foretold = {});

// The same for the regular file `fd` (not closed), read at its offsets on up to `threads` threads
// of `pool`, `sliceBytes` bytes a task, up to the size it had at the start: a file cut or changed
// meanwhile fails with inputChangedError(). `beforeRead` is called before each window is taken.
// With `faultInAhead`, the pages of the records' words, as many as the file can fill, are faulted
// in on the threads before the first window: where memory is not limited, since unused ones
// still count.
TpackedInputs readPackedStreams(int fd, std::size_t keptName, TthreadPool& pool, unsigned threads,
                                std::size_t sliceBytes, const TreadHook& beforeRead = {},
                                bool faultInAhead = false);
