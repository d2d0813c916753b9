/*
 * Turns the names and gates a reader reports into arrays that refer to each other by number, then
 * puts the gates in dependency order. Gates and flip-flops are stored at once, but their net names
 * are only queued; resolve() looks a batch up and writes the net numbers into the places left for
 * them. Those numbers are final only after resolve(), which finish() runs before it checks for
 * undriven nets. Inputs and rows join the gate begun last, so beginGate() must come first.
 * dependencyOrder() needs every net driven, as finish() ensures.
 */
#include "netlistU.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "escapedTextU.h"

// A row of nothing but '-' matches whatever the inputs are, so the sum of products no longer
// depends on them. A row of length 0 counts too, as the search finds no character in it.
bool isConstantGate(const Tnetlist& netlist, const Tgate& gate) {
  if (gate.kind != TgateKind::cover) return false;
  if (gate.rowCount == 0) return true;
  for (std::uint32_t r = 0; r < gate.rowCount; ++r)
    if (netlist.rows[gate.firstRow + r].find_first_not_of('-') == std::string_view::npos)
      return true;
  return false;
}

std::string quotedName(std::string_view name) {
  // The backslash is escaped as well, so a name that itself spells \x41 cannot be mistaken for an
  // escaped byte.
  static constexpr TescapeRule rule{
      [](unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '\\'; }, "\\x", true};
  std::string shown = "'";
  appendEscaped(shown, name, rule);
  return shown + "'";
}

TnetId TnetIndex::find(std::string_view name, std::uint64_t hash, TnetId newId) {
  const auto size = static_cast<std::uint32_t>(name.size());
  Tslot& slot = slots_.find(hash, [&](const Tslot& slot) {
    return slot.size == size && std::memcmp(slot.bytes, name.data(), size) == 0;
  });
  if (!slot.empty()) return slot.id;
  // The slot is a reference into the table, so this assignment is the insertion. It keeps the
  // pointer to the name's bytes and does not copy them.
  slot = {name.data(), size, newId, hash};
  slots_.added();
  return newId;
}

// A net is named once where it is driven and about twice more where it is read, each time with a
// separator; a guess of one net per 32 bytes saves most of the growing on large files.
TnetlistBuilder::TnetlistBuilder(std::vector<char> source) : ids_(source.size() / 32) {
  // Moved in the body, after the initializer above has read the size.
  netlist_.source = std::move(source);
  pending_.reserve(batch);
}

void TnetlistBuilder::queue(const Tpending& pending) {
  // The index keeps a name's length in 32 bits, and find() narrows it without a check of its own.
  if (pending.name.size() > UINT32_MAX) throw std::length_error("net name too long");
  pending_.push_back(pending);
  // An error found in resolve() can therefore come out of a later add call than the one at fault;
  // it still carries the line queued with its own name.
  if (pending_.size() == batch) resolve();
}

// Also run by finish() and fail() on a part-filled or empty queue. Entries are applied in the
// order they were queued, which decides the net numbers and which of two drivers counts as the
// first.
void TnetlistBuilder::resolve() {
  // Three passes: start loading every slot, then every name a slot points at, then look up.
  ids_.reserveFor(pending_.size());
  for (Tpending& pending : pending_) {
    pending.hash = TnetIndex::hashOf(pending.name);
    ids_.hintSlot(pending.hash);
  }
  for (const Tpending& pending : pending_) ids_.hintBytes(pending.hash);
  for (const Tpending& pending : pending_) {
    TnetId id = net(pending);
    switch (pending.role) {
      case Trole::input:
        // Driven before it is listed: drivenAt() searches the inputs first, so for a net that a
        // flip-flop already drives it would otherwise give this line as the first one.
        drive(id, inputDriver, pending.line);
        netlist_.inputs.push_back(id);
        inputLines_.push_back(pending.line);
        break;
      case Trole::output:
        if (!isOutput_[id]) {
          netlist_.outputs.push_back(id);
          outputLines_.push_back(pending.line);
        }
        isOutput_[id] = true;
        break;
      case Trole::gateOutput:
        drive(id, pending.at, pending.line);
        netlist_.gates[pending.at].output = id;
        break;
      case Trole::gateInput:
        netlist_.fanIn[pending.at] = id;
        break;
      case Trole::flipFlopOutput:
        drive(id, inputDriver, pending.line);
        netlist_.flipFlops[pending.at].output = id;
        break;
      case Trole::flipFlopInput:
        netlist_.flipFlops[pending.at].input = id;
        break;
    }
  }
  pending_.clear();
}

TnetId TnetlistBuilder::net(const Tpending& pending) {
  if (netlist_.names.size() >= inputDriver) throw std::length_error("too many nets");
  const auto newId = static_cast<TnetId>(netlist_.names.size());
  TnetId id = ids_.find(pending.name, pending.hash, newId);
  // Every number handed out so far is below names.size(), so getting newId back means the name is
  // new. With 5 nets known, newId is 5 and a known name gives 0 to 4. The arrays indexed by net
  // must grow together here.
  if (id == newId) {
    netlist_.names.push_back(pending.name);
    netlist_.driver.push_back(noDriver);
    isOutput_.push_back(false);
  }
  return id;
}

void TnetlistBuilder::drive(TnetId net, TgateId driver, std::uint64_t line) {
  if (netlist_.driver[net] != noDriver)
    throw TnetlistError{line, "net " + quotedName(netlist_.names[net]) +
                                  " is driven twice (first at line " +
                                  std::to_string(drivenAt(net)) + ")"};
  netlist_.driver[net] = driver;
}

// A gate's line is found by its number, but inputs and flip-flop outputs share the value
// inputDriver, so their lists are searched. The net must have a driver: noDriver would be taken
// for a gate number.
std::uint64_t TnetlistBuilder::drivenAt(TnetId net) const {
  TgateId driver = netlist_.driver[net];
  if (driver != inputDriver) return netlist_.gates[driver].line;
  for (std::size_t i = 0; i < netlist_.inputs.size(); ++i)
    if (netlist_.inputs[i] == net) return inputLines_[i];
  for (const TflipFlop& flipFlop : netlist_.flipFlops)
    if (flipFlop.output == net) return flipFlop.line;
  return 0;
}

// The lists are each in their own order, so all three are scanned for the smallest line. A use as
// gate input counts at the line of the gate, since fanIn keeps no lines.
std::uint64_t TnetlistBuilder::firstUse(TnetId net) const {
  std::uint64_t first = UINT64_MAX;
  for (std::size_t i = 0; i < netlist_.outputs.size(); ++i)
    if (netlist_.outputs[i] == net) first = std::min(first, outputLines_[i]);
  for (const Tgate& gate : netlist_.gates)
    for (TnetId input : gateInputs(netlist_, gate))
      if (input == net) first = std::min(first, gate.line);
  for (const TflipFlop& flipFlop : netlist_.flipFlops)
    if (flipFlop.input == net) first = std::min(first, flipFlop.line);
  return first;
}

void TnetlistBuilder::addInput(std::string_view name, std::uint64_t line) {
  queue({name, line, Trole::input, 0});
}

void TnetlistBuilder::addOutput(std::string_view name, std::uint64_t line) {
  queue({name, line, Trole::output, 0});
}

void TnetlistBuilder::beginGate(TgateKind kind, std::string_view output, std::uint64_t line) {
  // Gate numbers share their type with inputDriver and noDriver, the two largest values, and must
  // stay below both.
  if (netlist_.gates.size() >= inputDriver) throw std::length_error("too many gates");
  auto id = static_cast<TgateId>(netlist_.gates.size());
  Tgate& gate = netlist_.gates.emplace_back();
  gate.kind = kind;
  gate.line = line;
  // The gate's inputs and rows are runs that start at the present ends: with 7 entries in fanIn, a
  // gate of 3 inputs gets places 7 to 9. This holds only while no other gate is begun in between.
  gate.firstInput = static_cast<std::uint32_t>(netlist_.fanIn.size());
  gate.firstRow = static_cast<std::uint32_t>(netlist_.rows.size());
  queue({output, line, Trole::gateOutput, id});
}

void TnetlistBuilder::addGateInput(std::string_view name, std::uint64_t line) {
  if (netlist_.fanIn.size() >= UINT32_MAX) throw std::length_error("too many gate inputs");
  auto at = static_cast<std::uint32_t>(netlist_.fanIn.size());
  // The place must exist before queue(), which may resolve the batch at once and write to it.
  // Until then the 0 is a filler, not net 0.
  netlist_.fanIn.push_back(0);
  ++netlist_.gates.back().inputCount;
  queue({name, line, Trole::gateInput, at});
}

void TnetlistBuilder::addRow(std::string_view plane, bool offSet) {
  if (netlist_.rows.size() >= UINT32_MAX) throw std::length_error("too many cover rows");
  netlist_.rows.push_back(plane);
  Tgate& gate = netlist_.gates.back();
  ++gate.rowCount;
  // The flag is one per gate and the last row sets it, so the rows of a gate must agree on it.
  gate.offSet = offSet;
}

void TnetlistBuilder::addFlipFlop(std::string_view input, std::string_view output,
                                  std::uint64_t line) {
  if (netlist_.flipFlops.size() >= UINT32_MAX) throw std::length_error("too many flip-flops");
  auto at = static_cast<std::uint32_t>(netlist_.flipFlops.size());
  netlist_.flipFlops.push_back({0, 0, line});
  // The output is queued first, so when both names are new it gets the lower net number.
  queue({output, line, Trole::flipFlopOutput, at});
  queue({input, line, Trole::flipFlopInput, at});
}

void TnetlistBuilder::fail(std::uint64_t line, std::string message) {
  resolve();
  throw TnetlistError{line, std::move(message)};
}

Tnetlist TnetlistBuilder::finish() {
  resolve();
  // Nets are numbered in the order they are first named, so the first one undriven is the one
  // used first.
  for (TnetId id = 0; id < netlist_.names.size(); ++id)
    if (netlist_.driver[id] == noDriver)
      throw TnetlistError{firstUse(id), "undefined net " + quotedName(netlist_.names[id]) +
                                            ": no input or gate drives it"};
  // The index points into the source buffer, which now leaves with the netlist. The builder is
  // spent after this call.
  ids_ = TnetIndex();
  return std::move(netlist_);
}

std::vector<TgateId> dependencyOrder(const Tnetlist& netlist) {
  // A gate is open while it is on the current path and placed once it is in the order.
  enum : std::uint8_t { unseen, open, placed };
  const std::vector<Tgate>& gates = netlist.gates;
  std::vector<std::uint8_t> state(gates.size(), unseen);
  std::vector<TgateId> order;
  order.reserve(gates.size());
  // A depth-first walk over the drivers of each gate's inputs, with the path on the heap: a gate is
  // placed once every driver of its inputs is. Meeting an open gate again closes a loop.
  struct Tstep {
    TgateId gate;
    std::uint32_t nextInput;
  };
  std::vector<Tstep> path;
  for (TgateId start = 0; start < gates.size(); ++start) {
    if (state[start] != unseen) continue;
    state[start] = open;
    path.push_back({start, 0});
    while (!path.empty()) {
      // This reference dies when path grows, so nextInput is advanced before the push at the end
      // of the loop and step is not used after it.
      Tstep& step = path.back();
      const Tgate& gate = gates[step.gate];
      if (step.nextInput == 0)  // the drivers are far apart when the file is out of order
        for (TnetId input : gateInputs(netlist, gate))
          if (netlist.driver[input] < inputDriver)
            __builtin_prefetch(&gates[netlist.driver[input]]);
      // All drivers are placed by now. If gate 0 reads gate 1 and gate 1 reads only inputs, gate 1
      // is pushed on top of gate 0 and finishes first, giving 1, 0.
      if (step.nextInput == gate.inputCount) {
        state[step.gate] = placed;
        order.push_back(step.gate);
        path.pop_back();
        continue;
      }
      TnetId input = netlist.fanIn[gate.firstInput + step.nextInput++];
      TgateId driver = netlist.driver[input];
      // Flip-flop outputs have inputDriver too, so a loop that passes through a flip-flop ends
      // here and is no error.
      if (driver == inputDriver || state[driver] == placed) continue;
      // A gate that reads its own output is caught as well, being open itself.
      if (state[driver] == open)
        throw TnetlistError{gates[driver].line,
                            "combinational loop through net " + quotedName(netlist.names[input])};
      state[driver] = open;
      path.push_back({driver, 0});
    }
  }
  return order;
}

std::vector<TnetId> sourceNets(const Tnetlist& netlist) {
  std::vector<TnetId> nets = netlist.inputs;
  for (const TflipFlop& flipFlop : netlist.flipFlops) nets.push_back(flipFlop.output);
  return nets;
}

std::vector<std::string_view> sourceNames(const Tnetlist& netlist) {
  std::vector<std::string_view> names;
  // The names are views into netlist.source and must not outlive it.
  for (TnetId net : sourceNets(netlist)) names.push_back(netlist.names[net]);
  return names;
}
