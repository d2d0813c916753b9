/*
 * Gives the nets of a netlist short names that come out the same on each run. shortNames first
 * gathers the nets' own names that a made-up name could equal, then walks inputs, flip-flop
 * outputs and gate outputs and picks for each net a marked name, its own name or the next free
 * made-up one. Marked and made-up names both come from madeUpName, each with a counter of its own.
 * The gathering has to be finished before the first made-up name is handed out, or a net reached
 * later could turn out to own it.
 */
#include "netNamesU.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::string_view firstBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view laterBytes =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Call it only for names that keepsOwnName accepts: that bounds the length to what bytes can hold.
TshortName shortNameOf(std::string_view name) {
  TshortName shortName;
  shortName.size = static_cast<std::uint8_t>(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) shortName.bytes[i] = name[i];
  return shortName;
}

// Only names of letters and digits that start with a letter can meet a made-up name.
bool looksMadeUp(std::string_view name) {
  if (name.empty() || firstBytes.find(name.front()) == std::string_view::npos) return false;
  for (char c : name)
    if (laterBytes.find(c) == std::string_view::npos) return false;
  return true;
}

}  // namespace

TshortName TmadeUpNames::next() {
  for (;;) {
    if (next_ == madeUpNameCount)
      throw std::length_error("too many nets to give each a name of at most 5 bytes");
    TshortName name = madeUpName(next_++);
    if (name.view() != "AND" && name.view() != "OR" && !kept_.contains(name.view())) return name;
  }
}

bool keepsOwnName(std::string_view name) {
  if (name.empty() || name.size() > maxLeafName || name == "AND" || name == "OR") return false;
  if (name.front() == scanMark) return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < '!' || byte > '~' || c == '=' || c == '(' || c == ')') return false;
  }
  return true;
}

TshortName madeUpName(std::uint64_t index) {
  // Names of one length form a block; within it the index counts in base 62 after the first byte.
  std::size_t length = 1;
  std::uint64_t block = firstBytes.size();
  // Index 114 passes the 52 one-byte names and becomes 62 among the two-byte names; 62 % 62 gives
  // the last byte 0 and 62 / 62 the first byte B, so the name is B0.
  while (index >= block) {
    index -= block;
    block *= laterBytes.size();
    ++length;
  }
  TshortName name;
  name.size = static_cast<std::uint8_t>(length);
  for (std::size_t i = length; i-- > 1;) {
    name.bytes[i] = laterBytes[index % laterBytes.size()];
    index /= laterBytes.size();
  }
  name.bytes[0] = firstBytes[index];
  return name;
}

TnetNames shortNames(const Tnetlist& netlist) {
  bool addConstantSource = false;
  if (netlist.inputs.empty() && netlist.flipFlops.empty())
    for (const Tgate& gate : netlist.gates)
      addConstantSource = addConstantSource || isConstantGate(netlist, gate);

  std::unordered_set<std::string_view> kept;
  for (std::string_view name : netlist.names)
    if (keepsOwnName(name) && looksMadeUp(name)) kept.insert(name);
  TnetNames names;
  names.more = TmadeUpNames(std::move(kept));
  names.byNet.resize(netlist.names.size());
  if (addConstantSource) names.constantSource = names.more.next();
  std::vector<bool> scanned(netlist.names.size());
  for (const TflipFlop& flipFlop : netlist.flipFlops)
    scanned[flipFlop.input] = scanned[flipFlop.output] = true;
  // Marked names count on their own: the mark keeps them apart from every other name.
  constexpr std::uint64_t markedNameCount = 52ull * (1 + 62 + 62 * 62 + 62 * 62 * 62);
  std::uint64_t nextMarked = 0;
  auto name = [&](TnetId net) {
    std::string_view own = netlist.names[net];
    if (scanned[net]) {
      if (nextMarked == markedNameCount)
        throw std::length_error("too many flip-flop nets to give each a marked name");
      // A tail numbered below markedNameCount has at most 4 bytes, so with the mark the name fits
      // in 5.
      TshortName tail = madeUpName(nextMarked++);
      TshortName& marked = names.byNet[net];
      marked.bytes[0] = scanMark;
      std::copy_n(tail.bytes.begin(), tail.size, marked.bytes.begin() + 1);
      marked.size = static_cast<std::uint8_t>(tail.size + 1);
    } else {
      names.byNet[net] = keepsOwnName(own) ? shortNameOf(own) : names.more.next();
    }
  };
  // A flip-flop's input net is named where its driver comes up, as an input, flip-flop output or
  // gate output, and gets the mark there.
  for (TnetId input : netlist.inputs) name(input);
  for (const TflipFlop& flipFlop : netlist.flipFlops) name(flipFlop.output);
  for (const Tgate& gate : netlist.gates) name(gate.output);
  return names;
}
