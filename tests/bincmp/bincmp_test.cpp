// The built bincmp: its report and status on agreeing and differing files, and status 2 for
// usage and file errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programRun.h"

namespace {

// Hands the scratch directory to the run, so the tests can name their files without a path and the
// messages they expect hold bare names.
TprogramRun runBincmp(const std::vector<std::string>& args, const TscratchDir& dir,
                      Tstdout out = Tstdout::captured) {
  return runProgram({BINCMP_PATH, args, dir.path(), out});
}

class BincmpCommand : public testing::Test {
 protected:
  void SetUp() override {
    // Three signals of four positions each: the totals "of 3 signals" and "of 4 positions" in the
    // reports below come from here.
    dir.write("expected.TXT", "a[0]=0101\r\nF=0011\r\ncout=0001\r\n");
    dir.write("names.TXT", "F\tsum[0]\n");
  }
  TscratchDir dir;
};

TEST_F(BincmpCommand, AgreeingFilesEndWithStatus0AndNothingPrinted) {
  // The lines stand in another order and X has no counterpart in EXPECTED; neither counts as a
  // difference.
  dir.write("actual.TXT", "cout=0001\r\nF=0011\r\nX=1\r\na[0]=0101\r\n");
  TprogramRun run = runBincmp({"expected.TXT", "actual.TXT"}, dir);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
}

TEST_F(BincmpCommand, ADifferenceIsNamedAndPlacedUnderTheOriginalName) {
  // F differs at its second character, so positions count from 1. The missing cout counts among
  // the 2 differing signals, but its 1 at position 4 does not count as a differing position, which
  // leaves 1 of 4.
  dir.write("actual.TXT", "a[0]=0101\r\nF=0111\r\n");
  TprogramRun run = runBincmp({"--names", "names.TXT", "expected.TXT", "actual.TXT"}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "bincmp: actual.TXT has no signal 'cout'\n"
            "bincmp: first difference: 'sum[0]' at position 2: expected 0, actual 1\n"
            "bincmp: 2 of 3 signals differ, at 1 of 4 positions\n");
  // The list leaves cout out, so its absence goes unreported and the total falls to 2 signals;
  // without --names, F keeps its short name.
  dir.write("only.TXT", "a[0]\nF\n");
  run = runBincmp({"--only", "only.TXT", "expected.TXT", "actual.TXT"}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "bincmp: first difference: 'F' at position 2: expected 0, actual 1\n"
            "bincmp: 1 of 2 signals differ, at 1 of 4 positions\n");
}

TEST_F(BincmpCommand, UsageAndFileErrorsEndWithStatus2) {
  dir.write("only.TXT", "cin\n");
  dir.write("sum.TXT", "sum[0]\n");
  const std::string usage = "; usage: bincmp [--names NAMES] [--only LIST] EXPECTED ACTUAL";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"expected.TXT"}, "give EXPECTED and ACTUAL" + usage},
      {{"--bogus", "expected.TXT", "expected.TXT"}, "unknown option '--bogus'" + usage},
      {{"expected.TXT", "none.TXT"}, "none.TXT: No such file or directory"},
      {{"expected.TXT", "."}, ".: Is a directory"},
      {{"--only", "only.TXT", "expected.TXT", "expected.TXT"},
       "expected.TXT: no signal 'cin', which only.TXT lists"},
      {{"--only", "sum.TXT", "expected.TXT", "expected.TXT"},
       "expected.TXT: no signal 'sum[0]', which sum.TXT lists"},  // an original, without --names
  };
  for (const auto& [args, message] : cases) {
    TprogramRun run = runBincmp(args, dir);
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.err, "bincmp: " + message + "\n");
  }
  // The files must differ here: agreeing files print nothing, so a full output device would go
  // unnoticed. The failed write wins over status 1.
  dir.write("actual.TXT", "a[0]=1\r\n");
  TprogramRun full = runBincmp({"expected.TXT", "actual.TXT"}, dir, Tstdout::devFull);
  EXPECT_EQ(full.status, 2);
}

}  // namespace
