// Faults that fuzzing and the hostile inputs found, each kept as the smallest job that showed it.
#include <gtest/gtest.h>

#include <string>

#include "engineHarness.h"

namespace {

// A record with no bits read in a block past the first: its words were addressed from a null
// pointer (caught by the undefined-behaviour sanitizer). Blocks span at most 128 words, so the
// job needs more than 128 * 64 positions.
TEST(Regressions, EmptyRecordInALaterBlock) {
  const std::size_t length = 128 * 64 + 1;
  std::string ifile = "A=" + std::string(length, '1') + "\r\nB=\r\n";
  std::string dfile = "X=A AND B\r\nY=B\r\nZ=A OR NOT( B )\r\n";
  TjobOutput fast = runFast(ifile, dfile);
  EXPECT_EQ(fast.ofile, "Z=" + std::string(length, '1') + "\r\nY=" + std::string(length, '0') +
                            "\r\nX=" + std::string(length, '0') + "\r\n");
  EXPECT_EQ(fast, runReference(ifile, dfile));
}

}  // namespace
