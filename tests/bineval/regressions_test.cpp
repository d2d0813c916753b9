// Faults that fuzzing and the hostile inputs found, each kept as the smallest job that showed it.
#include <gtest/gtest.h>

#include <string>

#include "engineHarness.h"

namespace {

// A record with no bits read in a block past the first: its words were addressed from a null
// pointer (caught by the undefined-behaviour sanitizer). Blocks are pinned to 4 words so that the
// job spans three of them and a bit more, whatever size the engine chooses by default.
TEST(Regressions, EmptyRecordInALaterBlock) {
  const TengineOptions options{.threads = 1, .blockWords = 4};
  const std::size_t length = 3 * 4 * 64 + 1;
  std::string ifile = "A=" + std::string(length, '1') + "\r\nB=\r\n";
  std::string dfile = "X=A AND B\r\nY=B\r\nZ=A OR NOT( B )\r\n";
  TjobOutput fast = runFast(ifile, dfile, options);
  EXPECT_EQ(fast.ofile, "Z=" + std::string(length, '1') + "\r\nY=" + std::string(length, '0') +
                            "\r\nX=" + std::string(length, '0') + "\r\n");
  EXPECT_EQ(fast, runReference(ifile, dfile));
}

}  // namespace
