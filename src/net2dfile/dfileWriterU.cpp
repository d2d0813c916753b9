#include "dfileWriterU.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

constexpr std::string_view notOpener = "NOT( ", groupCloser = " )", andWord = " AND ",
                           orWord = " OR ";

// Exclusive or and its complement over a list of operands.
struct Tparity {
  std::string odd, even;
  bool plain;  // a single operand or its negation, needing no group around it
};

void appendOperand(std::string& text, const Tparity& operand, bool odd) {
  const std::string& part = odd ? operand.odd : operand.even;
  if (operand.plain) {
    text += part;
    return;
  }
  text += "( ";
  text += part;
  text += groupCloser;
}

// x AND y OR x' AND y', for the odd or even halves of the two operands that are asked for.
void appendProducts(std::string& text, const Tparity& a, bool aOdd, const Tparity& b, bool bOdd) {
  appendOperand(text, a, aOdd);
  text += andWord;
  appendOperand(text, b, bOdd);
  text += orWord;
  appendOperand(text, a, !aOdd);
  text += andWord;
  appendOperand(text, b, !bOdd);
}

// Merges the operands pairwise, level by level, so that n operands give a formula of about n * n
// operands without any recursion.
Tparity parityOf(const std::vector<std::string>& operands) {
  std::vector<Tparity> level;
  for (const std::string& name : operands)
    level.push_back({name, std::string(notOpener) + name + std::string(groupCloser), true});
  while (level.size() > 1) {
    std::vector<Tparity> merged;
    for (std::size_t i = 0; i + 1 < level.size(); i += 2) {
      Tparity both{"", "", false};
      appendProducts(both.odd, level[i], true, level[i + 1], false);  // exactly one is odd
      appendProducts(both.even, level[i], true, level[i + 1], true);  // both odd or both even
      merged.push_back(std::move(both));
    }
    if (level.size() % 2 == 1) merged.push_back(std::move(level.back()));
    level = std::move(merged);
  }
  return std::move(level.front());
}

void appendJoined(std::string& text, const Tnetlist& netlist, const Tgate& gate,
                  const TnetNames& names, std::string_view separator) {
  bool first = true;
  for (TnetId input : gateInputs(netlist, gate)) {
    if (!first) text += separator;
    text += names.byNet[input].view();
    first = false;
  }
}

void appendConstant(std::string& text, bool value, std::string_view source) {
  text += source;
  text += value ? orWord : andWord;
  text += notOpener;
  text += source;
  text += groupCloser;
}

// The rows as a sum of products; the caller has made sure no row is empty.
void appendCover(std::string& text, const Tnetlist& netlist, const Tgate& gate,
                 const TnetNames& names) {
  auto inputs = gateInputs(netlist, gate);
  for (std::uint32_t r = 0; r < gate.rowCount; ++r) {
    if (r > 0) text += orWord;
    std::string_view plane = netlist.rows[gate.firstRow + r];
    bool first = true;
    for (std::size_t i = 0; i < plane.size(); ++i) {
      if (plane[i] == '-') continue;
      if (!first) text += andWord;
      first = false;
      if (plane[i] == '0') text += notOpener;
      text += names.byNet[inputs[i]].view();
      if (plane[i] == '0') text += groupCloser;
    }
  }
}

std::vector<std::string> operandNames(const Tnetlist& netlist, const Tgate& gate,
                                      const TnetNames& names) {
  std::vector<std::string> operands;
  for (TnetId input : gateInputs(netlist, gate)) operands.emplace_back(names.byNet[input].view());
  return operands;
}

// The exclusive or of the operands where `odd`, else its complement.
void appendParity(std::string& text, const std::vector<std::string>& operands, bool odd) {
  Tparity parity = parityOf(operands);
  text += odd ? parity.odd : parity.even;
}

// The expression of a gate; an exclusive or must have at most maxParityOperands inputs here.
void appendExpression(std::string& text, const Tnetlist& netlist, const Tgate& gate,
                      const TnetNames& names, std::string_view constantSource) {
  switch (gate.kind) {
    case TgateKind::cover:
      // A row without literals is true everywhere: the on-set is everything, or the off-set is.
      if (isConstantGate(netlist, gate)) {
        appendConstant(text, (gate.rowCount > 0) != gate.offSet, constantSource);
      } else if (gate.offSet) {
        text += notOpener;
        appendCover(text, netlist, gate, names);
        text += groupCloser;
      } else {
        appendCover(text, netlist, gate, names);
      }
      return;
    case TgateKind::andGate:
    case TgateKind::orGate:
    case TgateKind::bufGate:
      appendJoined(text, netlist, gate, names, gate.kind == TgateKind::orGate ? orWord : andWord);
      return;
    case TgateKind::nandGate:
    case TgateKind::norGate:
    case TgateKind::notGate:
      text += notOpener;
      appendJoined(text, netlist, gate, names, gate.kind == TgateKind::norGate ? orWord : andWord);
      text += groupCloser;
      return;
    case TgateKind::xorGate:
    case TgateKind::xnorGate:
      appendParity(text, operandNames(netlist, gate, names), gate.kind == TgateKind::xorGate);
      return;
  }
}

// Writes the parts of a wide exclusive or, groups of operands folded into parts level by level,
// and returns what is left for the gate's own line.
std::vector<std::string> writeParityParts(TtextWriter& out, const Tnetlist& netlist,
                                          const Tgate& gate, TnetNames& names) {
  std::vector<std::string> operands = operandNames(netlist, gate, names);
  std::string line;
  while (operands.size() > maxParityOperands) {
    std::vector<std::string> folded;
    for (std::size_t first = 0; first < operands.size(); first += maxParityOperands) {
      std::size_t last = std::min(operands.size(), first + maxParityOperands);
      if (last - first == 1) {
        folded.push_back(std::move(operands[first]));
        continue;
      }
      std::vector<std::string> group(operands.begin() + static_cast<std::ptrdiff_t>(first),
                                     operands.begin() + static_cast<std::ptrdiff_t>(last));
      folded.emplace_back(names.more.next().view());
      line.assign(folded.back()).append("=").append(parityOf(group).odd);
      out.writeLine(line);
    }
    operands = std::move(folded);
  }
  return operands;
}

}  // namespace

std::string_view constantSourceName(const Tnetlist& netlist, const TnetNames& names) {
  if (!netlist.inputs.empty()) return names.byNet[netlist.inputs.front()].view();
  if (!netlist.flipFlops.empty()) return names.byNet[netlist.flipFlops.front().output].view();
  if (names.constantSource) return names.constantSource->view();
  return {};
}

std::vector<std::string_view> inputNames(const Tnetlist& netlist, const TnetNames& names) {
  std::vector<std::string_view> inputs;
  for (TnetId net : sourceNets(netlist)) inputs.push_back(names.byNet[net].view());
  return inputs;
}

void writeDefinitions(TtextWriter& out, const Tnetlist& netlist, const std::vector<TgateId>& order,
                      TnetNames& names) {
  std::string_view constantSource = constantSourceName(netlist, names);
  std::string line;
  // Gates out of file order are far apart in memory: start loading a gate some steps ahead, and
  // its rows and inputs' names once it has come in.
  constexpr std::size_t prefetchAhead = 16;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + prefetchAhead < order.size())
      __builtin_prefetch(&netlist.gates[order[k + prefetchAhead]]);
    if (k + prefetchAhead / 2 < order.size()) {
      const Tgate& later = netlist.gates[order[k + prefetchAhead / 2]];
      if (later.rowCount > 0) __builtin_prefetch(netlist.rows[later.firstRow].data());
      for (TnetId input : gateInputs(netlist, later)) __builtin_prefetch(&names.byNet[input]);
    }
    const Tgate& gate = netlist.gates[order[k]];
    const bool parity = gate.kind == TgateKind::xorGate || gate.kind == TgateKind::xnorGate;
    line.assign(names.byNet[gate.output].view()) += '=';
    if (parity && gate.inputCount > maxParityOperands) {
      // Its parts go first, on lines of their own.
      appendParity(line, writeParityParts(out, netlist, gate, names),
                   gate.kind == TgateKind::xorGate);
    } else {
      appendExpression(line, netlist, gate, names, constantSource);
    }
    out.writeLine(line);
  }
}

void writeNameList(TtextWriter& out, const Tnetlist& netlist, const TnetNames& names) {
  auto writeNet = [&](TnetId net) {
    std::string_view own = netlist.names[net], given = names.byNet[net].view();
    if (own == given) return;
    out.write(given);
    out.write("\t");
    out.write(own);
    out.write("\n");
  };
  for (TnetId input : netlist.inputs) writeNet(input);
  for (const TflipFlop& flipFlop : netlist.flipFlops) writeNet(flipFlop.output);
  for (const Tgate& gate : netlist.gates) writeNet(gate.output);
}

void writePortList(TtextWriter& out, const Tnetlist& netlist, const TnetNames& names) {
  std::vector<bool> listed(netlist.names.size());
  auto writeNet = [&](TnetId net) {
    if (listed[net]) return;
    listed[net] = true;
    out.write(names.byNet[net].view());
    out.write("\n");
  };
  for (TnetId net : netlist.inputs) writeNet(net);
  for (const TflipFlop& flipFlop : netlist.flipFlops) writeNet(flipFlop.output);
  for (TnetId net : netlist.outputs) writeNet(net);
  for (const TflipFlop& flipFlop : netlist.flipFlops) writeNet(flipFlop.input);
}
