// The built vcd2bin: what it writes, its note on x and z, and how usage errors, unreadable dumps
// and failing files end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programRun.h"
#include "vcdDumps.h"

namespace {

// Works in `dir`, so the tests can give bare file names and expect them unchanged in the messages.
// The initializer fills the first four fields of Tlaunch by position; the others keep their
// defaults, which set no resource limits.
TprogramRun runVcd2bin(const std::vector<std::string>& args, const TscratchDir& dir,
                       Tstdout out = Tstdout::captured) {
  return runProgram({VCD2BIN_PATH, args, dir.path(), out});
}

TEST(Vcd2binCommand, WritesSignalLinesEndingInCrLfAndCountsXAndZOnce) {
  TscratchDir dir;
  dir.write("sim.vcd", icarusDump);
  // The list sets the order of the output lines, and F is found through names.TXT, which ties it
  // to sum[0].
  dir.write("only.TXT", "cin\nF\n");
  dir.write("names.TXT", "F\tsum[0]\n");
  // Samples fall at 5, 15 and 25 ns, hence three bits a signal. One option joins its value with =
  // and the others take it as the next word, so both forms are run.
  TprogramRun run = runVcd2bin({"--scope", "tb.dut", "--names", "names.TXT", "--only", "only.TXT",
                                "--period=10ns", "--offset", "5ns", "-o", "IFile.TXT", "sim.vcd"},
                               dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.read("IFile.TXT"), "cin=001\r\nF=010\r\n");
  EXPECT_EQ(run.err, "vcd2bin: sim.vcd: 1 x or z value read as 0\n");  // of sum[0], at 20 ns

  dir.write("only.TXT", "a[0]\nsum[1]\n");
  // Without -o the lines go to standard output, and without --period the positions are the time
  // stamps. The two unknown bits, both at 20 ns, are the z in a[0] and the x in sum[1].
  run = runVcd2bin({"--scope=tb.dut", "--only=only.TXT", "sim.vcd"}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "a[0]=010\r\nsum[1]=000\r\n");
  EXPECT_EQ(run.err, "vcd2bin: sim.vcd: 2 x or z values read as 0\n");
}

TEST(Vcd2binCommand, UsageErrorsGiveOneLineAndStatus2) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no dump"},
      {{"a.vcd", "b.vcd"}, "more than one dump"},
      {{"--offset", "3", "a.vcd"}, "--offset needs --period"},
      {{"--bogus", "a.vcd"}, "unknown option '--bogus'"},
      {{"a.vcd", "--period"}, "option --period needs a value"},
  };
  TscratchDir dir;
  // No a.vcd or b.vcd exists here, so status 2 also shows that the arguments are judged before a
  // dump is opened.
  for (const auto& [args, message] : cases) {
    TprogramRun run = runVcd2bin(args, dir);
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.err, "vcd2bin: " + message +
                           "; usage: vcd2bin [--scope PATH] [--names NAMES] [--only LIST] "
                           "[--period T [--offset O]] [-o OUT.TXT] FILE.vcd\n");
  }
}

TEST(Vcd2binCommand, BadDumpsAndFilesNameTheFileAndStatus1WithoutOutput) {
  TscratchDir dir;
  dir.write("cut.vcd", icarusDump.substr(0, icarusDump.find("$enddefinitions")));
  dir.write("sim.vcd", icarusDump);
  dir.write("unknown.vcd", "$var wire 1 ! a $end\n$enddefinitions $end\n#0\n1\"\n");
  dir.write("only.TXT", "nothere\n");
  dir.write("names.TXT", "F sum\n");
  struct Tcase {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Tcase> cases = {
      {{"cut.vcd"}, "cut.vcd:20: the dump ends before $enddefinitions"},
      {{"unknown.vcd"}, "unknown.vcd:4: unknown identifier code '\"'"},
      {{"--scope", "top", "sim.vcd"}, "sim.vcd: the dump has no scope 'top'"},
      {{"--only", "only.TXT", "sim.vcd"}, "sim.vcd: the dump has no signal 'nothere'"},
      {{"--period", "3fs", "sim.vcd"},
       "sim.vcd: --period: '3fs' is no whole number of the dump's units"},
      {{"--names", "names.TXT", "sim.vcd"},
       "names.TXT:1: no tab between the short and the original name"},
      {{"none.vcd"}, "none.vcd: No such file or directory"},
      {{"."}, ".: Is a directory"},
  };
  for (const Tcase& test : cases) {
    std::vector<std::string> args = test.args;
    // Every case names an output file, so that the last check can tell that a failed run leaves
    // none behind.
    args.insert(args.begin(), {"-o", "out.TXT"});
    TprogramRun run = runVcd2bin(args, dir);
    EXPECT_EQ(run.status, 1) << test.message;
    EXPECT_EQ(run.err, "vcd2bin: " + test.message + "\n");
    EXPECT_FALSE(dir.read("out.TXT")) << test.message;
  }
  TprogramRun full = runVcd2bin({"sim.vcd"}, dir, Tstdout::devFull);
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "vcd2bin: standard output: No space left on device\n");
  // Status 1 with a message shows that the program outlives the write to a broken pipe; if SIGPIPE
  // ended it, runProgram would give 128 + 13 = 141.
  TprogramRun closed = runVcd2bin({"sim.vcd"}, dir, Tstdout::pipeWithoutReader);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "vcd2bin: standard output: Broken pipe\n");
}

}  // namespace
