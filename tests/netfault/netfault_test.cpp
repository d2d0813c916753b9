// End to end: netfault run as a program, its summary, its report and its refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programRun.h"

namespace {

// Compared in full at the end of each usage error and at the start of the --help output, so a
// change to the program's options has to be made here as well.
const std::string usageLine =
    "usage: netfault [--scan] [--stimulus all|random:N[:SEED]|FILE] [--collapsed] [-o REPORT] "
    "NETLIST";

TprogramRun runNetfault(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  return runProgram({NETFAULT_PATH, args, dir});
}

// y = NOT((a AND b) OR c), with the AND's output d an output too.
const std::string netlist =
    "INPUT(a)\nINPUT(b)\nINPUT(c)\nOUTPUT(y)\nOUTPUT(d)\n"
    "d = AND(a, b)\ne = OR(d, c)\ny = NOT(e)\n";

// None of the netlists named here is created, so a complaint about a missing file would mean that
// the program opened its input before it had checked its arguments. Status 2 marks a usage error;
// a file that cannot be read or written gives 1, as tested further down.
TEST(NetfaultCommand, UsageErrorsGiveOneLineAndStatus2) {
  TscratchDir dir;
  // A missing value and an empty one are told apart: -o as the last argument needs a value, while
  // -o followed by an empty string has an empty report name.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no netlist"},
      {{"a.bench", "b.bench"}, "more than one netlist"},
      {{"--bogus", "x"}, "unknown option '--bogus'"},
      {{"--stimulus=random:0", "x"}, "bad stimulus 'random:0'"},
      {{"--stimulus", "random:x", "x"}, "bad stimulus 'random:x'"},
      {{"--stimulus=", "x"}, "empty stimulus file name"},
      {{"x", "-o"}, "option -o needs a value"},
      {{"-o", "", "x"}, "empty report name"},
  };
  for (const auto& [args, message] : cases) {
    TprogramRun run = runNetfault(args, dir.path());
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "netfault: " + message + "; " + usageLine + "\n");
  }
  TprogramRun help = runNetfault({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  // Only the start is compared, so the help text may go on after the usage line.
  EXPECT_TRUE(help.out.starts_with(usageLine + "\n")) << help.out;
  EXPECT_EQ(runNetfault({"--version"}, dir.path()).out, "netfault " BINEVAL_VERSION "\n");
}

// Three inputs give 2^3 = 8 positions. The eight sites a, b, c, d, d>e.1, d>OUTPUT, e and y, with
// two stuck values each, give 16 faults. For example, y stuck at 1 is first seen at position 4: k
// = 3 sets a = b = 1 and c = 0, the first vector that puts y at 0.
TEST(NetfaultCommand, PrintsTheSummaryAndWritesTheReport) {
  TscratchDir dir;
  dir.write("n.bench", netlist);
  TprogramRun run = runNetfault({"-o", "all.tsv", "n.bench"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "8 positions\n"
            "               faults   detected undetected  coverage\n"
            "all                16         16          0   100.00%\n"
            "collapsed          10         10          0   100.00%\n");
  // Position k + 1 holds k = a + 2b + 4c, as a testbench's counter over a, b, c.
  EXPECT_EQ(dir.read("all.tsv"),
            "a\tsa0\t4\na\tsa1\t3\nb\tsa0\t4\nb\tsa1\t2\nc\tsa0\t5\nc\tsa1\t1\n"
            "d\tsa0\t4\nd\tsa1\t1\nd>e.1\tsa0\t4\nd>e.1\tsa1\t1\n"
            "d>OUTPUT\tsa0\t4\nd>OUTPUT\tsa1\t1\n"
            "e\tsa0\t4\ne\tsa1\t1\ny\tsa0\t1\ny\tsa1\t4\n");
  // Six faults drop out because an equivalent one nearer the output stands for them: a and b stuck
  // at 0 act as d stuck at 0, e stuck at 0 as y stuck at 1, and c, d>e.1 and e stuck at 1 as y
  // stuck at 0. Equivalent faults share their first position, so the kept rows equal those of the
  // full report.
  ASSERT_EQ(runNetfault({"--collapsed", "--output=kept.tsv", "n.bench"}, dir.path()).status, 0);
  EXPECT_EQ(dir.read("kept.tsv"),
            "a\tsa1\t3\nb\tsa1\t2\nc\tsa0\t5\nd\tsa0\t4\nd\tsa1\t1\nd>e.1\tsa0\t4\n"
            "d>OUTPUT\tsa0\t4\nd>OUTPUT\tsa1\t1\ny\tsa0\t1\ny\tsa1\t4\n");

  // Three random vectors leave faults undetected, shown as "-".
  run = runNetfault({"--stimulus", "random:3:7", "-o", "r.tsv", "n.bench"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("3 positions\n")) << run.out;
  // This rests on the vectors that seed 7 gives: three well-chosen ones, abc = 110, 010 and 101,
  // would detect all 16 faults.
  EXPECT_NE(dir.read("r.tsv")->find("\t-\n"), std::string::npos);
}

TEST(NetfaultCommand, TakesASignalFileByTheInputsOriginalNames) {
  TscratchDir dir;
  // In the scan view the flip-flop's output q[0] is an input too; the file's extra line counts
  // for nothing, and a later line of one name replaces the earlier.
  dir.write("s.bench", "INPUT(in[1])\nOUTPUT(y)\nq[0] = DFF(y)\ny = XOR(in[1], q[0])\n");
  dir.write("s.txt", "q[0]=0101\r\nin[1]=1111\r\nother=1\r\nin[1]=0011\r\n");
  TprogramRun run =
      runNetfault({"--scan", "--stimulus", "s.txt", "-o", "r.tsv", "s.bench"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("4 positions\n")) << run.out;
  // The leftmost character of a signal is position 1. With in[1]=0011 and q[0]=0101, y is 0110, so
  // y stuck at 0 shows first at position 2 and in[1] stuck at 0 at position 3. Had the earlier
  // in[1]=1111 been kept, the latter would show at position 1.
  EXPECT_EQ(dir.read("r.tsv"),
            "in[1]\tsa0\t3\nin[1]\tsa1\t1\nq[0]\tsa0\t2\nq[0]\tsa1\t1\n"
            "y\tsa0\t2\ny\tsa1\t1\ny>OUTPUT\tsa0\t2\ny>OUTPUT\tsa1\t1\n"
            "y>q[0].1\tsa0\t2\ny>q[0].1\tsa1\t1\n");
}

TEST(NetfaultCommand, RefusesWithThePlaceAndStatus1) {
  TscratchDir dir;
  dir.write("n.bench", netlist);
  dir.write("seq.bench", "INPUT(a)\nOUTPUT(y)\nq = DFF(y)\ny = AND(a, q)\n");
  dir.write("loop.bench", "INPUT(a)\nOUTPUT(y)\ny = AND(a, z)\nz = NOT(y)\n");
  // 25 inputs are one more than the limit, so this pins the boundary itself.
  std::string wide;
  for (int i = 0; i < 25; ++i) wide.append("INPUT(i").append(std::to_string(i)).append(")\n");
  dir.write("wide.bench", wide);
  dir.write("short.txt", "a=01\r\n");
  // Faults tied to a statement carry the file name and line, the others the file name alone.
  // short.txt lacks both b and c, and the first missing input in netlist order is the one named.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"none.bench"}, "none.bench: No such file or directory"},
      {{"seq.bench"},
       "seq.bench:3: DFF makes the netlist sequential: only combinational netlists can be read"},
      {{"loop.bench"}, "loop.bench:3: combinational loop through net 'y'"},
      {{"wide.bench"},
       "wide.bench: --stimulus all takes at most 24 inputs, and the netlist has 25; use random:N"},
      {{"--stimulus", "short.txt", "n.bench"}, "short.txt: no signal for input 'b'"},
      {{"--stimulus", "absent.txt", "n.bench"}, "absent.txt: No such file or directory"},
      {{"-o", "no/such", "n.bench"}, "no/such: No such file or directory"},
  };
  for (const auto& [args, message] : cases) {
    TprogramRun run = runNetfault(args, dir.path());
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.err, "netfault: " + message + "\n");
  }
}

}  // namespace
