/*
 * Checks that a stimulus given as text is parsed strictly and that the bit patterns made from it
 * are exact. stimulusText runs writeStimulus into an in-memory file and hands back the bytes, so
 * the tests can compare whole output text, CR LF included. An exhaustive stimulus drives each
 * input from one bit of a counter, and counterBits says which bit; a random one is fixed by its
 * seed. The last test ties the packed form from stimulusBits to that same written text.
 */
#include "stimulusU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testFiles.h"

namespace {

// heldLow names an extra input that is written before the others as 0 in every vector and takes no
// place in the counter.
std::string stimulusText(const std::vector<std::string_view>& names, const Tstimulus& stimulus,
                         std::string_view heldLow = {},
                         const std::vector<std::string_view>& originals = {}) {
  TmemFile file;
  TtextWriter out(file.fd(), true, nullptr, 100);  // small, so lines span many flushes
  writeStimulus(out, names, stimulus, heldLow, originals);
  // Text may still sit in the writer's buffer, so it has to be flushed before the file is read
  // back.
  out.flush();
  return file.bytes();
}

TEST(ParseStimulus, TakesAllAndRandomWithACountAndASeed) {
  using Tkind = Tstimulus::Tkind;
  // A missing seed means 1, while an explicit 0 stays 0.
  const std::vector<std::tuple<std::string, Tkind, std::uint64_t, std::uint64_t>> good = {
      {"all", Tkind::all, 0, 1},
      {"random:5", Tkind::random, 5, 1},
      {"random:5:0", Tkind::random, 5, 0},
      {"random:1:18446744073709551615", Tkind::random, 1, 18446744073709551615u},
  };
  for (const auto& [text, kind, vectors, seed] : good) {
    std::optional<Tstimulus> stimulus = parseStimulus(text);
    ASSERT_TRUE(stimulus) << text;
    EXPECT_EQ(stimulus->kind, kind);
    EXPECT_EQ(stimulus->vectors, vectors);
    EXPECT_EQ(stimulus->seed, seed);
  }
  // A count of 0 is refused although a seed of 0 is not. The two longest numbers are 2^64, one
  // more than 64 bits hold; the list above takes 2^64 - 1.
  for (const char* text : {"", "ALL", "all:3", "random", "random:", "random:0", "random:-1",
                           "random:+5", "random: 5", "random:5:", "random:5:x", "random:5:1:2",
                           "random:18446744073709551616", "random:5:18446744073709551616"})
    EXPECT_FALSE(parseStimulus(text)) << text;
}

TEST(WriteStimulus, AllCountsLikeATestbenchCounterFirstInputLowest) {
  EXPECT_EQ(stimulusText({"a", "b", "c"}, Tstimulus{}),
            "a=01010101\r\nb=00110011\r\nc=00001111\r\n");
  // No inputs still make 2^0 = 1 vector, which shows only once a held input is there to be
  // written.
  EXPECT_EQ(stimulusText({}, Tstimulus{}), "");
  EXPECT_EQ(stimulusText({}, Tstimulus{}, "K"), "K=0\r\n");
  EXPECT_EQ(stimulusText({"a"}, Tstimulus{}, "K"), "K=00\r\na=01\r\n");
  // Short names written, original names counted: lo[1:0] listed high bit first, then c.
  EXPECT_EQ(stimulusText({"A", "B", "C"}, Tstimulus{}, {}, {"lo[1]", "lo[0]", "c"}),
            "A=00110011\r\nB=01010101\r\nC=00001111\r\n");
  EXPECT_THROW(stimulusLength(Tstimulus{}, maxExhaustiveInputs + 1), std::length_error);
  // The length is 2 to the power of the input count, so the limit itself gives 2^24 vectors and
  // one input more throws.
  EXPECT_EQ(stimulusLength(Tstimulus{}, maxExhaustiveInputs), std::uint64_t{1} << 24);
}

TEST(CounterBits, BusesCountFromBitZeroInTheirFirstBitsPlace) {
  using Tbits = std::vector<unsigned>;
  // In the third case x takes place 0, then b[1] claims places 1 to 3 for the whole bus, handed
  // out by index: b[0] gets 1, b[1] gets 2, b[5] gets 3, and y follows with 4. Equal indexes keep
  // their declared order, and r[01] counts as a plain name.
  const std::vector<std::pair<std::vector<std::string_view>, Tbits>> cases = {
      {{"a[0]", "a[1]", "a[2]", "a[3]", "cin"}, {0, 1, 2, 3, 4}},
      {{"lo[3]", "lo[2]", "lo[1]", "lo[0]"}, {3, 2, 1, 0}},
      {{"x", "b[1]", "y", "b[0]", "b[5]"}, {0, 2, 4, 1, 3}},
      {{"a[2]", "a[0]", "a[0]"}, {2, 0, 1}},
      {{"p", "q", "r[01]"}, {0, 1, 2}},
  };
  for (const auto& [originals, bits] : cases) EXPECT_EQ(counterBits(originals), bits);
}

TEST(WriteStimulus, RandomFollowsTheSeed) {
  const Tstimulus first{Tstimulus::Tkind::random, 100, 7};
  std::string text = stimulusText({"a", "b", "c"}, first);
  EXPECT_EQ(text, stimulusText({"a", "b", "c"}, first));
  EXPECT_NE(text, stimulusText({"a", "b", "c"}, {Tstimulus::Tkind::random, 100, 8}));
  std::size_t ones = 0;
  for (const char* name : {"a=", "b=", "c="}) {
    std::size_t at = text.find(name);
    ASSERT_NE(at, std::string::npos);
    std::string bits = text.substr(at + 2, 100);
    EXPECT_EQ(bits.find_first_not_of("01"), std::string::npos);
    EXPECT_EQ(text.substr(at + 102, 2), "\r\n");
    ones += static_cast<std::size_t>(std::count(bits.begin(), bits.end(), '1'));
  }
  // Three inputs of 100 vectors give 300 bits, so about 150 ones are expected; the fixed seed
  // keeps the count the same on each run.
  EXPECT_GT(ones, 100u);
  EXPECT_LT(ones, 200u);
  // The documented sequence: splitmix64 from the seed, 64 bits a number, lowest first.
  EXPECT_EQ(stimulusText({"a"}, {Tstimulus::Tkind::random, 8, 0}), "a=11110101\r\n");
}

// The packed bits are the written ones, for every kind and for lengths around word edges, with
// buses declared out of order so that the counter's places are not the declaration order.
TEST(StimulusBits, PacksWhatWriteStimulusWrites) {
  using Tkind = Tstimulus::Tkind;
  const std::vector<std::pair<Tstimulus, std::size_t>> cases = {
      {{}, 0},
      {{}, 1},
      {{}, 3},
      {{}, 7},
      {{}, 9},
      {{Tkind::random, 1, 3}, 2},
      {{Tkind::random, 63, 1}, 3},
      {{Tkind::random, 64, 0}, 2},
      {{Tkind::random, 65, 9}, 3},
      {{Tkind::random, 200, 7}, 5},
  };
  for (const auto& [stimulus, inputs] : cases) {
    // With three inputs, a[1], c and a[0] take the counter places 1, 2 and 0.
    const std::vector<std::string> declared = {"a[1]", "c",    "a[0]", "d[2]", "e",
                                               "d[0]", "d[1]", "f",    "g"};
    const std::vector<std::string> names(declared.begin(), declared.begin() + inputs);
    // The views point into names, which therefore has to outlive them.
    const std::vector<std::string_view> views(names.begin(), names.end());
    std::string text = stimulusText(views, stimulus);
    std::vector<TpackedBits> bits = stimulusBits(stimulus, views);
    ASSERT_EQ(bits.size(), inputs);
    std::string packed;
    for (std::size_t i = 0; i < inputs; ++i) {
      packed += names[i] + "=";
      EXPECT_EQ(bits[i].length, static_cast<Tposition>(stimulusLength(stimulus, inputs)));
      for (Tposition p = 1; p <= bits[i].length; ++p) packed += bits[i].bit(p) ? '1' : '0';
      packed += "\r\n";
    }
    EXPECT_EQ(packed, text) << inputs << " inputs, " << stimulus.vectors << " vectors";
  }
}

}  // namespace
