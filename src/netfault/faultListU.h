// faultListU: the single stuck-at faults of a netlist: its signal lines (each net's stem, and a
// branch to every destination of a net that has more than one), their sites as the report names
// them, and the folding of structurally equivalent faults into one per class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "netlistU.h"

// Where a line leads. A stem is a whole net; a branch leads from the net to one destination: an
// input of a gate, the primary output, or a flip-flop's input (a pseudo primary output).
enum class TlineKind : std::uint8_t { stem, gateBranch, outputBranch, flipFlopBranch };

struct Tline {
  TnetId net = 0;
  TlineKind kind = TlineKind::stem;
  std::uint32_t to = 0;   // gateBranch: the gate; flipFlopBranch: the flip-flop
  std::uint32_t pin = 0;  // gateBranch: the gate's input, from 0
};

// Fault 2 i is line i stuck at 0, fault 2 i + 1 the same line stuck at 1.
inline std::size_t lineOfFault(std::size_t fault) {
  return fault / 2;
}
inline bool stuckValue(std::size_t fault) {
  return fault % 2 == 1;
}

struct TfaultList {
  // Nets in the order inputs, flip-flop outputs, gate outputs in file order; each net's stem,
  // then, when it has more than one destination, a branch to each: the gates' inputs in file
  // order, then the primary output, then the flip-flops.
  std::vector<Tline> lines;
  // By fault: the fault that stands for its class in the collapsed list; itself when it stays.
  std::vector<std::uint32_t> representative;

  std::size_t faultCount() const { return 2 * lines.size(); }
  bool staysCollapsed(std::size_t fault) const { return representative[fault] == fault; }
};

// How the faults on a gate's inputs fold into those on its output. AND: an input stuck at 0 is
// the output stuck at 0; NAND: input at 0 is output at 1; OR: input at 1 is output at 1; NOR:
// input at 1 is output at 0; BUF and NOT: both values of the input, the same or the opposite.
enum class TcollapseRule : std::uint8_t {
  none,
  andRule,
  nandRule,
  orRule,
  norRule,
  bufRule,
  notRule
};

// The rule a gate follows: a .bench gate by its kind (one input of AND or OR as BUF, of NAND or
// NOR as NOT; XOR and XNOR none); a cover when it computes exactly one of those gates over
// distinct inputs (see coverRule), and none otherwise.
TcollapseRule collapseRule(const Tnetlist& netlist, const Tgate& gate);

// Covers of at most this many inputs are compared with the gates by their truth tables; wider ones
// only in the usual forms: rows of all 1 or all 0, or one row per input holding only its literal.
inline constexpr std::uint32_t maxTabledCoverInputs = 10;

// Every line and both of its faults, with each fault's representative: a fault on an input line
// of a gate (a branch, or a stem with no other destination) that the gate's rule makes equivalent
// to a fault on the gate's output is represented by that output fault, or by whatever represents
// it in turn, to the end of such chains. The netlist must have passed dependencyOrder.
TfaultList faultList(const Tnetlist& netlist);

// A net name as a report shows it: bytes outside printable ASCII, the backslash and ">" as \xHH,
// so that a site never holds a tab or a line end and its ">" always separates net and destination.
std::string escapedName(std::string_view name);

// The site of a line: NET for a stem; NET>GATE.K for a branch to input K (from 1) of the gate that
// drives net GATE; NET>OUTPUT for the branch to the primary output; NET>FLOP.1 for the branch to
// the input of the flip-flop that drives net FLOP.
std::string siteName(const Tnetlist& netlist, const Tline& line);
