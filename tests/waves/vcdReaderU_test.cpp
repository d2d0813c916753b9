// The VCD reader on dumps shaped as Icarus Verilog and Verilator write them, read in pieces of
// every size, and on hostile ones.
#include "vcdReaderU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "vcdDumps.h"

namespace {

// Every change of the dump after its header, as text: "#t", "CODE=bits" or "CODE=real".
std::vector<std::string> changesOf(TvcdReader& reader) {
  // The tests call this after readHeader(), so it starts behind the declarations. One change
  // object serves all calls to next(), so its bits are copied into text at once.
  std::vector<std::string> changes;
  for (TvcdChange change; reader.next(change);) {
    if (change.kind == TvcdChange::Tkind::time)
      changes.push_back(std::string(1, '#').append(std::to_string(change.time)));
    else if (change.kind == TvcdChange::Tkind::real)
      changes.push_back(std::to_string(change.code) + "=real");
    else
      changes.push_back(std::to_string(change.code) + "=" + std::string(change.bits));
  }
  return changes;
}

TEST(VcdReader, ReadsAnIcarusDumpInPiecesOfEverySize) {
  // Small pieces cut words and line ends at many places; the result may not depend on the size.
  for (std::size_t piece : {1, 2, 3, 7, 64, 1 << 20}) {
    TvcdReader reader(sourceOf(icarusDump, piece));
    TvcdHeader header = reader.readHeader();
    ASSERT_TRUE(header.timescale) << piece;
    EXPECT_EQ(header.timescale->number, 1u);
    EXPECT_EQ(header.timescale->exponent, -12);
    ASSERT_EQ(header.variables.size(), 6u);
    const TvcdVariable& a = header.variables[0];
    EXPECT_EQ(a.scope, "tb.dut");
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.width, 4u);
    EXPECT_TRUE(a.ranged);
    // indexAt counts from the left of the value: for [3:0] position 0 has index 3.
    EXPECT_EQ(a.indexAt(0), 3);
    EXPECT_EQ(a.indexAt(3), 0);
    EXPECT_EQ(header.variables[2].name, "cin");
    EXPECT_FALSE(header.variables[2].ranged);
    EXPECT_EQ(header.variables[5].scope, "tb");
    EXPECT_EQ(header.variables[5].code, header.variables[0].code);  // tb.a and tb.dut.a alias
    // Six variables share five codes, because tb.a is the same wire as tb.dut.a, so one change
    // serves both.
    EXPECT_EQ(header.codeCount, 5u);
    // Bits come as short as the dump writes them: code 3 is 4 bits wide and its x stands for all
    // of them, and filling it is the caller's work. The closing #30000 is reported too, though no
    // value follows.
    EXPECT_EQ(changesOf(reader),
              (std::vector<std::string>{"#0", "4=0", "3=0", "2=0", "1=0", "0=0", "#10000", "3=1",
                                        "0=1", "#20000", "3=x", "2=1", "0=1z", "#30000"}))
        << piece;
  }
}

TEST(VcdReader, ReadsAVerilatorDumpWithItsScopesRangesAndFullWidthValues) {
  TvcdReader reader(sourceOf(verilatorDump, 5));
  TvcdHeader header = reader.readHeader();
  ASSERT_EQ(header.variables.size(), 5u);
  EXPECT_EQ(header.variables[0].scope, "TOP");
  EXPECT_EQ(header.variables[2].scope, "TOP.adder4");
  EXPECT_EQ(header.variables[3].scope, "TOP.adder4.slice[0].fa");
  EXPECT_EQ(header.variables[4].left, 0);  // declared [0:3]
  // For [0:3] the index rises from the left, the other way round from [3:0].
  EXPECT_EQ(header.variables[4].indexAt(1), 1);
  EXPECT_EQ(changesOf(reader), (std::vector<std::string>{"#0", "0=0000", "1=0", "2=0", "3=0000",
                                                         "#10", "0=0001", "1=1", "3=1000"}));
}

TEST(VcdReader, ValuesAreLowerCasedAndRealsComeWithoutBits) {
  // The values between $dumpoff and its $end are changes like the others. X for the 3-bit v comes
  // out as one x, unfilled, and both r and R mark a real.
  TvcdReader reader(
      sourceOf("$var wire 3 ! v $end $var real 64 \" r $end $enddefinitions $end "
               "#0 bXZ1 ! X! r1.5e3 \" R0 \" $dumpoff bxxx ! $end",
               4));
  reader.readHeader();
  EXPECT_EQ(changesOf(reader),
            (std::vector<std::string>{"#0", "0=xz1", "0=x", "1=real", "1=real", "0=xxx"}));
}

TEST(VcdReader, HostileDumpsGetAnErrorAtTheirLine) {
  const std::string header =
      "$timescale 1ns $end\n$var wire 2 ! v [1:0] $end\n$enddefinitions $end\n";
  // With its b this word has maxVcdWidth + 101 bytes, past the limit on a word, which the message
  // puts at 1048640.
  const std::string huge = std::string(maxVcdWidth + 100, '1');
  struct Tcase {
    std::string dump;
    std::uint64_t line;
    std::string message;
  };
  // The line is the one reached when the fault shows: the first dump ends after its line end,
  // hence 2. The time stamp of twenty nines is above the 64-bit limit of about 1.8 times 10^19.
  const std::vector<Tcase> cases = {
      {"$var wire 1 ! a $end\n", 2, "the dump ends before $enddefinitions"},
      {"$comment never closed", 1, "the dump ends inside $comment"},
      {"$var wire 1 ! a", 1, "the dump ends inside $var"},
      {header + "#0\nb01", 5, "the dump ends inside a value"},
      {header + "#0\n1?\n", 5, "unknown identifier code '?'"},
      {header + "#0\nb1 %%\n", 5, "unknown identifier code '%%'"},
      {header + "#0\nb101 !\n", 5, "a value of 3 bits for code '!' of 2"},
      {header + "#0\nb12 !\n", 5, "value 'b12' holds '2'"},
      {header + "#0\nb !\n", 5, "an empty value for code '!'"},
      {header + "#0\n1\n", 5, "value '1' has no identifier code"},
      {header + "#0\nr1.5 !\n", 5, "a real value for code '!', declared with bits"},
      {header + "#5\n#4\n", 5, "time stamp #4 comes after #5"},
      {header + "#-1\n", 4, "time stamp '#-1' is not a whole number"},
      {header + "#99999999999999999999\n", 4,
       "time stamp '#99999999999999999999' is not a whole number"},
      {header + "$dumpvars\nq!\n", 5, "value 'q!' holds 'q'"},
      {header + "#0\n$var\n", 5, "'$var' among the values"},
      {"$var wire 99999999999 ! a $end", 1,
       "$var a is 99999999999 bits wide; at most 1048576 are read"},
      {"$var wire 0 ! a $end", 1, "$var a has width '0'"},
      {"$var wire 4 ! a [2:0] $end", 1, "$var a[2:0] is 4 bits wide, not as its range says"},
      {"$var wire 2 ! a [x:0] $end", 1, "$var a[x:0] has an index range it cannot read"},
      {"$var wire 1 ! a $end $var wire 2 ! b $end", 1,
       "$var b shares code '!' with a variable of another width or type"},
      {"$var wire 1 ! $end", 1, "a $var with 3 words, not 4 or 5"},
      {"$timescale 3 ns $end", 1, "$timescale '3ns' is not 1, 10 or 100 s to fs"},
      {"$upscope $end", 1, "$upscope outside every scope"},
      {"$scope module $end", 1, "a $scope that is not 'TYPE NAME'"},
      {"wire 1 ! a", 1, "'wire' where a declaration should stand"},
      {header + "b" + huge + " !\n", 4, "a word of more than 1048640 bytes"},
  };
  for (const Tcase& hostile : cases) {
    // Pieces of 3 bytes cut most longer words; 1 << 20 takes all but the last dump whole, and that
    // one's long word still spans two pieces.
    for (std::size_t piece : {std::size_t{3}, std::size_t{1} << 20}) {
      TvcdReader reader(sourceOf(hostile.dump, piece));
      try {
        // Faults in declarations come out of readHeader(), those among the values out of
        // changesOf(); ADD_FAILURE is reached only when neither throws.
        reader.readHeader();
        changesOf(reader);
        ADD_FAILURE() << "read " << hostile.dump.substr(0, 80);
      } catch (const TvcdError& error) {
        EXPECT_EQ(error.message, hostile.message) << hostile.dump.substr(0, 80);
        EXPECT_EQ(error.line, hostile.line) << hostile.dump.substr(0, 80);
      }
    }
  }
}

TEST(VcdReader, ReadsTheWidestVectorInOneValue) {
  const std::string bits(maxVcdWidth, '1');
  // With its b the value is a word of maxVcdWidth + 1 bytes, which must still fit the limit on a
  // word; in pieces of 1000 bytes the reader has to join it from many.
  TvcdReader reader(sourceOf("$var wire " + std::to_string(maxVcdWidth) +
                                 " ! w $end $enddefinitions $end #0 b" + bits + " !",
                             1000));
  reader.readHeader();
  TvcdChange change;
  // The first change is the time #0, the second the value.
  ASSERT_TRUE(reader.next(change));
  ASSERT_TRUE(reader.next(change));
  EXPECT_EQ(change.bits.size(), maxVcdWidth);
  EXPECT_EQ(change.bits, bits);
}

TEST(TimeInUnits, ReadsPlainCountsAndUnitsAgainstTheTimescale) {
  // In units of 1 ps, 10 ns are 10000; in units of 10 ns, 1 us = 1000 ns is 100.
  const TvcdTimescale ps{1, -12}, tenNs{10, -9};
  EXPECT_EQ(timeInUnits("25", std::nullopt), 25u);
  EXPECT_EQ(timeInUnits("10ns", ps), 10000u);
  EXPECT_EQ(timeInUnits("1us", tenNs), 100u);
  EXPECT_EQ(timeInUnits("0ns", tenNs), 0u);
  // 15 ns is one and a half units of 10 ns. In 2.5ns the number ends at the point, so all from
  // there is taken for the unit.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"5ns",
       "the dump has no $timescale, so '5ns' cannot be told in its units; give a plain "
       "number"},
      {"15ns", "'15ns' is no whole number of the dump's units"},
      {"ns", "'ns' is not a whole number of time"},
      {"2.5ns", "'.5ns' is not one of s, ms, us, ns, ps, fs"},
      {"99999999999999999999", "'99999999999999999999' is not a whole number of time"},
      {"99999999999s", "'99999999999s' is too long a time"},
  };
  for (const auto& [text, message] : faults) {
    try {
      // Only 5ns is tried without a timescale. The typed empty optional gives both branches a
      // common type.
      timeInUnits(text, text == "5ns" ? std::optional<TvcdTimescale>() : tenNs);
      ADD_FAILURE() << text;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message) << text;
    }
  }
}

}  // namespace
