// End to end: net2dfile run as a program, on its own and with bineval running what it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "netlistHarness.h"
#include "programRun.h"

namespace {

namespace fs = std::filesystem;

// The exact first line of the help text and the tail of each usage error below, so a change to the
// program's usage text has to be made here too.
const std::string usageLine =
    "usage: net2dfile [--scan] [-o DIR] [--stimulus all|random:N[:SEED]] NETLIST";

// Runs the program inside dir, so a test can pass bare file names and the messages it expects stay
// free of the scratch path. The default suits the tests that never get as far as a file.
TprogramRun runNet2dfile(const std::vector<std::string>& args, const fs::path& dir = ".") {
  return runProgram({NET2DFILE_PATH, args, dir});
}

// Status 2 is kept for a wrong command line; a netlist or file that fails gives status 1 in the
// tests further down.
TEST(Net2dfileCommand, UsageErrorsGiveOneLineAndStatus2) {
  // The netlists named here need not exist: the complaint expected is about the arguments, so
  // these must be judged before a file is opened.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no netlist"},
      {{"a.blif", "b.blif"}, "more than one netlist"},
      {{"--stimulus", "some", "x"}, "bad stimulus 'some'"},
      {{"--stimulus=random:0", "x"}, "bad stimulus 'random:0'"},
      {{"x", "-o"}, "option -o needs a value"},
      {{"-o", "", "x"}, "empty output directory"},
  };
  for (const auto& [args, message] : cases) {
    TprogramRun run = runNet2dfile(args);
    EXPECT_EQ(run.status, 2) << message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "net2dfile: " + message + "; " + usageLine + "\n");
  }
}

// The answers themselves are the shared frame's; here only that they carry this program's texts.
TEST(Net2dfileCommand, AnswersHelpAndVersion) {
  TprogramRun help = runNet2dfile({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(usageLine + "\n")) << help.out;
  EXPECT_EQ(runNet2dfile({"--version"}).out, "net2dfile " BINEVAL_VERSION "\n");
  // Nobody can read this pipe, so the write fails. Help that could not be delivered has to end
  // with status 1, not pass as success.
  TprogramRun closed = runProgram({NET2DFILE_PATH, {"--help"}, ".", Tstdout::pipeWithoutReader});
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "net2dfile: standard output: Broken pipe\n");
}

// A refusal must come before the first output is opened: results of an earlier run stay as they
// were and no partial set of files appears.
TEST(Net2dfileCommand, RefusesANetlistWithItsPlaceAndWritesNothing) {
  TscratchDir dir;
  dir.write("bad.blif", ".model m\n.outputs y\n.names a y\n1 1\n");
  dir.write("loop.bench", "INPUT(a)\nOUTPUT(y)\ny = AND(a, z)\nz = NOT(y)\n");
  // Names i0 to i24 make 25 inputs, one more than --stimulus all takes.
  std::string wide = ".inputs";
  for (int i = 0; i < 25; ++i) wide.append(" i").append(std::to_string(i));
  dir.write("wide.blif", wide + "\n");
  dir.write("alu16.v", "module alu16(input [15:0] a, output [15:0] y);\nendmodule\n");
  // The same Verilog text under another ending: the hint has to come for this file just as it does
  // for alu16.v.
  dir.write("alu16.net", "module alu16(input [15:0] a, output [15:0] y);\nendmodule\n");
  dir.write("DFile.TXT", "kept");
  const std::string yosysHint =
      "neither BLIF nor .bench; for a Verilog design, have Yosys write BLIF: yosys -p "
      "'synth -flatten -top TOP; write_blif alu16.blif' ";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"alu16.v"}, "alu16.v: " + yosysHint + "alu16.v"},
      {{"alu16.net"}, "alu16.net: " + yosysHint + "alu16.net"},
      {{"bad.blif"}, "bad.blif:3: undefined net 'a': no input or gate drives it"},
      {{"loop.bench"}, "loop.bench:3: combinational loop through net 'y'"},
      {{"--stimulus", "all", "wide.blif"},
       "wide.blif: --stimulus all takes at most 24 inputs, and the netlist has 25; use random:N"},
  };
  for (const auto& [args, message] : cases) {
    TprogramRun run = runNet2dfile(args, dir.path());
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.err, "net2dfile: " + message + "\n");
    // The old content shows that DFile.TXT was not even truncated.
    EXPECT_EQ(dir.read("DFile.TXT"), "kept");
    for (const char* name : {"names.TXT", "ports.TXT", "IFile.TXT"})
      EXPECT_FALSE(fs::exists(dir / name)) << name;
  }
  // The same netlist passes with random vectors, so only the stimulus was refused above. It has no
  // gates, so DFile.TXT is now replaced by an empty file.
  TprogramRun fine = runNet2dfile({"--stimulus=random:3", "wide.blif"}, dir.path());
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(dir.read("DFile.TXT"), "");
}

TEST(Net2dfileCommand, FileFailuresNameTheFileAndTheReason) {
  TscratchDir dir;
  fs::create_directory(dir / "sub");
  dir.write("a.bench", "INPUT(a)\nOUTPUT(b)\nb = NOT(a)\n");
  // The reasons are the system's own error texts. An output directory is not made when its parent
  // is missing, and a plain file given as the directory shows up only when DFile.TXT is opened
  // beneath it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"none.blif"}, "none.blif: No such file or directory"},
      {{"sub"}, "sub: Is a directory"},
      {{"-o", "no/such", "a.bench"}, "no/such: No such file or directory"},
      {{"-o", "a.bench", "a.bench"}, "a.bench/DFile.TXT: Not a directory"},
  };
  for (const auto& [args, message] : cases) {
    TprogramRun run = runNet2dfile(args, dir.path());
    EXPECT_EQ(run.status, 1) << message;
    EXPECT_EQ(run.err, "net2dfile: " + message + "\n");
  }
}

TEST(Net2dfileCommand, WritesItsFilesIntoTheDirectoryItIsGiven) {
  TscratchDir dir;
  dir.write("c.bench", "INPUT(input_a)\nINPUT(b)\nOUTPUT(output)\noutput = NAND(input_a, b)\n");
  // The output goes to the working directory, then to a run directory that does not exist yet,
  // then to the same one again, now with the value joined to -o, a trailing slash and "--" before
  // the netlist. The results must be the same each time.
  for (std::vector<std::string> args : {std::vector<std::string>{"--stimulus", "all", "c.bench"},
                                        {"-o", "run", "--stimulus=all", "c.bench"},
                                        {"-orun/", "--stimulus", "all", "--", "c.bench"}}) {
    TprogramRun run = runNet2dfile(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    fs::path out = args[0].starts_with("-o") ? dir / "run" : dir.path();
    // input_a and output are too long to keep and become A and B, while b stays. The NAND is
    // written as NOT around an AND.
    EXPECT_EQ(readFile(out / "DFile.TXT"), "B=NOT( A AND b )\r\n");
    // Only renamed nets are listed, so b is absent here although ports.TXT has it.
    EXPECT_EQ(readFile(out / "names.TXT"), "A\tinput_a\nB\toutput\n");
    EXPECT_EQ(readFile(out / "ports.TXT"), "A\nb\nB\n");
    // The first input changes fastest: over positions 1 to 4, A runs 0101 and b runs 0011.
    EXPECT_EQ(readFile(out / "IFile.TXT"), "A=0101\r\nb=0011\r\n");
  }
}

TEST(Net2dfileCommand, TakesFlipFlopsOnlyWithScan) {
  TscratchDir dir;
  dir.write("s.bench", "INPUT(a)\nOUTPUT(y)\nq = DFF(y)\ny = NAND(a, q)\n");
  TprogramRun refused = runNet2dfile({"s.bench"}, dir.path());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "net2dfile: s.bench:3: DFF makes the netlist sequential: only combinational netlists "
            "can be read\n");
  TprogramRun run = runNet2dfile({"--scan", "s.bench"}, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;
  // With --scan, the flip-flop's output q is listed after the input a, and its data net y comes
  // last. Both get a made-up name starting with @ although they are short enough to keep their
  // own. y is an output as well, yet is listed once.
  EXPECT_EQ(dir.read("ports.TXT"), "a\n@A\n@B\n");
  EXPECT_EQ(dir.read("names.TXT"), "@A\tq\n@B\ty\n");
}

// ---- The netlist example ----

const fs::path adderExample = fs::path(EXAMPLES_DIR) / "adder4-netlist";

// The example's files are compared byte for byte, so a change in the program's output format or
// naming means making them anew.
TEST(NetlistExample, HoldsWhatNet2dfileMakesOfItsBlif) {
  TscratchDir dir;
  TprogramRun run = runNet2dfile(
      {"--stimulus", "all", "-o", dir.path().string(), (adderExample / "adder4.blif").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"DFile.TXT", "names.TXT", "ports.TXT", "IFile.TXT"})
    EXPECT_EQ(dir.read(name), readFile(adderExample / name)) << name;
}

// Checks the stored files by arithmetic alone, without running a program, so a wrong expected file
// cannot pass just because it matches the evaluator.
TEST(NetlistExample, ItsResultsAreTheSumsOfItsInputs) {
  std::map<std::string, std::string> originals =
      originalsOf(readFile(adderExample / "names.TXT").value());
  std::map<std::string, std::string> signals;  // by original name
  for (const char* file : {"IFile.TXT", "OFile.expected"})
    for (const auto& [name, bits] : signalsOf(readFile(adderExample / file).value()))
      signals[originals.count(name) ? originals[name] : name] = bits;
  // Puts a port's value at position p together from its bits, bit 0 being the lowest. A port of
  // width 1 has no index in its name.
  auto number = [&](const std::string& port, int width, std::size_t p) {
    int value = 0;
    for (int bit = 0; bit < width; ++bit) {
      std::string name = port;
      if (width > 1) name.append("[").append(std::to_string(bit)).append("]");
      value |= (signals.at(name).at(p) == '1') << bit;
    }
    return value;
  };
  // Nine input bits (4 + 4 + 1) give 512 positions.
  ASSERT_EQ(signals.at("cin").size(), 512u);
  for (std::size_t p = 0; p < 512; ++p) {
    // At p = 37, a is 5, b is 2 and cin is 0, so sum is 7 and cout 0. At p = 511 all inputs are
    // ones: 15 + 15 + 1 = 31, which is sum 15 and cout 1.
    EXPECT_EQ(number("sum", 4, p) + 16 * number("cout", 1, p),
              number("a", 4, p) + number("b", 4, p) + number("cin", 1, p))
        << "position " << p + 1;
    // Counted like a testbench's counter: a the low part, then b, then cin.
    EXPECT_EQ(number("a", 4, p) + 16 * number("b", 4, p) + 256 * number("cin", 1, p),
              static_cast<int>(p));
  }
}

// ---- A generated .bench circuit of a few thousand gates, run through bineval ----

struct TbenchGate {
  std::string output;
  TgateKind kind;
  std::vector<std::size_t> inputs;  // signal numbers: inputs first, then gates
};

// Builds a circuit in memory, writes it as text, sends that through both programs, and then
// recomputes each gate from the circuit in memory to compare.
TEST(Net2dfileWithBineval, AGeneratedBenchCircuitComputesWhatItsGatesDo) {
  // Indexed by TgateKind, whose value 0 is never drawn below. The mixed case checks that the
  // reader takes gate words in either.
  static const char* const words[] = {"", "AND", "nand", "Or", "NOR", "XOR", "xnor", "BUFF", "not"};
  std::mt19937 random(29);
  const std::size_t inputs = 64, gates = 4000;
  std::vector<std::string> names;  // numbered like the classic circuits, some renamed
  // For example, n = 3 gives long_net_3, which must be renamed, and n = 4 gives 5, which can stay.
  for (std::size_t n = 0; n < inputs + gates; ++n)
    names.push_back(n % 7 == 3 ? std::string("long_net_").append(std::to_string(n))
                               : std::to_string(n + 1));
  std::vector<TbenchGate> circuit;
  for (std::size_t g = 0; g < gates; ++g) {
    TbenchGate gate{names[inputs + g], static_cast<TgateKind>(1 + random() % 8), {}};
    bool single = gate.kind == TgateKind::bufGate || gate.kind == TgateKind::notGate;
    std::size_t fanIn = single ? 1 : 1 + random() % 5;
    // Mostly near inputs, as synthesis leaves them, some from anywhere before.
    for (std::size_t i = 0; i < fanIn; ++i) {
      // A gate draws only from signals numbered below its own, so no loop can arise. Three draws
      // in four fall on the last 50: for the first gate, with 64 before it, these are 14 to 63.
      // One signal may be drawn twice.
      std::size_t before = inputs + g;
      gate.inputs.push_back(random() % 4 ? before - 1 - random() % std::min<std::size_t>(before, 50)
                                         : random() % before);
    }
    circuit.push_back(gate);
  }
  std::string text = "# generated\n";
  for (std::size_t i = 0; i < inputs; ++i) text += "INPUT(" + names[i] + ")\n";
  for (std::size_t g = gates - 10; g < gates; ++g) text += "OUTPUT(" + circuit[g].output + ")\n";
  // Only the text is shuffled, so the reader meets nets before their definitions. The circuit
  // itself keeps its order, which the evaluation below relies on, and no longer grows, so the
  // pointers stay valid.
  std::vector<const TbenchGate*> shuffled;
  for (const TbenchGate& gate : circuit) shuffled.push_back(&gate);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  for (const TbenchGate* gate : shuffled) {
    text += gate->output + " = " + words[static_cast<int>(gate->kind)] + "(";
    for (std::size_t i = 0; i < gate->inputs.size(); ++i)
      text.append(i ? ", " : "").append(names[gate->inputs[i]]);
    text += ")\n";
  }

  TscratchDir dir;
  dir.write("circuit.bench", text);
  TprogramRun convert = runNet2dfile({"--stimulus", "random:300:5", "circuit.bench"}, dir.path());
  ASSERT_EQ(convert.status, 0) << convert.err;
  TprogramRun run = runProgram({BINEVAL_PATH, {}, dir.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "") << "a definition reads a name that nothing defines";

  std::map<std::string, std::string> originals = originalsOf(dir.read("names.TXT").value());
  std::map<std::string, std::string> signals;  // by original name
  for (const char* file : {"IFile.TXT", "OFile.TXT"})
    for (const auto& [name, bits] : signalsOf(dir.read(file).value()))
      signals[originals.count(name) ? originals[name] : name] = bits;
  // All 4064 nets must come back, also those no output depends on. Two nets given one name would
  // make the count fall short.
  ASSERT_EQ(signals.size(), inputs + gates);
  for (std::size_t p = 0; p < 300; ++p) {
    // Grows in the order of the signal numbers, so a gate's inputs are already there when its turn
    // comes.
    std::vector<bool> values;
    for (std::size_t i = 0; i < inputs; ++i) values.push_back(signals.at(names[i]).at(p) == '1');
    for (const TbenchGate& gate : circuit) {
      std::vector<bool> in;
      for (std::size_t input : gate.inputs) in.push_back(values[input]);
      values.push_back(benchGateValue(gate.kind, in));
      // Stops at the first difference, since thousands more could follow from it.
      ASSERT_EQ(signals.at(gate.output).at(p) == '1', values.back())
          << gate.output << " at position " << p + 1;
    }
  }
}

}  // namespace
