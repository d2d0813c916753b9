/*
 * Feeds small netlists held in strings to the BLIF and .bench readers and checks what comes back.
 * A netlist that reads well is flattened by summary() into one line of text, so that a single
 * comparison covers ports, gates, cover rows and flip-flops. A malformed one must end in a
 * TnetlistError, whose line and message are compared exactly. Two tables of such cases share one
 * record type: the first is read with default options, where flip-flops are refused, the second
 * with the scan option, where they are accepted and their own syntax is checked. The last test
 * covers the choice of format from a path and the text.
 */
#include "netReadersU.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies just the characters, without a terminating zero, so a reader has to find the end of the
// text by its size.
std::vector<char> bytesOf(std::string_view text) {
  return {text.begin(), text.end()};
}

// The netlist in a compact form: "inputs | outputs | gate; gate", each gate as
// "out=kind(in,...)[rows]" with "~" in front of an off-set cover's rows.
std::string summary(const Tnetlist& netlist) {
  // Indexed by the numeric value of TgateKind, so the order here has to follow the enumeration; a
  // kind added or moved there needs the same change here.
  static const char* const kinds[] = {"cover", "and",  "nand", "or", "nor",
                                      "xor",   "xnor", "buf",  "not"};
  auto names = [&](const std::vector<TnetId>& nets) {
    std::string text;
    for (TnetId net : nets) {
      if (!text.empty()) text += ",";
      text += netlist.names[net];
    }
    return text;
  };
  std::string text = names(netlist.inputs) + " | " + names(netlist.outputs) + " |";
  for (const Tgate& gate : netlist.gates) {
    text.append(" ").append(netlist.names[gate.output]).append("=");
    text.append(kinds[static_cast<int>(gate.kind)]).append("(");
    for (TnetId input : gateInputs(netlist, gate)) text += std::string(netlist.names[input]) + ",";
    // Drops the comma after the last input. The test on inputCount matters for a gate without
    // inputs, where the last character is the opening bracket.
    if (gate.inputCount > 0) text.pop_back();
    text += ")";
    // Rows are shown for covers alone; the other kinds are told fully by their name and inputs.
    if (gate.kind != TgateKind::cover) continue;
    text += gate.offSet ? "~[" : "[";
    // The rows of all covers lie in one shared array, and a gate owns the rowCount entries from
    // firstRow on. Quotes make a row of no columns visible: a constant 1 shows as [''] and a cover
    // without rows as [].
    for (std::uint32_t r = 0; r < gate.rowCount; ++r)
      text.append(r ? " '" : "'").append(netlist.rows[gate.firstRow + r]).append("'");
    text += "]";
  }
  // Flip-flops follow the gates, each as "input>ff>output"; a netlist without them gets no extra
  // text, so the expected strings of combinational netlists stay short.
  for (const TflipFlop& flipFlop : netlist.flipFlops)
    text.append(" ")
        .append(netlist.names[flipFlop.input])
        .append(">ff>")
        .append(netlist.names[flipFlop.output]);
  return text;
}

// The text mixes line ends, a tab before a row and a backslash both after a space and right after
// a name. The .attr line has to leave no trace in the result.
TEST(ReadBlif, ReadsCoversPortsContinuationsAndComments) {
  const std::string text =
      "# made by hand\r\n"
      ".model top # the only one\n"
      ".inputs a b \\\n"
      "  c\n"
      ".outputs y z\n"
      "\n"
      ".names a b\\\n"
      " c t\n"
      "1-1 1\n"
      "\t01- 1\n"
      ".names t y\n"
      "0 0\n"
      ".names k\n"
      "1\n"
      ".names z\n"
      ".attr src \"x.v:3\"\n"
      ".names a k2\n"
      ".end\n"
      "# trailing comment\n";
  Tnetlist netlist = readBlif(bytesOf(text));
  // The output column is not kept in the rows: "0 0" under y becomes the row '0' of an off-set
  // cover, marked "~". k has one row without input columns and so is constant 1, while z and k2
  // have no rows and are constant 0, k2 even though it reads a.
  EXPECT_EQ(summary(netlist),
            "a,b,c | y,z | t=cover(a,b,c)['1-1' '01-'] y=cover(t)~['0'] k=cover()[''] "
            "z=cover()[] k2=cover(a)[]");
}

TEST(ReadBench, ReadsEveryGateInAnyCaseWithAnySpacing) {
  const std::string text =
      "# c17-like\n"
      "INPUT(1)\n"
      "input( 2 )\n"
      "  Input(3)\r\n"
      "OUTPUT(22)\n"
      "10 = NAND(1, 3)\n"
      "11=nand(3,2)\n"
      "22 = Or(10 , 11, 1)  # three inputs\n"
      "a = AND(1)\nb = NOR(1, 2)\nc = XOR(1, 2, 3)\nd = XNOR(1, 2)\n"
      "e = BUF(1)\nf = BUFF(2)\ng = NOT(3)\n";
  // Gates stay in file order and keep the order of their inputs. BUF and BUFF give the same kind,
  // and AND with a single input is accepted as it stands.
  EXPECT_EQ(summary(readBench(bytesOf(text))),
            "1,2,3 | 22 | 10=nand(1,3) 11=nand(3,2) 22=or(10,11,1) a=and(1) b=nor(1,2) "
            "c=xor(1,2,3) d=xnor(1,2) e=buf(1) f=buf(2) g=not(3)");
}

// One netlist that must be refused, with the 1-based line and the exact message of the expected
// error. The message holds no file name, since the readers here are given only bytes.
struct Tmalformed {
  TnetFormat format;
  std::string text;
  std::uint64_t line;
  std::string message;
};

TEST(NetlistReaders, RefuseMalformedNetlistsAtTheirLineWithAMessage) {
  // The ends of messages shared by several cases; the offending construct is put in front, quoted
  // for BLIF and bare for .bench.
  const std::string sequential =
      " makes the netlist sequential: only combinational netlists can be read";
  const std::string notFlat =
      " uses another model or a library cell: only flat netlists of .names covers can be read";
  // Each message is compared in full, so a reworded one has to be changed here too. The case with
  // the escape byte expects it spelled out as the printable text \x1B, so that a net name cannot
  // send control sequences to a terminal.
  const std::vector<Tmalformed> cases = {
      // Cover rows.
      {TnetFormat::blif, ".inputs a\n.names a y\n2 1\n", 3,
       "bad cover row: '2' in the input plane, where only 0, 1 and - may stand"},
      {TnetFormat::blif, ".inputs a b\n.names a b y\n1 1\n", 3,
       "bad cover row: input plane '1' is not 2 columns wide"},
      {TnetFormat::blif, ".inputs a\n.names a y\n1 1 1\n", 3,
       "bad cover row: 3 fields where a row of this cover has 2"},
      {TnetFormat::blif, ".names y\n1 1\n", 2,
       "bad cover row: 2 fields where a row of this cover has 1"},
      {TnetFormat::blif, ".inputs a\n.names a y\n1 x\n", 3,
       "bad cover row: output value 'x' is neither 0 nor 1"},
      {TnetFormat::blif, ".inputs a\n.names a y\n1 1\n0 0\n", 4,
       "bad cover row: output 0 after rows with output 1, but a cover lists its on-set or its "
       "off-set"},
      {TnetFormat::blif, ".inputs a\n1 1\n", 2, "cover row outside a .names"},
      {TnetFormat::blif, ".names a y\n1 1\n.outputs y\n0 1\n", 4, "cover row outside a .names"},
      // Constructs that are not flat or not combinational.
      {TnetFormat::blif, ".inputs d c\n.latch d q re c 0\n", 2, "'.latch'" + sequential},
      {TnetFormat::blif, ".mlatch d q\n", 1, "'.mlatch'" + sequential},
      {TnetFormat::blif, ".inputs a\n\n.subckt inv A=a Y=y\n", 3, "'.subckt'" + notFlat},
      {TnetFormat::blif, ".gate and2 A=a B=b O=y\n", 1, "'.gate'" + notFlat},
      {TnetFormat::blif, ".model a\n.end\n.model b\n", 3,
       "a second .model: only a netlist of one flat model can be read"},
      {TnetFormat::blif, ".inputs a\n.model b\n", 2,
       "a second .model: only a netlist of one flat model can be read"},
      {TnetFormat::blif, ".exdc\n", 1, "'.exdc' (external don't-cares) cannot be read"},
      {TnetFormat::blif, ".model m\n.wire a\n", 2, "unknown construct '.wire'"},
      {TnetFormat::blif, ".end\n.inputs a\n", 2, "'.inputs' after .end"},
      {TnetFormat::blif, ".end\nstray\n", 2, "'stray' after .end"},
      {TnetFormat::blif, ".names\n", 1, ".names without an output net"},
      // A statement continued over lines is told at its first line.
      {TnetFormat::blif, ".names a \\\n b y\n", 1, "undefined net 'a': no input or gate drives it"},
      // Drivers.
      {TnetFormat::blif, ".inputs a\n.names b a\n1 1\n", 2,
       "net 'a' is driven twice (first at line 1)"},
      {TnetFormat::blif, ".inputs b\n.names b y\n1 1\n.names y\n", 4,
       "net 'y' is driven twice (first at line 2)"},
      {TnetFormat::blif, ".inputs a a\n", 1, "net 'a' is driven twice (first at line 1)"},
      {TnetFormat::blif, ".outputs y\n.names x y\n1 1\n", 2,
       "undefined net 'x': no input or gate drives it"},
      {TnetFormat::blif, ".inputs a\n.outputs y\n", 2,
       "undefined net 'y': no input or gate drives it"},
      {TnetFormat::blif, ".names a\x1B[2J y\n1 1\n", 1,
       "undefined net 'a\\x1B[2J': no input or gate drives it"},
      // .bench lines.
      {TnetFormat::bench, "INPUT(a)\nx = FOO(a)\n", 2, "unknown gate 'FOO'"},
      {TnetFormat::bench, "INPUT(a)\nINPUT(c)\nq = dff(a, c)\n", 3,
       "DFF makes the netlist sequential: only combinational netlists can be read"},
      {TnetFormat::bench, "INPUT(a)\nINPUT(b)\nx = not(a, b)\n", 3, "NOT takes one input, not 2"},
      {TnetFormat::bench, "x = BUFF()\n", 1, "BUF takes one input, not 0"},
      {TnetFormat::bench, "x = AND()\n", 1, "AND needs at least one input"},
      {TnetFormat::bench, "WIRE(a)\n", 1, "unknown declaration 'WIRE'"},
      {TnetFormat::bench, "INPUT a\n", 1, "expected INPUT(net), OUTPUT(net) or net = GATE(nets)"},
      {TnetFormat::bench, "INPUT(a) b\n", 1,
       "expected INPUT(net), OUTPUT(net) or net = GATE(nets)"},
      {TnetFormat::bench, "INPUT(a)\nx = AND(a, a\n", 2,
       "expected INPUT(net), OUTPUT(net) or net = GATE(nets)"},
      {TnetFormat::bench, "INPUT(a)\nx = AND(a,,a)\n", 2,
       "expected INPUT(net), OUTPUT(net) or net = GATE(nets)"},
      {TnetFormat::bench, "= AND(a)\n", 1, "expected INPUT(net), OUTPUT(net) or net = GATE(nets)"},
      {TnetFormat::bench, "INPUT(a)\na = NOT(a)\n", 2, "net 'a' is driven twice (first at line 1)"},
      {TnetFormat::bench, "OUTPUT(y)\ny = NOT(x)\n", 2,
       "undefined net 'x': no input or gate drives it"},
      // A fault the builder finds comes before a later one the reader finds.
      {TnetFormat::bench, "INPUT(a)\nINPUT(a)\nx = FOO(a)\n", 2,
       "net 'a' is driven twice (first at line 1)"},
      {TnetFormat::blif, ".inputs a\n.inputs a\n.latch a q\n", 2,
       "net 'a' is driven twice (first at line 1)"},
  };
  for (const Tmalformed& test : cases) {
    SCOPED_TRACE(test.text);
    try {
      readNetlist(bytesOf(test.text), test.format);
      // Reached only if the reader accepts the text. Without it such a case would pass unnoticed,
      // as the comparisons stand in the handler. It does not end the test, so the remaining cases
      // still run.
      ADD_FAILURE() << "read without a complaint";
    } catch (const TnetlistError& error) {
      EXPECT_EQ(error.line, test.line);
      EXPECT_EQ(error.message, test.message);
    }
  }
}

// With the scan option a flip-flop's output counts as a driver and its input as a reader: q0 feeds
// d0 and d1 with no gate driving it, and an undriven or doubly driven net is still refused.
TEST(NetlistReaders, ReadFlipFlopsAsScanPortsWhenAsked) {
  const TreadOptions scan{.scan = true};
  // The four latches cover the optional fields: none, type with control and initial value, initial
  // value alone, and type with control alone.
  const std::string blif =
      ".model counter\n"
      ".inputs clk en\n"
      ".outputs q0\n"
      ".clock clk\n"
      ".latch d0 q0\n"
      ".latch d1 q1 re clk 0\n"
      ".latch q0 q2 2\n"
      ".latch q1 q3 as NIL\n"
      ".names en q0 d0\n10 1\n01 1\n"
      ".names q0 q1 d1\n11 1\n"
      ".end\n";
  // q0 to q3 are not added to the inputs, nor d0 and d1 to the outputs; they appear only as
  // flip-flops. The .clock line and the latches' types, controls and initial values leave nothing
  // in this summary.
  EXPECT_EQ(summary(readBlif(bytesOf(blif), scan)),
            "clk,en | q0 | d0=cover(en,q0)['10' '01'] d1=cover(q0,q1)['11'] d0>ff>q0 d1>ff>q1 "
            "q0>ff>q2 q1>ff>q3");
  const std::string bench = "INPUT(a)\nOUTPUT(y)\nq = dff(y)\ny = NAND(a, q)\nr = DFF(q)\n";
  EXPECT_EQ(summary(readBench(bytesOf(bench), scan)), "a | y | y=nand(a,q) y>ff>q q>ff>r");

  // The option lifts only the refusal of plain flip-flops: .mlatch keeps its message. DFF(a, c),
  // which the first table refuses as sequential, now fails on its number of inputs instead.
  const std::vector<Tmalformed> refused = {
      {TnetFormat::blif, ".latch d\n", 1, "expected .latch input output [type control] [init]"},
      {TnetFormat::blif, ".inputs d\n.latch d q 4\n", 2,
       "expected .latch input output [type control] [init]"},
      {TnetFormat::blif, ".inputs d c\n.latch d q xx c\n", 2,
       "expected .latch input output [type control] [init]"},
      {TnetFormat::blif, ".inputs d c\n.latch d q re c 0 1\n", 2,
       "expected .latch input output [type control] [init]"},
      {TnetFormat::blif, ".inputs d\n.latch d d\n", 2, "net 'd' is driven twice (first at line 1)"},
      {TnetFormat::blif, ".inputs a\n.names a q\n1 1\n.latch a q\n", 4,
       "net 'q' is driven twice (first at line 2)"},
      {TnetFormat::blif, ".latch d q\n.names q y\n1 1\n", 1,
       "undefined net 'd': no input or gate drives it"},
      {TnetFormat::blif, ".mlatch d q\n", 1,
       "'.mlatch' makes the netlist sequential: only combinational netlists can be read"},
      {TnetFormat::bench, "INPUT(a)\nINPUT(c)\nq = DFF(a, c)\n", 3, "DFF takes one input, not 2"},
      {TnetFormat::bench, "q = DFF()\n", 1, "DFF takes one input, not 0"},
      {TnetFormat::bench, "INPUT(a)\nq = DFF(a)\nq = NOT(a)\n", 3,
       "net 'q' is driven twice (first at line 2)"},
      {TnetFormat::bench, "OUTPUT(q)\nq = DFF(x)\n", 2,
       "undefined net 'x': no input or gate drives it"},
  };
  for (const Tmalformed& test : refused) {
    SCOPED_TRACE(test.text);
    try {
      readNetlist(bytesOf(test.text), test.format, scan);
      ADD_FAILURE() << "read without a complaint";
    } catch (const TnetlistError& error) {
      EXPECT_EQ(error.line, test.line);
      EXPECT_EQ(error.message, test.message);
    }
  }
}

TEST(NetlistFormat, FollowsTheExtensionThenTheFirstLineThatIsNotAComment) {
  const std::vector<std::tuple<std::string, std::string, std::optional<TnetFormat>>> cases = {
      {"x.blif", "INPUT(a)\n", TnetFormat::blif},
      {"dir.bench/x.BLIF", "", TnetFormat::blif},
      {"x.Bench", ".model m\n", TnetFormat::bench},
      {"x.net", "# .model\n\n   .model m\n", TnetFormat::blif},
      {"x.net", "# comment\nINPUT(a)\n", TnetFormat::bench},
      {"x.net", "output ( y )\n", TnetFormat::bench},
      {"x.net", "y = NAND(a, b)\n", TnetFormat::bench},
      {"blif", "", TnetFormat::bench},
      {"x.blif.txt", "\t.inputs a\n", TnetFormat::blif},
      // Neither: Verilog by its name or its text, and any other first statement.
      {"alu16.v", "INPUT(a)\n", std::nullopt},
      {"top.SV", "", std::nullopt},
      {"alu16.txt", "module alu16(input [15:0] a);\n", std::nullopt},
      {"x", "// header\nINPUT(a)\n", std::nullopt},
      {"x", "y = a & b\n", std::nullopt},
      {"x", "GATE(a)\n", std::nullopt},
  };
  for (const auto& [path, text, format] : cases)
    EXPECT_EQ(netlistFormat(path, text), format) << path << ": " << text;
}

}  // namespace
