// The list files every companion reads, and --only entries by either name.
#include "signalListsU.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

TEST(NameList, ReadsAShortAndAnOriginalNamePerLine) {
  using Tmap = std::unordered_map<std::string, std::string>;
  // Only the first tab separates, so B maps to "x\ty" with its second tab kept. Either line end is
  // accepted, the empty line is skipped, and the last line needs no end.
  EXPECT_EQ(parseNameList("A\tsum[0]\nB\tx\ty\r\n\nC\tz"),
            (Tmap{{"A", "sum[0]"}, {"B", "x\ty"}, {"C", "z"}}));
  EXPECT_EQ(parseNameList(""), Tmap{});
  const std::vector<std::tuple<std::string, std::uint64_t, std::string>> faults = {
      {"A sum\n", 1, "no tab between the short and the original name"},
      {"A\tx\nB\n", 2, "no tab between the short and the original name"},
      {"\tx\n", 1, "an empty name"},
      {"A\tx\nA\r\n", 2, "no tab between the short and the original name"},
      {"A\tx\n\nA\ty\n", 3, "short name 'A' given twice"},
      {"A\t\n", 1, "an empty name"},
  };
  for (const auto& [text, line, message] : faults) {
    try {
      parseNameList(text);
      ADD_FAILURE() << "read " << text;
    } catch (const TlistError& error) {
      EXPECT_EQ(error.line, line) << text;
      EXPECT_EQ(error.message, message) << text;
    }
  }
}

TEST(NameList, ShowsOddBytesOfAShortNameGivenTwice) {
  try {
    parseNameList("\x01\\\tx\n\x01\\\ty\n");
    ADD_FAILURE() << "read a short name twice";
  } catch (const TlistError& error) {
    // The control byte appears as \x01 and the backslash is doubled, so the two cannot be confused
    // in the message.
    EXPECT_EQ(error.message, "short name '\\x01\\\\' given twice");
  }
}

TEST(SignalList, KeepsFileOrderAndDropsEmptyLinesAndRepeats) {
  // The first occurrence fixes the place. The later "c\r\n" and the final "b" without a line end
  // still count as repeats, since line ends are not part of a name.
  EXPECT_EQ(parseSignalList("c\r\n\nb\na\nc\r\nb"), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(parseSignalList(""), std::vector<std::string>{});
}

TEST(NameMap, LooksUpBothWaysAndFallsBackToTheNameItself) {
  TnameMap names(parseNameList("F\tsum[0]\nG\tbit[1].fa.sum\n"));
  EXPECT_EQ(names.originalOf("F"), "sum[0]");
  EXPECT_EQ(names.originalOf("a[0]"), "a[0]");
  EXPECT_EQ(names.shortOf("bit[1].fa.sum"), "G");
  EXPECT_EQ(names.shortOf("cin"), "cin");
  EXPECT_EQ(TnameMap().shortOf("F"), "F");
}

TEST(SignalPick, AnEntryPicksByTheShortOrTheOriginalName) {
  // The numbers expected below are positions in this list: "a[0]" is 0, "F" is 1 and "cout" is 2.
  const TsignalPick pick({"a[0]", "F", "cout"});
  const std::vector<std::tuple<std::string, std::string, std::optional<std::size_t>>> cases = {
      {"a[0]", "a[0]", 0},  // a name that was never renamed
      {"F", "sum[0]", 1},   // by its short name
      {"H", "cout", 2},     // by its original name
      {"G", "sum[1]", std::nullopt},
      {"F", "a[0]", 1},  // the short name is looked for first
  };
  // In the last row both names have an entry, F at 1 and a[0] at 0, and the short name decides
  // although its entry comes later.
  for (const auto& [name, original, entry] : cases)
    EXPECT_EQ(pick.find(name, original), entry) << name << " / " << original;
}

}  // namespace
