// With real tools: Yosys synthesizes small Verilog designs into BLIF, net2dfile and bineval
// evaluate the netlists on random vectors, and Icarus Verilog simulates the original Verilog on the
// same vectors. A missing tool fails the test with the Debian package that brings it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netlistHarness.h"
#include "programRun.h"

namespace {

namespace fs = std::filesystem;

struct Tport {
  std::string name;
  int width;
};

struct Tdesign {
  std::string top;  // the module, in NETLISTS_DIR/top.v
  // The order counts: the vectors and the testbench both join the ports in this order, first port
  // in the highest bits.
  std::vector<Tport> inputs, outputs;
};

struct Tflow {
  // Points into designsDir, which lasts as long as the program.
  const Tdesign* design;
  std::string synthesis;  // what follows "synth -flatten -top TOP"
};

// GoogleTest finds this by its name and prints a failing parameter as the Yosys command instead of
// as raw bytes.
void PrintTo(const Tflow& flow, std::ostream* out) {
  *out << "synth -flatten -top " << flow.design->top << flow.synthesis;
}

// Names and widths have to match the Verilog modules, because the testbench connects the ports by
// these names and the lookup of bits goes by these widths.
const std::vector<Tdesign> designsDir = {
    {"adder8", {{"a", 8}, {"b", 8}, {"cin", 1}}, {{"sum", 8}, {"cout", 1}}},
    {"mult8", {{"a", 8}, {"b", 8}}, {{"p", 16}}},
    {"alu8", {{"op", 3}, {"a", 8}, {"b", 8}}, {{"y", 8}, {"zero", 1}}},
};
// Sets the length of the stimulus, of the testbench's memory and of the final comparison, which
// have to agree.
constexpr std::size_t vectorCount = 500;

// Yosys names the bits of a vector port name[0], name[1], ...
std::string bitName(const Tport& port, int bit) {
  if (port.width == 1) return port.name;
  std::string name = port.name;
  name.append("[").append(std::to_string(bit)).append("]");
  return name;
}

// Records a failure without ending the test, so that one run reports each missing tool. The empty
// path returned tells the caller to stop.
std::string toolPath(const std::string& name, const std::string& package) {
  std::optional<std::string> path = findOnPath(name);
  if (!path) ADD_FAILURE() << name << " is missing: install the Debian package " << package;
  return path.value_or("");
}

// Reads every vector from vectors.mem, sets the inputs, and prints the outputs in binary.
std::string testbench(const Tdesign& design) {
  int width = 0;
  std::string text = "module tb;\n", inputs, outputs, connections;
  for (const std::vector<Tport>* ports : {&design.inputs, &design.outputs}) {
    for (const Tport& port : *ports) {
      bool input = ports == &design.inputs;
      // Inputs are regs because the initial block assigns them; outputs are wires driven by the
      // design.
      text += std::string(input ? "  reg" : "  wire") + " [" + std::to_string(port.width - 1) +
              ":0] " + port.name + ";\n";
      std::string& list = input ? inputs : outputs;
      list += (list.empty() ? "" : ", ") + port.name;
      connections += (connections.empty() ? "." : ", .") + port.name + "(" + port.name + ")";
      if (input) width += port.width;
    }
  }
  // One memory word holds all inputs of a vector: for alu8 that is 3 + 8 + 8 = 19 bits, declared
  // as [18:0].
  text += "  reg [" + std::to_string(width - 1) +
          ":0] vectors [0:" + std::to_string(vectorCount - 1) + "];\n  integer i;\n";
  text += "  " + design.top + " dut(" + connections + ");\n";
  text += "  initial begin\n    $readmemb(\"vectors.mem\", vectors);\n";
  text += "    for (i = 0; i < " + std::to_string(vectorCount) + "; i = i + 1) begin\n";
  // The assignment splits the word from the top, so the first input takes the highest bits, just
  // as portBits writes them.
  text += "      {" + inputs + "} = vectors[i];\n";
  // The delay of one time unit lets the logic settle before the outputs are printed, one line for
  // each vector.
  text +=
      "      #1 $display(\"%b\", {" + outputs + "});\n    end\n    $finish;\n  end\nendmodule\n";
  return text;
}

class ToolFlows : public testing::TestWithParam<Tflow> {};

// The same Verilog source takes two ways, through synthesis, conversion and bineval, and straight
// into the simulator. The first way must run first, since the simulator's vectors are taken from
// its IFile.TXT.
TEST_P(ToolFlows, BinevalAgreesWithTheSimulatorOnRandomVectors) {
  const Tdesign& design = *GetParam().design;
  const std::string yosys = toolPath("yosys", "yosys"), iverilog = toolPath("iverilog", "iverilog"),
                    vvp = toolPath("vvp", "iverilog");
  ASSERT_FALSE(yosys.empty() || iverilog.empty() || vvp.empty());
  const std::string source = (fs::path(NETLISTS_DIR) / (design.top + ".v")).string();
  TscratchDir dir;

  TprogramRun synthesis = runProgram(
      {yosys,
       {"-q", "-p",
        "synth -flatten -top " + design.top + GetParam().synthesis + "; write_blif design.blif",
        source},
       dir.path()});
  ASSERT_EQ(synthesis.status, 0) << synthesis.out << synthesis.err;
  TprogramRun convert =
      runProgram({NET2DFILE_PATH,
                  {"--stimulus", "random:" + std::to_string(vectorCount) + ":3", "design.blif"},
                  dir.path()});
  ASSERT_EQ(convert.status, 0) << convert.err;
  TprogramRun run = runProgram({BINEVAL_PATH, {}, dir.path()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  std::map<std::string, std::string> originals = originalsOf(dir.read("names.TXT").value());
  std::map<std::string, std::string> signals;  // by original name
  for (const char* file : {"IFile.TXT", "OFile.TXT"})
    for (const auto& [name, bits] : signalsOf(dir.read(file).value()))
      signals[originals.count(name) ? originals[name] : name] = bits;
  // The ports' bits from position p, most significant first, as Verilog writes them.
  auto portBits = [&](const std::vector<Tport>& ports, std::size_t p) {
    // For the inputs of adder8 this gives 17 characters: a[7] down to a[0], b[7] down to b[0],
    // then cin.
    std::string bits;
    for (const Tport& port : ports)
      for (int bit = port.width - 1; bit >= 0; --bit) bits += signals.at(bitName(port, bit)).at(p);
    return bits;
  };

  std::string vectors;
  for (std::size_t p = 0; p < vectorCount; ++p) vectors += portBits(design.inputs, p) + "\n";
  dir.write("vectors.mem", vectors);
  dir.write("tb.v", testbench(design));
  TprogramRun compile = runProgram({iverilog, {"-o", "sim", "tb.v", source}, dir.path()});
  ASSERT_EQ(compile.status, 0) << compile.out << compile.err;
  // With -n, vvp ends where it would otherwise wait for commands at a prompt.
  TprogramRun simulation = runProgram({vvp, {"-n", "sim"}, dir.path()});
  ASSERT_EQ(simulation.status, 0) << simulation.err;

  std::istringstream lines(simulation.out);
  std::string line;
  for (std::size_t p = 0; p < vectorCount; ++p) {
    // A simulation that ends early with status 0 is caught here by its missing line.
    ASSERT_TRUE(std::getline(lines, line)) << "the simulation stopped at vector " << p + 1;
    // Compared as text, so an x or z from the simulator counts as a difference too.
    ASSERT_EQ(portBits(design.outputs, p), line)
        << "vector " << p + 1 << ": inputs " << portBits(design.inputs, p);
  }
}

// Pairs each design with both kinds of synthesis, six flows in all.
std::vector<Tflow> flows() {
  std::vector<Tflow> all;
  for (const Tdesign& design : designsDir) {
    all.push_back({&design, ""});         // gates: two-input covers
    all.push_back({&design, " -lut 4"});  // four-input covers with don't-cares
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Designs, ToolFlows, testing::ValuesIn(flows()),
                         [](const testing::TestParamInfo<Tflow>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and the synthesis options contain spaces and a dash. The
                           // results are names such as adder8_gates and adder8_luts.
                           return info.param.design->top +
                                  (info.param.synthesis.empty() ? "_gates" : "_luts");
                         });

}  // namespace
