// vcdSignalsU: a dump turned into signals: which variables and bits are taken and under which
// names, and their values at each position, one position per sample or per time stamp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signalListsU.h"
#include "vcdReaderU.h"

// What is taken from the dump and how positions are made of its times.
struct TvcdTake {
  std::optional<std::string> scope;  // the signals of this scope and those inside it; else all
  std::optional<TnameMap> names;     // write each signal under the short name of its original
  std::optional<TsignalPick> only;   // just these signals, in the list's order
  // Samples at offset, offset + period, ... as given ("10", "10ns"); without a period, one
  // position per time stamp.
  std::optional<std::string> period, offset;
  // The most bytes the signals may take in memory, one a position each.
  std::uint64_t mostBytes = std::uint64_t{1} << 40;
};

// A choice that the dump cannot meet: a scope or a listed name it does not hold, a period it
// cannot place, more positions than memory holds.
struct TtakeError {
  std::string message;
};

struct TvcdSignals {
  std::vector<std::string> names;
  std::vector<std::string> bits;  // "0"/"1" per position, one string per name
  std::uint64_t unknownBits = 0;  // x and z values of the signals taken, read as 0
};

// The name of the bit at value character `k` of `variable`, seen from `scope` ("" for the top):
// its path below the scope, then "[index]" where it is a vector or a bit select.
std::string bitName(const TvcdVariable& variable, std::uint32_t k, std::string_view scope);

// Reads the whole dump through `reader` and keeps the signals that `take` asks for. Throws
// TvcdError for a dump that cannot be read and TtakeError for what it cannot give.
TvcdSignals readVcdSignals(TvcdReader& reader, const TvcdTake& take);
