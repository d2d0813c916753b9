// packedStreamsU: signals held as packed truth bits, one bit per position, read from signal files
// without keeping their text, and results written back as "0"/"1" bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binStreamsU.h"
#include "textFilesU.h"

using Tword = std::uint64_t;
inline constexpr unsigned wordBits = 64;

// Truth bits of positions 1, 2, ...: bit (p - 1) % 64 of word (p - 1) / 64. Bits past `length`
// are always 0, so a shorter signal reads as false beyond its end.
struct TpackedBits {
  std::vector<Tword> words;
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

// The input signals as the engine needs them: only records a leaf can name (at most 5 bytes of
// name) keep their bits, and of several with one name only the last line's; `longest` covers all.
struct TpackedInputs {
  struct Trecord {
    std::string name;
    TpackedBits bits;
  };
  std::vector<Trecord> records;
  Tposition longest = 0;
};

// Reads a signal file by the same line rules and split as readStreams.
TpackedInputs readPackedStreams(const std::string& fileName);
TpackedInputs readPackedStreams(TtextReader& file);  // reads to the end; does not close

// One result: the record that splitting 'target=bits' gives. `prefix` holds the bytes that a
// target name holding "=" pushes in front of the computed bits.
struct TpackedResult {
  std::string name;
  std::string prefix;
  TpackedBits bits;
};

// Writes one line per result, the last result first: name, "=", prefix, bits as "1"/"0".
void writePackedStreams(const std::string& fileName, const std::vector<TpackedResult>& results);
void writePackedStreams(TtextWriter& file, const std::vector<TpackedResult>& results);

// Writes `bits` as "1"/"0" bytes.
void writeBitText(TtextWriter& file, const TpackedBits& bits);
