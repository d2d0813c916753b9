/*
 * Lists the stuck-at faults of a netlist and folds equivalent ones together. faultList counts each
 * net's destinations, reserves a run of lines for its stem and branches, fills the runs, then asks
 * collapseRule for each gate which input faults point at an output fault; roots turns those
 * pointers into final representatives. For covers, coverRule looks first at the shape of the rows
 * and then, if there are few enough inputs, at the truth table. siteName and escapedName turn a
 * line into text.
 */
#include "faultListU.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>

namespace {

// The set a cover's rows list, among the four that the gates make: only the point of all ones,
// only that of all zeros, every point but all zeros, every point but all ones.
enum class TlistedSet : std::uint8_t { other, onlyOnes, onlyZeros, allButZeros, allButOnes };

TlistedSet complementOf(TlistedSet set) {
  switch (set) {
    case TlistedSet::onlyOnes:
      return TlistedSet::allButOnes;
    case TlistedSet::onlyZeros:
      return TlistedSet::allButZeros;
    case TlistedSet::allButZeros:
      return TlistedSet::onlyZeros;
    case TlistedSet::allButOnes:
      return TlistedSet::onlyOnes;
    case TlistedSet::other:
      break;
  }
  return TlistedSet::other;
}

// The forms that need no table: every row all 1 (or all 0), or every row a single literal 1 (or
// 0) with each input's literal among them.
TlistedSet listedSetByForm(const Tnetlist& netlist, const Tgate& gate) {
  // The gate must have at least one row, since whole would stay true without any; coverRule turns
  // constant gates away first.
  auto rows = std::span(netlist.rows).subspan(gate.firstRow, gate.rowCount);
  // With three inputs, the rows 1--, -1- and --1 each hold a single 1 and together mark every
  // input in seen, so they list every point but all zeros, an OR. Without the row --1 the third
  // input stays unseen and the form does not match.
  for (char value : {'1', '0'}) {
    bool whole = true, single = true;
    std::vector<bool> seen(gate.inputCount);
    for (std::string_view plane : rows) {
      whole = whole && plane.find_first_not_of(value) == std::string_view::npos;
      std::size_t literal = plane.find_first_not_of('-');
      single = single && literal != std::string_view::npos && plane[literal] == value &&
               plane.find_first_not_of('-', literal + 1) == std::string_view::npos;
      if (single) seen[literal] = true;
    }
    if (whole) return value == '1' ? TlistedSet::onlyOnes : TlistedSet::onlyZeros;
    if (single && std::find(seen.begin(), seen.end(), false) == seen.end())
      return value == '1' ? TlistedSet::allButZeros : TlistedSet::allButOnes;
  }
  return TlistedSet::other;
}

// The rows' union as a truth table over the 2^k points, input i as bit i of the point.
TlistedSet listedSetByTable(const Tnetlist& netlist, const Tgate& gate) {
  // Bit p of patterns[i] is bit i of the number p, so one word holds an input's values at 64
  // points.
  constexpr std::array<std::uint64_t, 6> patterns = {0xAAAAAAAAAAAAAAAA, 0xCCCCCCCCCCCCCCCC,
                                                     0xF0F0F0F0F0F0F0F0, 0xFF00FF00FF00FF00,
                                                     0xFFFF0000FFFF0000, 0xFFFFFFFF00000000};
  const std::uint32_t k = gate.inputCount;
  const std::size_t points = std::size_t{1} << k, words = std::max<std::size_t>(1, points / 64);
  // Below six inputs the points fill only part of one word. A shift by 64 or more is undefined,
  // hence the separate case.
  const std::uint64_t valid = points >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << points) - 1;
  std::vector<std::uint64_t> table(words, 0);
  for (std::uint32_t r = 0; r < gate.rowCount; ++r) {
    std::string_view plane = netlist.rows[gate.firstRow + r];
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t cube = valid;
      for (std::uint32_t i = 0; i < k; ++i) {
        if (plane[i] == '-') continue;
        // From input 6 on, the value is the same at all 64 points of a word and is bit i - 6 of
        // the word's number.
        std::uint64_t ones = i < 6 ? patterns[i] : ((w >> (i - 6)) & 1 ? ~std::uint64_t{0} : 0);
        cube &= plane[i] == '1' ? ones : ~ones;
      }
      // For two inputs, the rows 1- and -1 give the cubes 1010 and 1100 in binary, whose union
      // 1110 lacks only point 0.
      table[w] |= cube;
    }
  }
  // Whether exactly this one point is in the union (set) or missing from it (not set). The
  // complement is cut to valid, or the unused bits above the last point would count as missing.
  auto only = [&](std::size_t point, bool set) {
    for (std::size_t w = 0; w < words; ++w) {
      std::uint64_t expected = point / 64 == w ? std::uint64_t{1} << (point % 64) : 0;
      if ((set ? table[w] : ~table[w] & valid) != expected) return false;
    }
    return true;
  };
  if (only(points - 1, true)) return TlistedSet::onlyOnes;
  if (only(0, true)) return TlistedSet::onlyZeros;
  if (only(0, false)) return TlistedSet::allButZeros;
  if (only(points - 1, false)) return TlistedSet::allButOnes;
  return TlistedSet::other;
}

TcollapseRule coverRule(const Tnetlist& netlist, const Tgate& gate) {
  if (gate.inputCount == 0 || isConstantGate(netlist, gate)) return TcollapseRule::none;
  // Sorting a copy brings equal inputs side by side. A net read twice rules the cover out: its two
  // pins cannot differ, so the table would count points that never occur.
  std::vector<TnetId> inputs(gateInputs(netlist, gate).begin(), gateInputs(netlist, gate).end());
  std::sort(inputs.begin(), inputs.end());
  if (std::adjacent_find(inputs.begin(), inputs.end()) != inputs.end()) return TcollapseRule::none;
  TlistedSet listed = listedSetByForm(netlist, gate);
  if (listed == TlistedSet::other && gate.inputCount <= maxTabledCoverInputs)
    listed = listedSetByTable(netlist, gate);
  // The on-set: what the rows list, or all the rest for an off-set cover.
  TlistedSet on = gate.offSet ? complementOf(listed) : listed;
  const bool single = gate.inputCount == 1;
  // With one input, only all ones and all but zeros are the same set, so both mean a buffer;
  // likewise the other two mean an inverter.
  switch (on) {
    case TlistedSet::onlyOnes:
      return single ? TcollapseRule::bufRule : TcollapseRule::andRule;
    case TlistedSet::allButZeros:
      return single ? TcollapseRule::bufRule : TcollapseRule::orRule;
    case TlistedSet::onlyZeros:
      return single ? TcollapseRule::notRule : TcollapseRule::norRule;
    case TlistedSet::allButOnes:
      return single ? TcollapseRule::notRule : TcollapseRule::nandRule;
    case TlistedSet::other:
      break;
  }
  return TcollapseRule::none;
}

// The representative of every fault: the root of its chain of folds, found without recursion and
// with the chains shortened on the way, so that a long chain is walked once.
std::vector<std::uint32_t> roots(std::vector<std::uint32_t> parent) {
  // If 1 points at 3 and 3 at 5, fault 1 finds root 5, and then both 1 and 3 are set to 5.
  // Pointers in a loop would never end, so the folds need a netlist whose gates form no loop.
  for (std::uint32_t fault = 0; fault < parent.size(); ++fault) {
    std::uint32_t root = fault;
    while (parent[root] != root) root = parent[root];
    for (std::uint32_t at = fault; parent[at] != root;) {
      std::uint32_t next = parent[at];
      parent[at] = root;
      at = next;
    }
  }
  return parent;
}

}  // namespace

TcollapseRule collapseRule(const Tnetlist& netlist, const Tgate& gate) {
  const bool single = gate.inputCount == 1;
  switch (gate.kind) {
    case TgateKind::andGate:
      return single ? TcollapseRule::bufRule : TcollapseRule::andRule;
    case TgateKind::orGate:
      return single ? TcollapseRule::bufRule : TcollapseRule::orRule;
    case TgateKind::nandGate:
      return single ? TcollapseRule::notRule : TcollapseRule::nandRule;
    case TgateKind::norGate:
      return single ? TcollapseRule::notRule : TcollapseRule::norRule;
    case TgateKind::bufGate:
      return TcollapseRule::bufRule;
    case TgateKind::notGate:
      return TcollapseRule::notRule;
    // No input value settles the output of XOR or XNOR alone, so a stuck input still lets the
    // other inputs show there and nothing folds.
    case TgateKind::xorGate:
    case TgateKind::xnorGate:
      return TcollapseRule::none;
    case TgateKind::cover:
      return coverRule(netlist, gate);
  }
  return TcollapseRule::none;
}

TfaultList faultList(const Tnetlist& netlist) {
  const std::size_t nets = netlist.names.size();
  // Each net's destinations, counted, then placed in list order.
  std::vector<std::uint32_t> destinations(nets, 0);
  for (TnetId input : netlist.fanIn) ++destinations[input];
  for (TnetId net : netlist.outputs) ++destinations[net];
  for (const TflipFlop& flipFlop : netlist.flipFlops) ++destinations[flipFlop.input];

  // The net order of the list, and each net's stem line.
  std::vector<TnetId> order = netlist.inputs;
  for (const TflipFlop& flipFlop : netlist.flipFlops) order.push_back(flipFlop.output);
  for (const Tgate& gate : netlist.gates) order.push_back(gate.output);
  std::vector<std::uint32_t> stemLine(nets);
  TfaultList list;
  std::size_t lineCount = 0;
  for (TnetId net : order) {
    stemLine[net] = static_cast<std::uint32_t>(lineCount);
    lineCount += 1 + (destinations[net] > 1 ? destinations[net] : 0);
  }
  // Fault numbers are kept in 32 bits. The stem numbers narrowed in the loop above are not used
  // before this check has passed.
  if (2 * lineCount > UINT32_MAX) throw std::length_error("too many faults");
  list.lines.resize(lineCount);
  for (TnetId net : order) list.lines[stemLine[net]] = {net, TlineKind::stem, 0, 0};

  // Branches take the places after their stem in destination order; pinLine is the line that
  // reaches each gate input, a branch or the stem itself.
  std::vector<std::uint32_t> placed(nets, 0), pinLine(netlist.fanIn.size());
  // Every destination counted above must be placed once, or branches would run into the next net's
  // lines or leave a gap. With a single destination the stem itself is the line, and nothing is
  // written.
  auto place = [&](TnetId net, const Tline& line) {
    if (destinations[net] < 2) return stemLine[net];
    std::uint32_t at = stemLine[net] + 1 + placed[net]++;
    list.lines[at] = line;
    return at;
  };
  for (std::uint32_t g = 0; g < netlist.gates.size(); ++g) {
    const Tgate& gate = netlist.gates[g];
    for (std::uint32_t pin = 0; pin < gate.inputCount; ++pin) {
      TnetId net = netlist.fanIn[gate.firstInput + pin];
      pinLine[gate.firstInput + pin] = place(net, {net, TlineKind::gateBranch, g, pin});
    }
  }
  for (TnetId net : netlist.outputs) place(net, {net, TlineKind::outputBranch, 0, 0});
  for (std::uint32_t f = 0; f < netlist.flipFlops.size(); ++f) {
    TnetId net = netlist.flipFlops[f].input;
    place(net, {net, TlineKind::flipFlopBranch, f, 0});
  }

  // Each input fault that a rule folds points at the output fault it is equivalent to.
  std::vector<std::uint32_t> parent(2 * lineCount);
  for (std::uint32_t fault = 0; fault < parent.size(); ++fault) parent[fault] = fault;
  for (const Tgate& gate : netlist.gates) {
    const TcollapseRule rule = collapseRule(netlist, gate);
    if (rule == TcollapseRule::none) continue;
    const std::uint32_t out = 2 * stemLine[gate.output];
    for (std::uint32_t pin = 0; pin < gate.inputCount; ++pin) {
      // A line leads to at most one gate input, so no fault's pointer is set by two gates. A stem
      // that is also watched or read elsewhere has branches, and then only the branch folds.
      const std::uint32_t in = 2 * pinLine[gate.firstInput + pin];
      switch (rule) {
        case TcollapseRule::andRule:
          parent[in] = out;
          break;
        case TcollapseRule::nandRule:
          parent[in] = out + 1;
          break;
        case TcollapseRule::orRule:
          parent[in + 1] = out + 1;
          break;
        case TcollapseRule::norRule:
          parent[in + 1] = out;
          break;
        case TcollapseRule::bufRule:
          parent[in] = out;
          parent[in + 1] = out + 1;
          break;
        case TcollapseRule::notRule:
          parent[in] = out + 1;
          parent[in + 1] = out;
          break;
        case TcollapseRule::none:
          break;
      }
    }
  }
  list.representative = roots(std::move(parent));
  return list;
}

std::string escapedName(std::string_view name) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(name.size());
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    // Escaping the backslash itself keeps different names different: a tab becomes \x09, while a
    // name that spells out \x09 becomes \x5Cx09.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\' && byte != '>') {
      shown += c;
    } else {
      shown += "\\x";
      shown += hex[byte >> 4];
      shown += hex[byte & 15];
    }
  }
  return shown;
}

std::string siteName(const Tnetlist& netlist, const Tline& line) {
  std::string site = escapedName(netlist.names[line.net]);
  auto branchTo = [&](TnetId driven, std::uint32_t pin) {
    site += '>';
    site += escapedName(netlist.names[driven]);
    site += '.';
    site += std::to_string(pin + 1);
  };
  switch (line.kind) {
    case TlineKind::stem:
      break;
    case TlineKind::gateBranch:
      branchTo(netlist.gates[line.to].output, line.pin);
      break;
    case TlineKind::outputBranch:
      site += ">OUTPUT";
      break;
    case TlineKind::flipFlopBranch:
      branchTo(netlist.flipFlops[line.to].output, 0);
      break;
  }
  return site;
}
