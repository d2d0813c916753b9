// Signal files compared as bineval reads them, against a comparison position by position.
#include "signalCompareU.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "packedText.h"

namespace {

// Packs each line with a packer of its own; lines that share a name collapse into the later one
// here, before anything is compared.
TcomparedFile fileOf(const std::vector<std::string>& lines) {
  std::vector<TpackedLine> packed;
  for (const std::string& line : lines) {
    TlinePacker packer;
    packer.feed(line);
    packed.push_back(packer.take());
  }
  return lastLineOfEachName(std::move(packed));
}

Tcomparison compare(const std::vector<std::string>& expected,
                    const std::vector<std::string>& actual, std::optional<TsignalPick> only = {},
                    const TnameMap& names = {}) {
  return compareSignals(fileOf(expected), fileOf(actual), names, only);
}

TEST(SignalCompare, ReadsBitsAsBinevalDoes) {
  // "2" and "a" are true, "." and "-" false, spaces dropped, a short signal 0 past its end, and
  // of two lines with one name the later one counts.
  Tcomparison same = compare({"A=0110", "B=1 0", "C=1", "C=2.a-"}, {"C=1010", "B=10000", "A=.22"});
  // The later C reads as 1010, A=.22 as 011, and B=1 0 as 10, which equals 10000 once the short
  // side is filled with 0.
  EXPECT_TRUE(same.agree());
  EXPECT_EQ(same.signals, 3u);
  EXPECT_EQ(same.positions, 5u);
  EXPECT_EQ(same.differingPositions, 0u);
}

TEST(SignalCompare, FindsTheLowestDifferingPositionAndCountsSignalsAndPositions) {
  Tcomparison result =
      compare({"A=0000000001", "B=0101", "C=1", "D=0"}, {"A=00000000", "B=0111", "C=1", "X=1"});
  // A differs only at position 10, where the actual side has ended and reads as 0. The extra X on
  // the actual side is ignored.
  EXPECT_FALSE(result.agree());
  EXPECT_EQ(result.missing, std::vector<std::string>{"D"});
  EXPECT_EQ(result.differingSignals, 3u);  // A past its end, B, and D missing
  EXPECT_EQ(result.positions, 10u);
  // Positions 3 (B) and 10 (A); the missing D adds none.
  EXPECT_EQ(result.differingPositions, 2u);
  ASSERT_TRUE(result.first);
  // A stands first in the file, but B differs at a lower position, and the position decides.
  EXPECT_EQ(result.first->name, "B");
  EXPECT_EQ(result.first->position, 3);
  EXPECT_FALSE(result.first->expected);
  EXPECT_TRUE(result.first->actual);
}

TEST(SignalCompare, OnlyPicksByShortOrOriginalNameAndRefusesOneThatExpectedLacks) {
  TnameMap names(parseNameList("F\tsum[0]\n"));
  Tcomparison result =
      compare({"F=1", "a=0", "b=1"}, {"F=0", "a=1"}, TsignalPick({"sum[0]"}), names);
  EXPECT_EQ(result.signals, 1u);
  // The result keeps the short name even when the pick used the original one. The differing a and
  // the missing b were not picked, so they leave no trace.
  EXPECT_EQ(result.first->name, "F");
  EXPECT_TRUE(compare({"F=1", "a=0"}, {"F=1", "a=1"}, TsignalPick({"F"}), names).agree());
  try {
    compare({"F=1"}, {"F=1"}, TsignalPick({"F", "cout"}), names);
    ADD_FAILURE() << "compared a signal that EXPECTED lacks";
  } catch (const TunknownSignal& unknown) {
    EXPECT_EQ(unknown.name, "cout");
  }
}

TEST(SignalCompare, AgreesWithAComparisonPositionByPosition) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> expected, actual;
    // At most four signals keep the names at two characters, S0 to S3, so the bits of every line
    // start at index 3, as the arithmetic below assumes.
    std::size_t signals = 1 + random() % 4;
    for (std::size_t s = 0; s < signals; ++s) {
      std::string name = std::string(1, 'S').append(std::to_string(s)), bits;
      for (std::size_t p = 0, n = random() % 200; p < n; ++p) bits += "01"[random() % 2];
      expected.push_back(name + "=" + bits);
      for (char& bit : bits)
        if (random() % 50 == 0) bit = bit == '0' ? '1' : '0';
      // Changes the length without going below zero: 100 bits become 65 to 134, 10 bits become 0
      // to 69. Added zeros make no difference, but a 1 cut off does.
      bits.resize(bits.size() + random() % 70 - std::min<std::size_t>(bits.size(), 35), '0');
      actual.push_back(name + "=" + bits);
    }
    Tcomparison result = compare(expected, actual);
    std::uint64_t positions = 0, differing = 0, differingSignals = 0;
    std::optional<std::pair<std::size_t, std::size_t>> first;  // position, signal
    for (std::size_t s = 0; s < signals; ++s)
      positions = std::max({positions, expected[s].size() - 3, actual[s].size() - 3});
    auto bitAt = [](const std::string& line, std::size_t p) {
      return p + 3 < line.size() && line[p + 3] == '1';
    };
    for (std::size_t s = 0; s < signals; ++s) {
      bool differs = false;
      for (std::size_t p = 0; p < positions; ++p)
        if (bitAt(expected[s], p) != bitAt(actual[s], p)) {
          // Only a signal's first difference can move the minimum, and the strict comparison
          // leaves a tie with the lower-numbered signal.
          if (!differs && (!first || p < first->first)) first = {{p, s}};
          differs = true;
        }
      differingSignals += differs;
    }
    // A second pass by position, so that a position where several signals differ counts once.
    for (std::size_t p = 0; p < positions; ++p) {
      bool any = false;
      for (std::size_t s = 0; s < signals; ++s) any |= bitAt(expected[s], p) != bitAt(actual[s], p);
      differing += any;
    }
    ASSERT_EQ(result.positions, positions);
    ASSERT_EQ(result.differingPositions, differing);
    ASSERT_EQ(result.differingSignals, differingSignals);
    // Ends the test on a mismatch, so the lines below never read an empty result.
    ASSERT_EQ(result.first.has_value(), first.has_value());
    if (first) {
      // The reference counts positions from 0, the result from 1.
      ASSERT_EQ(result.first->position, static_cast<Tposition>(first->first + 1));
      ASSERT_EQ(result.first->name, std::string(1, 'S').append(std::to_string(first->second)));
    }
  }
}

}  // namespace
