// packedText: packed bits and signal bytes as "0"/"1" text, so tests compare them as strings.
#pragma once

#include <string>
#include <string_view>

#include "binStreamsU.h"
#include "packedStreamsU.h"

inline std::string textOf(const TpackedBits& bits) {
  std::string text;
  for (Tposition p = 1; p <= bits.length; ++p) text += bits.bit(p) ? '1' : '0';
  return text;
}

// The truth of every byte of a record's bits, as the reader takes it.
inline std::string truthsOf(std::string_view bytes) {
  std::string text;
  for (char c : bytes) text += isTrueBit(c) ? '1' : '0';
  return text;
}
