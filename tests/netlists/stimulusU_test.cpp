#include "stimulusU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testFiles.h"

namespace {

std::string stimulusText(const std::vector<std::string_view>& names, const Tstimulus& stimulus,
                         std::string_view heldLow = {}) {
  TmemFile file;
  TtextWriter out(file.fd(), true, nullptr, 100);  // small, so lines span many flushes
  writeStimulus(out, names, stimulus, heldLow);
  out.flush();
  return file.bytes();
}

TEST(ParseStimulus, TakesAllAndRandomWithACountAndASeed) {
  using Tkind = Tstimulus::Tkind;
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
  for (const char* text : {"", "ALL", "all:3", "random", "random:", "random:0", "random:-1",
                           "random:+5", "random: 5", "random:5:", "random:5:x", "random:5:1:2",
                           "random:18446744073709551616", "random:5:18446744073709551616"})
    EXPECT_FALSE(parseStimulus(text)) << text;
}

TEST(WriteStimulus, AllCountsThroughEveryCombinationFirstInputHighest) {
  EXPECT_EQ(stimulusText({"a", "b", "c"}, Tstimulus{}),
            "a=00001111\r\nb=00110011\r\nc=01010101\r\n");
  EXPECT_EQ(stimulusText({}, Tstimulus{}), "");
  EXPECT_EQ(stimulusText({}, Tstimulus{}, "K"), "K=0\r\n");
  EXPECT_EQ(stimulusText({"a"}, Tstimulus{}, "K"), "K=00\r\na=01\r\n");
  EXPECT_EQ(stimulusText({"p", "q"}, Tstimulus{}), "p=0011\r\nq=0101\r\n");
  EXPECT_THROW(stimulusLength(Tstimulus{}, maxExhaustiveInputs + 1), std::length_error);
  EXPECT_EQ(stimulusLength(Tstimulus{}, maxExhaustiveInputs), std::uint64_t{1} << 24);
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
  EXPECT_GT(ones, 100u);
  EXPECT_LT(ones, 200u);
  // The documented sequence: splitmix64 from the seed, 64 bits a number, lowest first.
  EXPECT_EQ(stimulusText({"a"}, {Tstimulus::Tkind::random, 8, 0}), "a=11110101\r\n");
}

}  // namespace
