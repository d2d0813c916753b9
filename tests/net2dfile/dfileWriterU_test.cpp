/*
 * Checks the conversion of netlists, given as BLIF or bench text, into definitions, a table of
 * renamed nets, a port list and input stimulus. The first tests compare these texts exactly on
 * small netlists. The later ones run the converted files through the engine and compare the
 * results with values computed here directly from the gates. For the random check, randomNetlist
 * builds a model, asText writes it out in shuffled order for the converter, and truthTables
 * evaluates the same model. One random generator is passed through these steps, so an added or
 * moved draw changes all netlists after it.
 */
#include "dfileWriterU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engineHarness.h"
#include "netlistHarness.h"

namespace {

// The rows 1- and 01 become a OR NOT( a ) AND b, while a row with output 0 lists where the gate is
// false and so turns into a NOT around the product. The constants are built over the first input,
// a. Only sum[1], six bytes long, needs a new name; it alone enters the name table, and the port
// list uses its new name A.
TEST(Conversion, WritesDefinitionsNamesAndPorts) {
  const std::string blif =
      ".model m\n"
      ".inputs a b c[0]\n"
      ".outputs y sum[1] one\n"
      ".names a b t\n1- 1\n01 1\n"
      ".names t c[0] sum[1]\n11 0\n"
      ".names one\n1\n"
      ".names zero\n"
      ".names a b y\n10 1\n";
  Tconverted files = convertNetlist(blif, TnetFormat::blif);
  EXPECT_EQ(files.dfile,
            "t=a OR NOT( a ) AND b\r\n"
            "A=NOT( t AND c[0] )\r\n"
            "one=a OR NOT( a )\r\n"
            "zero=a AND NOT( a )\r\n"
            "y=a AND NOT( b )\r\n");
  EXPECT_EQ(files.names, "A\tsum[1]\n");
  EXPECT_EQ(files.ports, "a\nb\nc[0]\ny\nA\none\n");
}

TEST(Conversion, WritesTheFullScanViewWithMarkedNamesForTheFlipFlops) {
  // q feeds a flip-flop too (q>r); y is an output and a flip-flop's input; a holds the mark's
  // byte and so loses its own name.
  const std::string bench =
      "INPUT(@a)\nINPUT(b)\nOUTPUT(y)\n"
      "q = DFF(y)\n"
      "y = NAND(@a, q)\n"
      "r = DFF(q)\n"
      "z = OR(r, b)\n";
  Tconverted files =
      convertNetlist(bench, TnetFormat::bench, Tstimulus{}, TreadOptions{.scan = true});
  // q and r get no definition of their own, because in this view the outputs of flip-flops are
  // read as inputs.
  EXPECT_EQ(files.dfile, "@C=NOT( A AND @A )\r\nz=@B OR b\r\n");
  EXPECT_EQ(files.names, "A\t@a\n@A\tq\n@B\tr\n@C\ty\n");
  EXPECT_EQ(files.ports, "A\nb\n@A\n@B\n@C\n");
  // Four sources, @a, b, q and r, need 2^4 = 16 positions. Source i carries bit i of the position
  // number, so the first changes at every position and the last only once, half way.
  EXPECT_EQ(files.ifile,
            "A=0101010101010101\r\nb=0011001100110011\r\n"
            "@A=0000111100001111\r\n@B=0000000011111111\r\n");
  // A netlist whose only sources are flip-flops builds its constants over the first of them.
  Tconverted constant = convertNetlist(".latch y q\n.names y\n1\n", TnetFormat::blif, Tstimulus{},
                                       TreadOptions{.scan = true});
  EXPECT_EQ(constant.dfile, "@B=@A OR NOT( @A )\r\n");
  EXPECT_EQ(constant.ifile, "@A=01\r\n");
}

// The text lists z before the gates it reads. The order matters because a definition can only read
// names defined on earlier lines; a later one would be reported as not found.
TEST(Conversion, WritesDefinitionsInDependencyOrder) {
  const std::string bench =
      "INPUT(a)\nOUTPUT(z)\n"
      "z = AND(y, x)\n"
      "x = NOT(a)\n"
      "w = BUF(a)\n"
      "y = OR(x, w)\n";
  EXPECT_EQ(convertNetlist(bench, TnetFormat::bench).dfile,
            "x=NOT( a )\r\nw=a\r\ny=x OR w\r\nz=y AND x\r\n");
}

// A definition cannot hold a literal constant, so 1 is written as S OR NOT( S ) and 0 as S AND
// NOT( S ). The added source S needs just one position, hence A=0 rather than a full pattern.
TEST(Conversion, BuildsConstantsOverAnInputOfTheirOwnWhenTheNetlistHasNone) {
  struct Tcase {
    std::string blif, dfile, ifile;
  };
  const std::vector<Tcase> cases = {
      {".outputs y n\n.names y\n1\n.names y n\n0 1\n", "y=A OR NOT( A )\r\nn=NOT( y )\r\n",
       "A=0\r\n"},
      // The source's name passes over the names that nets keep.
      {".names A\n1\n.names B\n", "A=C OR NOT( C )\r\nB=C AND NOT( C )\r\n", "C=0\r\n"},
  };
  for (const Tcase& test : cases) {
    SCOPED_TRACE(test.blif);
    Tconverted files = convertNetlist(test.blif, TnetFormat::blif, Tstimulus{});
    EXPECT_EQ(files.dfile, test.dfile);
    EXPECT_EQ(files.ifile, test.ifile);
    EXPECT_EQ(files.names, "");
  }
  // Without a constant there is nothing to build one for.
  Tconverted empty = convertNetlist(".model nothing\n.end\n", TnetFormat::blif, Tstimulus{});
  EXPECT_EQ(empty.dfile + empty.names + empty.ports + empty.ifile, "");
}

TEST(Conversion, WritesAWideExclusiveOrInPartsOfBoundedSize) {
  // 8 operands fit one line; 9 need one part and a ninth operand; 64 need 8 parts; 100 need
  // two levels of parts. Each is checked against its parity over every combination.
  std::string bench = "INPUT(p)\nINPUT(q)\nINPUT(r)\nINPUT(s)\nINPUT(t)\nINPUT(u)\nINPUT(v)\n";
  const std::vector<std::pair<std::string, std::size_t>> gates = {
      {"x8 = XOR", 8}, {"x9 = XOR", 9}, {"n64 = XNOR", 64}, {"x100 = XOR", 100}};
  std::mt19937 random(5);
  std::map<std::string, std::vector<std::size_t>> operands;
  for (const auto& [head, width] : gates) {
    bench += head + "(";
    std::string name = head.substr(0, head.find(' '));
    for (std::size_t i = 0; i < width; ++i) {
      // The operands are drawn from seven inputs, so wide gates read the same input several times.
      // The full stimulus is then only 2^7 = 128 positions.
      operands[name].push_back(random() % 7);
      bench.append(i ? ", " : "").push_back("pqrstuv"[operands[name].back()]);
    }
    bench += ")\n";
  }
  Tconverted files = convertNetlist(bench, TnetFormat::bench, Tstimulus{});
  std::size_t lines = 0, longest = 0;
  for (std::size_t at = 0; at < files.dfile.size(); ++lines) {
    std::size_t end = files.dfile.find("\r\n", at);
    longest = std::max(longest, end - at);
    at = end + 2;
  }
  // Four gates plus their parts. For 100 operands, groups of at most 8 give 13 parts; 13 is still
  // more than 8, so these are gathered into 2 more, which the gate's own line combines. The sum is
  // 4 + 24 = 28 lines.
  EXPECT_EQ(lines, 4 + (0 + 1 + 8 + (13 + 2)));
  EXPECT_LT(longest, 1200u);
  EXPECT_EQ(files.names, "");  // the parts have no names of their own in the netlist
  std::map<std::string, std::string> results = signalsOf(runFast(files.ifile, files.dfile).ofile);
  for (const auto& [name, inputs] : operands) {
    std::string expected;
    // Bit i of p is the value of input i, the same order as in the stimulus.
    for (std::size_t p = 0; p < 128; ++p) {
      std::size_t ones = 0;
      for (std::size_t input : inputs) ones += (p >> input) & 1;
      // n64 is the XNOR and wants an even count: with 3 ones the left side is true and the right
      // side false, which gives 0.
      expected += (ones % 2 == 1) == (name != "n64") ? '1' : '0';
    }
    EXPECT_EQ(results[name], expected) << name;
  }
}

// ---- What the definitions compute, run through bineval's engine ----

struct TtestGate {
  std::string output;
  TgateKind kind;
  std::vector<std::size_t> inputs;  // signal numbers: the inputs first, then the gates
  std::vector<std::string> rows;    // covers: input planes
  // When true, the rows list the inputs for which the output is 0.
  bool offSet = false;
};

struct TtestNetlist {
  std::vector<std::string> inputs;
  std::vector<TtestGate> gates;  // each reads only signals before it
};

// Evaluates one gate without the converter. A cover matches when some row agrees with the inputs
// everywhere but at its dashes, and offSet inverts that. Without rows nothing matches, which gives
// constant 0; an empty row of a gate without inputs always matches.
bool gateValue(const TtestGate& gate, const std::vector<bool>& values) {
  std::vector<bool> in;
  for (std::size_t input : gate.inputs) in.push_back(values[input]);
  if (gate.kind != TgateKind::cover) return benchGateValue(gate.kind, in);
  bool matched = std::any_of(gate.rows.begin(), gate.rows.end(), [&](const std::string& row) {
    for (std::size_t i = 0; i < in.size(); ++i)
      if (row[i] != '-' && (row[i] == '1') != in[i]) return false;
    return true;
  });
  return matched != gate.offSet;
}

// Every gate's truth at every combination of the inputs, the first input least significant.
std::map<std::string, std::string> truthTables(const TtestNetlist& netlist) {
  const std::size_t k = netlist.inputs.size();
  std::map<std::string, std::string> tables;
  for (std::size_t p = 0; p < (std::size_t{1} << k); ++p) {
    std::vector<bool> values;
    for (std::size_t i = 0; i < k; ++i) values.push_back((p >> i) & 1);
    // Values are appended in signal order, so the signals a gate reads are already there when its
    // turn comes.
    for (const TtestGate& gate : netlist.gates) {
      values.push_back(gateValue(gate, values));
      tables[gate.output] += values.back() ? '1' : '0';
    }
  }
  return tables;
}

// Signal numbers run through the inputs and on into the gates: with 3 inputs, signal 5 is
// gates[2].
std::string signalName(const TtestNetlist& netlist, std::size_t signal) {
  return signal < netlist.inputs.size() ? netlist.inputs[signal]
                                        : netlist.gates[signal - netlist.inputs.size()].output;
}

// Gate by gate, in a shuffled order, so that the converter has to order them.
std::string asText(const TtestNetlist& netlist, TnetFormat format, std::mt19937& random) {
  // Indexed by the numeric value of TgateKind, so the order must follow that enumeration. The
  // mixed case checks that keywords are accepted in either.
  static const char* const benchWords[] = {"",    "AND",  "nand", "Or", "NOR",
                                           "XOR", "xnor", "BUFF", "NOT"};
  std::vector<const TtestGate*> gates;
  for (const TtestGate& gate : netlist.gates) gates.push_back(&gate);
  std::shuffle(gates.begin(), gates.end(), random);
  std::string text;
  if (format == TnetFormat::blif) {
    text = ".model random\n.inputs";
    for (const std::string& input : netlist.inputs) text += " " + input;
    // Only the last gate is declared an output, yet the test expects results for all gates, so the
    // converter must also define nets that lead nowhere.
    text += "\n.outputs " + netlist.gates.back().output + "\n";
    for (const TtestGate* gate : gates) {
      text += ".names";
      for (std::size_t input : gate->inputs) text.append(" ").append(signalName(netlist, input));
      text += " " + gate->output + "\n";
      // For a gate without inputs the row is empty and the line holds the output value alone.
      for (const std::string& row : gate->rows)
        text += row + (row.empty() ? "" : " ") + (gate->offSet ? "0" : "1") + "\n";
    }
    return text + ".end\n";
  }
  for (const std::string& input : netlist.inputs) text += "INPUT(" + input + ")\n";
  for (const TtestGate* gate : gates) {
    text += gate->output + " = " + benchWords[static_cast<int>(gate->kind)] + "(";
    for (std::size_t i = 0; i < gate->inputs.size(); ++i)
      text.append(i ? ", " : "").append(signalName(netlist, gate->inputs[i]));
    text += ")\n";
  }
  return text;
}

// Names that keep themselves, names too long, and names a definition could not hold.
std::string testNetName(std::size_t n, std::mt19937& random, TnetFormat format) {
  // The number is unique within a netlist and part of each form, so no two nets share a name. The
  // forms with = and parentheses are for BLIF only, as bench text uses these characters itself.
  const std::string number = std::to_string(n);
  switch (random() % (format == TnetFormat::blif ? 4 : 2)) {
    case 0:
      return std::string("n").append(number);
    case 1:
      return std::string("signal_number_").append(number);
    case 2:
      return std::string("a=").append(number);
    default:
      return std::string("(").append(number).append(")");
  }
}

TtestNetlist randomNetlist(TnetFormat format, std::mt19937& random) {
  TtestNetlist netlist;
  const std::size_t inputs = 1 + random() % 5;
  for (std::size_t i = 0; i < inputs; ++i) netlist.inputs.push_back(testNetName(i, random, format));
  for (std::size_t g = 0; g < 40; ++g) {
    TtestGate gate;
    gate.output = testNetName(inputs + g, random, format);
    std::size_t fanIn;
    if (format == TnetFormat::blif) {
      gate.kind = TgateKind::cover;
      fanIn = random() % 5;
    } else {
      gate.kind = static_cast<TgateKind>(1 + random() % 8);
      bool single = gate.kind == TgateKind::bufGate || gate.kind == TgateKind::notGate;
      // Up to 9 operands, one more than a single exclusive-or line takes, so some gates are split
      // into parts.
      fanIn = single ? 1 : 1 + random() % 9;
    }
    // Only signals before gate g are drawn, which rules out cycles; the same signal may be drawn
    // twice.
    for (std::size_t i = 0; i < fanIn; ++i) gate.inputs.push_back(random() % (inputs + g));
    if (gate.kind == TgateKind::cover) {
      std::size_t rows = random() % 4;
      gate.offSet = rows > 0 && random() % 2;  // a cover without rows says nothing of its set
      for (std::size_t r = 0; r < rows; ++r) {
        std::string row;
        // The first row picks 0, 1 and - equally often; later rows get a dash three times in five,
        // so they overlap more.
        for (std::size_t i = 0; i < fanIn; ++i) row += "01---"[random() % (r == 0 ? 3 : 5)];
        gate.rows.push_back(row);
      }
    }
    netlist.gates.push_back(gate);
  }
  return netlist;
}

TEST(Conversion, DefinitionsComputeWhatTheGatesDo) {
  std::mt19937 random(13);
  for (TnetFormat format : {TnetFormat::blif, TnetFormat::bench}) {
    for (int round = 0; round < 60; ++round) {
      TtestNetlist netlist = randomNetlist(format, random);
      std::string text = asText(netlist, format, random);
      SCOPED_TRACE(text);
      Tconverted files = convertNetlist(text, format, Tstimulus{});
      TjobOutput run = runFast(files.ifile, files.dfile);
      EXPECT_EQ(run.console, "") << "a definition reads a name that nothing defines";
      std::map<std::string, std::string> originals = originalsOf(files.names);
      std::map<std::string, std::string> tables = truthTables(netlist), results;
      for (const auto& [name, bits] : signalsOf(run.ofile)) {
        std::string original = originals.count(name) ? originals[name] : name;
        // Dropping unknown names cannot hide a lost gate: the maps must be equal, so a gate
        // without a result still fails.
        if (tables.count(original)) results[original] = bits;  // not the parts of wide parities
      }
      ASSERT_EQ(results, tables);
    }
  }
}

}  // namespace
