// Signals taken from dumps: scopes, names, --only, samples per period or per time stamp, x and z,
// and the taking bound to a plain model of what a dump means on random dumps.
#include "vcdSignalsU.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "vcdDumps.h"

namespace {

using Tsignals = std::vector<std::pair<std::string, std::string>>;

// Reads the dump in pieces of 7 bytes, so that words break across pieces, and pairs each name with
// its bits for one comparison. Errors pass to the caller; `unknown`, when given, gets the count of
// x and z bits.
Tsignals take(const std::string& dump, const TvcdTake& options, std::uint64_t* unknown = nullptr) {
  TvcdReader reader(sourceOf(dump, 7));
  TvcdSignals signals = readVcdSignals(reader, options);
  Tsignals pairs;
  for (std::size_t i = 0; i < signals.names.size(); ++i)
    pairs.emplace_back(signals.names[i], signals.bits[i]);
  if (unknown) *unknown = signals.unknownBits;
  return pairs;
}

TvcdTake inScope(const std::string& scope) {
  TvcdTake options;
  options.scope = scope;
  return options;
}

// Gives "no error" when nothing is thrown, so that a missing error shows as a plain text mismatch.
// An exception of another type goes through and fails the test.
std::string takeError(const std::string& dump, const TvcdTake& options) {
  try {
    take(dump, options);
  } catch (const TtakeError& error) {
    return error.message;
  }
  return "no error";
}

// Bits come out from index 0 up, though the dump writes them from the left. a is 0000, 0001 and
// 001z at the three times, so a[0] reads 0, 1, 0 and a[1] reads 0, 0, 1.
TEST(VcdSignals, AScopesVectorsSplitIntoBitsOnePositionPerTimeStamp) {
  std::uint64_t unknown = 0;
  // #30000 has no value after it: it ends the dump and is no position.
  EXPECT_EQ(take(icarusDump, inScope("tb.dut"), &unknown), (Tsignals{{"a[0]", "010"},
                                                                     {"a[1]", "001"},
                                                                     {"a[2]", "000"},
                                                                     {"a[3]", "000"},
                                                                     {"b[0]", "000"},
                                                                     {"b[1]", "000"},
                                                                     {"b[2]", "000"},
                                                                     {"b[3]", "000"},
                                                                     {"cin", "001"},
                                                                     {"sum[0]", "010"},
                                                                     {"sum[1]", "000"},
                                                                     {"sum[2]", "000"},
                                                                     {"sum[3]", "000"},
                                                                     {"cout", "000"}}));
  // The lone x fills all 4 bits of sum and the z is 1 bit of a, which makes 5.
  EXPECT_EQ(unknown, 5u);  // bx $ at 20000 and the z of b1Z !
}

TEST(VcdSignals, NamesArePathsBelowTheScopeAndTheWholePathWithoutOne) {
  auto names = [](const Tsignals& signals) {
    std::vector<std::string> list;
    for (const auto& signal : signals) list.push_back(signal.first);
    return list;
  };
  std::vector<std::string> tb = names(take(icarusDump, inScope("tb")));
  // 14 signals of tb.dut and the 4 bits of tb's own a; the two a's share a code, and both are
  // taken.
  ASSERT_EQ(tb.size(), 18u);
  EXPECT_EQ(tb.front(), "dut.a[0]");
  EXPECT_EQ(tb.back(), "a[3]");
  EXPECT_EQ(names(take(icarusDump, {})).front(), "tb.dut.a[0]");
  // q is declared [0:3], so its value 1000 at #10 sets q[0], the leftmost bit. p gets no value
  // there and keeps its 0.
  EXPECT_EQ(take(verilatorDump, inScope("TOP.adder4")), (Tsignals{{"p", "00"},
                                                                  {"slice[0].fa.cin", "01"},
                                                                  {"slice[0].fa.q[0]", "01"},
                                                                  {"slice[0].fa.q[1]", "00"},
                                                                  {"slice[0].fa.q[2]", "00"},
                                                                  {"slice[0].fa.q[3]", "00"}}));
  // A scope matches by whole names: tb.du is only the start of tb.dut.
  EXPECT_EQ(takeError(icarusDump, inScope("tb.du")), "the dump has no scope 'tb.du'");
}

TEST(VcdSignals, SamplesAtTheOffsetAndEveryPeriodUpToTheLastTime) {
  auto bitsOfA0 = [](std::optional<std::string> period, std::optional<std::string> offset) {
    TvcdTake options = inScope("tb.dut");
    options.period = std::move(period);
    options.offset = std::move(offset);
    return take(icarusDump, options).front().second;
  };
  // Samples fall before the closing #30000.
  EXPECT_EQ(bitsOfA0("10ns", "5ns"), "010");          // at 5, 15 and 25 ns
  EXPECT_EQ(bitsOfA0("10000", std::nullopt), "010");  // at 0, 10 and 20 ns: changes count
  EXPECT_EQ(bitsOfA0("20ns", "10ns"), "1");           // at 10 ns
  EXPECT_EQ(bitsOfA0("1ns", "29ns"), "0");
  // No sample fits, which leaves the signal with no bits and is no error.
  EXPECT_EQ(bitsOfA0("1ns", "30ns"), "");
  EXPECT_EQ(bitsOfA0("1us", std::nullopt), "0");
  // Where values follow the last time stamp, it is sampled too.
  const std::string valuesAtTheEnd = "$var wire 1 ! a $end $enddefinitions $end #0 1! #4 0!";
  TvcdTake sampled;
  sampled.period = "2";
  // Samples at 0, 2 and 4 give 1, 1 and 0; the next take, by time stamps, has only 0 and 4.
  EXPECT_EQ(take(valuesAtTheEnd, sampled), (Tsignals{{"a", "110"}}));
  EXPECT_EQ(take(valuesAtTheEnd, {}), (Tsignals{{"a", "10"}}));

  TvcdTake options = inScope("tb.dut");
  options.period = "0ns";
  EXPECT_EQ(takeError(icarusDump, options), "--period: a period of 0");
  // The unit is 1 ps = 1000 fs, so 15 fs is no whole count of it.
  options.period = "15fs";
  EXPECT_EQ(takeError(icarusDump, options),
            "--period: '15fs' is no whole number of the dump's units");
  const std::string noTimescale = "$var wire 1 ! a $end $enddefinitions $end #0 1! #4 0!";
  // Drops the scope too, as this dump declares none.
  options = {};
  options.period = "2ns";
  EXPECT_EQ(takeError(noTimescale, options),
            "--period: the dump has no $timescale, so '2ns' cannot be told in its units; give a "
            "plain number");
  options.period = "2";
  EXPECT_EQ(take(noTimescale, options), (Tsignals{{"a", "110"}}));
  // A dump of a few bytes can ask for billions of positions: times 0 to 5000000000 at period 1
  // make 5000000001, over the limit of 2^32 = 4294967296.
  options.period = "1";
  EXPECT_EQ(takeError("$var wire 1 ! a $end $enddefinitions $end #0 1! #5000000000 0!", options),
            "time 5000000000 makes more than 4294967296 positions; give a longer --period");
}

TEST(VcdSignals, OnlyPicksAndOrdersByShortOrOriginalNameAndNamesShortNames) {
  TvcdTake options = inScope("tb.dut");
  options.names = TnameMap(parseNameList("F\tsum[0]\nG\tsum[1]\n"));
  // Output follows this list and not the dump. sum[0] is picked by its original name, yet comes
  // out as F.
  options.only = TsignalPick({"G", "cin", "sum[0]", "a[0]"});
  EXPECT_EQ(take(icarusDump, options),
            (Tsignals{{"G", "000"}, {"cin", "001"}, {"F", "010"}, {"a[0]", "010"}}));
  options.only = TsignalPick({"cin", "sum[7]"});
  EXPECT_EQ(takeError(icarusDump, options), "the dump has no signal 'sum[7]' in scope 'tb.dut'");
}

TEST(VcdSignals, RealVariablesAreRefusedOnlyWhenTaken) {
  const std::string dump =
      "$var wire 1 ! a $end $var real 64 \" r $end $enddefinitions $end #0 1! r0.5 \" #1 r2 \"";
  TvcdTake options;
  EXPECT_EQ(takeError(dump, options), "'r' is a real variable; a signal file holds bits only");
  // With r left out its values are passed over, but the one at #1 still makes that time a
  // position, where a keeps its 1.
  options.only = TsignalPick({"a"});
  EXPECT_EQ(take(dump, options), (Tsignals{{"a", "11"}}));
}

TEST(VcdSignals, TheFirstOfTwoSignalsWithOneNameCounts) {
  // The two variables have codes of their own with different values, so a 1 shows that the first
  // declared is kept and the second dropped.
  EXPECT_EQ(take("$var wire 1 ! a $end $var wire 1 \" a $end $enddefinitions $end #0 1! 0\"", {}),
            (Tsignals{{"a", "1"}}));
}

// ---- Random dumps against a plain model: the value at a time is the last one given up to it.

struct TrandomDump {
  std::string text;
  std::vector<unsigned> widths;
  // Every value in full width, by code: (time, characters from the left).
  std::vector<std::vector<std::pair<std::uint64_t, std::string>>> values;
  // In rising order, with repeats where a stamp gives the same time again.
  std::vector<std::uint64_t> stamps;
  // randomDump leaves this false; the test below works it out.
  bool endsEmpty = false;  // no value at the last time: it only ends the dump
};

TrandomDump randomDump(std::mt19937& random) {
  TrandomDump dump;
  unsigned codes = 1 + random() % 5;
  dump.text = "$timescale 1ns $end\n";
  for (unsigned c = 0; c < codes; ++c) {
    dump.widths.push_back(1 + random() % 5);
    dump.text += "$var wire " + std::to_string(dump.widths[c]) + " " + std::string(1, '!' + c) +
                 " v" + std::to_string(c) + " $end\n";
  }
  dump.values.resize(codes);
  dump.text += "$enddefinitions $end\n";
  std::uint64_t time = random() % 3;
  // From 0 to 11 stamps, so some dumps hold no time and no value at all.
  for (unsigned stamp = 0, count = random() % 12; stamp < count; ++stamp) {
    dump.text += "#" + std::to_string(time) + "\n";
    dump.stamps.push_back(time);
    for (unsigned change = 0, changes = random() % 4; change < changes; ++change) {
      unsigned c = random() % codes;
      std::string full;
      for (unsigned k = 0; k < dump.widths[c]; ++k)
        full += "01xz"[random() % 4 == 0 ? 2 + random() % 2 : random() % 2];
      // Written as short as a simulator may: leading characters that the fill gives back dropped.
      std::string written = full;
      // A reader fills a short value on the left with 0 after a leading 0 or 1, and with x or z
      // after a leading x or z.
      char fill = written[0] == '1' ? '0' : written[0];
      // Drops a leading character only while the next one brings the same fill: 0011 shrinks to
      // 11, but 0x1 stays, since x1 would be filled to xx1.
      while (written.size() > 1 && written[0] == fill &&
             (fill == '0' ? written[1] == '0' || written[1] == '1' : written[1] == fill))
        written.erase(0, 1);
      if (dump.widths[c] > 1)
        dump.text += "b" + written + " " + std::string(1, '!' + c) + "\n";
      else
        dump.text += written + std::string(1, '!' + c) + "\n";
      // Kept in full width, so that the model needs no rule for filling.
      dump.values[c].emplace_back(time, full);
    }
    // A step of 0 repeats the time, which must not make a second position.
    time += random() % 4;
  }
  return dump;
}

// The bit of code `c` at value character `k` at `time`, and whether it is x or z.
char modelBit(const TrandomDump& dump, unsigned c, unsigned k, std::uint64_t time) {
  char bit = '0';
  // Values are stored in time order, so the last match wins, also among several at one time.
  // Before the first value the bit stays 0.
  for (const auto& [at, value] : dump.values[c])
    if (at <= time) bit = value[k];
  return bit;
}

TEST(VcdSignals, AgreeWithAPlainModelOnRandomDumps) {
  std::mt19937 random(18);
  for (int round = 0; round < 400; ++round) {
    TrandomDump dump = randomDump(random);
    TvcdTake options;
    std::vector<std::uint64_t> times = dump.stamps;
    // Enough without sorting, as stamps never go back.
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // Starts true if there is a time, and one value at the last time, under whichever of its
    // stamps, turns it false. The loop reads times.back() only where a value exists, and then a
    // time does too.
    dump.endsEmpty = !times.empty();
    for (const auto& values : dump.values)
      for (const auto& value : values) dump.endsEmpty &= value.first != times.back();
    if (dump.endsEmpty) times.pop_back();
    if (round % 2) {
      std::uint64_t period = 1 + random() % 3, offset = random() % 3;
      options.period = std::to_string(period) + "ns";
      options.offset = std::to_string(offset);
      times.clear();
      // With no stamps, last is 0 and endsEmpty false, so an offset of 0 still gives one sample.
      std::uint64_t last = dump.stamps.empty() ? 0 : dump.stamps.back();
      for (std::uint64_t t = offset; t < last || (t == last && !dump.endsEmpty); t += period)
        times.push_back(t);
    }
    std::string expected;
    for (unsigned c = 0; c < dump.widths.size(); ++c)
      for (unsigned i = 0; i < dump.widths[c]; ++i) {
        // Index 0 is the rightmost character: of width 4, i = 0 reads k = 3.
        unsigned k = dump.widths[c] - 1 - i;
        expected.append(1, 'v').append(std::to_string(c));
        if (dump.widths[c] > 1) expected.append(1, '[').append(std::to_string(i)).append(1, ']');
        expected += '=';
        // x, z and a missing value all read as 0.
        for (std::uint64_t time : times) expected += modelBit(dump, c, k, time) == '1' ? '1' : '0';
        expected += "\n";
      }
    std::string got;
    for (const auto& [name, bits] : take(dump.text, options)) got += name + "=" + bits + "\n";
    ASSERT_EQ(got, expected) << dump.text << (options.period ? *options.period : "");
  }
}

}  // namespace
