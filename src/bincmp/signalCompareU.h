// signalCompareU: two signal files compared signal by signal as bineval reads them (truth bits,
// positions past a signal's end false): which signals differ, where first, and at how many
// positions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packedStreamsU.h"
#include "signalListsU.h"

// A signal file as compared: each name once, with the bits of its last line, in the order the
// names first come.
struct TcomparedFile {
  std::vector<TpackedLine> signals;
};

// Keeps the last line of each name, where the first of that name stood.
TcomparedFile lastLineOfEachName(std::vector<TpackedLine> lines);

// The first place where a signal differs: positions from 1, values as 0 or 1.
struct TfirstDifference {
  std::string name;  // as the files hold it
  Tposition position;
  bool expected, actual;
};

struct Tcomparison {
  std::uint64_t signals = 0;              // compared
  std::vector<std::string> missing;       // the names that ACTUAL lacks, in EXPECTED's order
  std::uint64_t differingSignals = 0;     // the missing ones included
  std::uint64_t positions = 0;            // the longest of the compared signals in both files
  std::uint64_t differingPositions = 0;   // where any present signal differs
  std::optional<TfirstDifference> first;  // the lowest such position, the earlier signal first
  bool agree() const { return differingSignals == 0; }
};

// A name that the --only list gives and EXPECTED lacks.
struct TunknownSignal {
  std::string name;
};

// Compares every signal of `expected` (or, with `only`, the signals it picks by short or original
// name, as `names` gives them) with the signal of the same name in `actual`. Throws
// TunknownSignal for a listed name that `expected` lacks.
Tcomparison compareSignals(const TcomparedFile& expected, const TcomparedFile& actual,
                           const TnameMap& names, const std::optional<TsignalPick>& only);
