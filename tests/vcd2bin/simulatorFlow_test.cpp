// The way from a testbench's dump to bincmp with the real tools: Icarus Verilog simulates a design
// and dumps a VCD, vcd2bin turns its inputs into IFile.TXT and its outputs into the expected
// results, Yosys and net2dfile turn the design into definitions, bineval runs them, and bincmp
// must find no difference, then find, name and place one seeded into a copy. A missing tool fails
// the test with the Debian package that brings it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "programRun.h"

namespace {

namespace fs = std::filesystem;

std::string toolPath(const std::string& name, const std::string& package) {
  std::optional<std::string> path = findOnPath(name);
  if (!path) ADD_FAILURE() << name << " is missing: install the Debian package " << package;
  return path.value_or("");
}

TprogramRun runIn(const TscratchDir& dir, const std::string& program,
                  const std::vector<std::string>& args) {
  return runProgram({program, args, dir.path()});
}

struct Tdesign {
  fs::path source, testbench;
  std::string dump;  // the file the testbench dumps to
  std::string top, scope, period, offset;
  std::string inputs, outputs;  // --only lists by original name
};

// Simulates, converts, runs and compares in `dir`; leaves expected.TXT and OFile.TXT there.
void runTheWholeWay(const Tdesign& design, const TscratchDir& dir) {
  const std::string yosys = toolPath("yosys", "yosys"), iverilog = toolPath("iverilog", "iverilog"),
                    vvp = toolPath("vvp", "iverilog");
  ASSERT_FALSE(yosys.empty() || iverilog.empty() || vvp.empty());
  dir.write("inputs.TXT", design.inputs);
  dir.write("outputs.TXT", design.outputs);

  TprogramRun compile =
      runIn(dir, iverilog, {"-o", "sim", design.testbench.string(), design.source.string()});
  ASSERT_EQ(compile.status, 0) << compile.err;
  TprogramRun simulation = runIn(dir, vvp, {"-n", "sim"});
  ASSERT_EQ(simulation.status, 0) << simulation.err;
  TprogramRun synthesis =
      runIn(dir, yosys,
            {"-q", "-p", "synth -flatten -top " + design.top + "; write_blif design.blif",
             design.source.string()});
  ASSERT_EQ(synthesis.status, 0) << synthesis.err;
  TprogramRun convert = runIn(dir, NET2DFILE_PATH, {"design.blif"});
  ASSERT_EQ(convert.status, 0) << convert.err;

  for (const auto& [list, file] :
       {std::pair{"inputs.TXT", "IFile.TXT"}, {"outputs.TXT", "expected.TXT"}}) {
    TprogramRun take =
        runIn(dir, VCD2BIN_PATH,
              {"--scope", design.scope, "--names", "names.TXT", "--only", list, "--period",
               design.period, "--offset", design.offset, "-o", file, design.dump});
    ASSERT_EQ(take.status, 0) << take.err;
    EXPECT_EQ(take.err, "");
  }
  TprogramRun run = runIn(dir, BINEVAL_PATH, {});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  TprogramRun same =
      runIn(dir, BINCMP_PATH,
            {"--names", "names.TXT", "--only", "outputs.TXT", "expected.TXT", "OFile.TXT"});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "");
}

// Copies expected.TXT to seeded.TXT with the bit of `signal` (a short name) at `position` (from
// 1) flipped, and gives the bit as it was.
char seedDifference(const TscratchDir& dir, const std::string& signal, std::size_t position) {
  std::string text = dir.read("expected.TXT").value();
  std::size_t line = text.find("\n" + signal + "=");
  line = text.starts_with(signal + "=") ? 0 : line + 1;
  char& bit = text.at(line + signal.size() + position);
  const char was = bit;
  bit = bit == '0' ? '1' : '0';
  dir.write("seeded.TXT", text);
  return was;
}

// The short name that names.TXT gives `original`.
std::string shortName(const TscratchDir& dir, const std::string& original) {
  std::string names = dir.read("names.TXT").value();
  std::size_t at = names.find("\t" + original + "\n");
  if (at == std::string::npos) return original;
  std::size_t start = names.rfind('\n', at);
  return names.substr(start == std::string::npos ? 0 : start + 1,
                      at - (start == std::string::npos ? 0 : start + 1));
}

TEST(SimulatorFlow, ADumpedTestbenchAgreesWithBinevalAndASeededDifferenceIsFound) {
  const fs::path designs = fs::path(DESIGNS_DIR);
  std::string inputs, outputs;
  for (int i = 0; i < 8; ++i) inputs += "bin[" + std::to_string(i) + "]\n";
  for (int i = 0; i < 4; ++i) inputs += "sel[" + std::to_string(i) + "]\n";
  for (int i = 0; i < 8; ++i) outputs += "gray[" + std::to_string(i) + "]\n";
  for (int i = 0; i < 4; ++i) outputs += "masked[" + std::to_string(i) + "]\n";
  outputs += "parity\n";
  TscratchDir dir;
  runTheWholeWay({designs / "codes8.v", designs / "codes8_tb.v", "sim.vcd", "codes8", "tb.dut",
                  "10ns", "5ns", inputs, outputs},
                 dir);
  if (testing::Test::HasFatalFailure()) return;
  std::string ifile = dir.read("IFile.TXT").value();
  EXPECT_EQ(ifile.find("bin[0]="), std::string::npos)
      << "bin[0] has 6 bytes, so it must stand under its short name";
  EXPECT_EQ(ifile.substr(ifile.find('=') + 1, 301).find('\r'), 300u) << "300 samples a signal";

  const char was = seedDifference(dir, shortName(dir, "gray[5]"), 123);
  TprogramRun seeded = runIn(dir, BINCMP_PATH, {"--names", "names.TXT", "seeded.TXT", "OFile.TXT"});
  EXPECT_EQ(seeded.status, 1);
  EXPECT_EQ(seeded.out,
            std::string("bincmp: first difference: 'gray[5]' at position 123: expected ") +
                (was == '0' ? "1" : "0") + ", actual " + was +
                "\nbincmp: 1 of 13 signals differ, at 1 of 300 positions\n");
}

TEST(SimulatorFlow, TheNetlistExampleTakesTheWayTheReadmeGives) {
  const fs::path example = fs::path(EXAMPLES_DIR) / "adder4-netlist";
  TscratchDir dir;
  runTheWholeWay({example / "adder4.v", example / "adder4_tb.v", "adder4.vcd", "adder4",
                  "adder4_tb.dut", "10ns", "5ns", readFile(example / "inputs.TXT").value(),
                  readFile(example / "outputs.TXT").value()},
                 dir);
  if (testing::Test::HasFatalFailure()) return;
  std::string expected = dir.read("expected.TXT").value();
  EXPECT_EQ(expected.substr(expected.find('=') + 1).find('\r'), 512u) << "512 samples a signal";
}

}  // namespace
