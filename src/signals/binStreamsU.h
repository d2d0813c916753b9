// binStreamsU: bin streams (named bit strings) and their lists, the 'name=bits' line split, the
// lookup of a signal's truth at a position with its not-found report, and signal files.
#pragma once

#include <cstdint>
#include <cstring>
#include <forward_list>
#include <string>
#include <string_view>

#include "textFilesU.h"

// One named signal: `bits` holds its value at positions 1, 2, ... one byte each.
struct TbinStream {
  std::string name;
  std::string bits;
};

// A bin stream list grows only at its front, so the record added last is found first.
using TbinStreamList = std::forward_list<TbinStream>;

// A definition sees a signal's name only to its first maxLeafName bytes.
inline constexpr std::size_t maxLeafName = 5;

// The bytes of a name of at most 8 bytes as one word, byte i at bits 8i, the rest 0: two loads
// that may overlap, or three single bytes, where a loop took a step and a branch a byte.
inline std::uint64_t shortNameBytes(std::string_view name) {
  const std::size_t n = name.size();
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  if (n >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + n - 4, 4);
    return low | std::uint64_t{high} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  return std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) |
         std::uint64_t{p[n - 1]} << (8 * (n - 1));
}

// A name of at most keyedName bytes as one word: its length in the low byte, then its bytes, so
// that names are compared and hashed as numbers. The top byte stays 0.
using TnameKey = std::uint64_t;
inline constexpr std::size_t keyedName = 7;
// Inline: every leaf and every name read makes a key and hashes it.
inline TnameKey nameKey(std::string_view name) {
  return name.size() | shortNameBytes(name) << 8;
}
std::string keyName(TnameKey key);

// Positions count from 1 and are 64-bit: a stream may be longer than 2^31 - 1 bits.
using Tposition = std::int64_t;

struct TstreamLine {
  std::string name;
  std::string bits;
};

// Splits a 'name=bits' line at its first "=", dropping every space byte from both halves.
TstreamLine splitStreamLine(std::string_view line);

// Pushes a record holding copies of `name` and `bits` onto the front of `list`.
void addStream(TbinStreamList& list, std::string_view name, std::string_view bits);

// A bit byte is true from "1" (49) upwards, compared unsigned.
inline bool isTrueBit(char bit) {
  return static_cast<unsigned char>(bit) >= '1';
}

// The not-found report line for a missing name, CR LF included.
std::string notFoundReport(std::string_view name);

// The truth of `name` at `position` in the first record with that name; a position past the
// record's end is false. A missing name writes the not-found report to `console` and is false.
bool streamBit(const TbinStreamList& list, std::string_view name, Tposition position,
               TtextWriter& console);

// The greatest bits length over the list; 0 for an empty list.
Tposition longestStream(const TbinStreamList& list);

// Reads a signal file, one record per line, the file's last line at the front.
TbinStreamList readStreams(const std::string& fileName);
TbinStreamList readStreams(TtextReader& file);  // reads to the end; does not close

// Writes one 'name=bits' line per record, from the list's front.
void writeStreams(const std::string& fileName, const TbinStreamList& list);
void writeStreams(TtextWriter& file, const TbinStreamList& list);  // does not flush
