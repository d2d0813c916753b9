// netlistU: a combinational netlist as the readers build it (nets by name, the one gate that drives
// each, the ports, and in the full-scan view the flip-flops), the checks that every used net is
// driven exactly once, and the dependency order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flatTableU.h"

using TnetId = std::uint32_t;
using TgateId = std::uint32_t;
inline constexpr TgateId noDriver = UINT32_MAX;
inline constexpr TgateId inputDriver = UINT32_MAX - 1;  // the net is a primary input

// What a gate computes from its inputs. A cover is a sum of products over its rows; the gates are
// those of .bench files, of any fan-in.
enum class TgateKind : std::uint8_t {
  cover,
  andGate,
  nandGate,
  orGate,
  norGate,
  xorGate,
  xnorGate,
  bufGate,
  notGate
};

struct Tgate {
  TgateKind kind;
  bool offSet = false;  // covers: the rows list where the output is 0, not where it is 1
  TnetId output = 0;
  std::uint64_t line = 0;                        // where the gate stands, for messages
  std::uint32_t firstInput = 0, inputCount = 0;  // into Tnetlist::fanIn
  std::uint32_t firstRow = 0, rowCount = 0;      // covers: into Tnetlist::rows
};

// A flip-flop of the full-scan view: its output net reads as a pseudo primary input (its driver is
// inputDriver), its input net is watched as a pseudo primary output.
struct TflipFlop {
  TnetId input = 0, output = 0;
  std::uint64_t line = 0;
};

// A netlist that cannot be read or ordered, told at a line of its file (from 1).
struct TnetlistError {
  std::uint64_t line;
  std::string message;
};

// A whole netlist. Names and cover rows are views into `source`, the file's bytes, whose buffer
// stays in place when the netlist is moved.
struct Tnetlist {
  std::vector<char> source;
  std::vector<std::string_view> names;  // by net
  std::vector<TgateId> driver;          // by net: a gate, or inputDriver
  std::vector<TnetId> inputs, outputs;  // in declaration order, each once
  std::vector<Tgate> gates;             // in file order
  std::vector<TnetId> fanIn;
  std::vector<std::string_view> rows;  // each the input plane of a cover row: "0", "1", "-"
  std::vector<TflipFlop> flipFlops;    // in file order; only when read for the full-scan view
};

// The inputs of a gate, as a range of net ids.
inline std::span<const TnetId> gateInputs(const Tnetlist& netlist, const Tgate& gate) {
  return {netlist.fanIn.data() + gate.firstInput, gate.inputCount};
}

// Whether a gate computes a constant: a cover without rows, or with a row that holds no literal.
bool isConstantGate(const Tnetlist& netlist, const Tgate& gate);

// Shows a net name in a message: quoted, with bytes outside printable ASCII and the backslash as
// \xHH, so that a name can never act on the terminal it is shown on.
std::string quotedName(std::string_view name);

// Finds nets by name: each slot holds a name's hash, length, bytes (a view into the file) and
// net, so that a lookup touches one slot and, on a hash match, the name's bytes. The hints let a
// caller start the memory loads of many lookups before it needs any of them.
class TnetIndex {
 public:
  explicit TnetIndex(std::size_t expected = 0) : slots_(expected) {}
  static std::uint64_t hashOf(std::string_view name) { return hashBytes(name); }
  // Room for `more` names beyond those held, so that hints and lookups see the same slots.
  void reserveFor(std::size_t more) { slots_.reserveFor(more); }
  void hintSlot(std::uint64_t hash) const { __builtin_prefetch(&slots_.firstSlot(hash)); }
  // Once the slot hint has had time to land.
  void hintBytes(std::uint64_t hash) const {
    const Tslot& slot = slots_.firstSlot(hash);
    if (!slot.empty() && slot.hashed == hash) __builtin_prefetch(slot.bytes);
  }
  // The net of `name` when the index has it; otherwise `newId`, which it then holds for `name`.
  // `name` must outlive the index, and there must be room.
  TnetId find(std::string_view name, std::uint64_t hash, TnetId newId);

 private:
  struct Tslot {
    const char* bytes = nullptr;  // null for an empty slot
    std::uint32_t size = 0;
    TnetId id = 0;
    std::uint64_t hashed = 0;
    bool empty() const { return bytes == nullptr; }
    std::uint64_t hash() const { return hashed; }
  };

  TflatTable<Tslot> slots_;
};

// Builds a netlist while a reader goes through its file, checking that no net is driven twice and,
// at the end, that every net used is driven. Names are looked up in batches, in the order they
// came, so every check and every net number is what one lookup at a time would give.
class TnetlistBuilder {
 public:
  explicit TnetlistBuilder(std::vector<char> source);
  std::string_view source() const { return {netlist_.source.data(), netlist_.source.size()}; }

  void addInput(std::string_view name, std::uint64_t line);
  void addOutput(std::string_view name, std::uint64_t line);  // a repeated output counts once
  // Starts the gate that drives `output`; its inputs and rows follow.
  void beginGate(TgateKind kind, std::string_view output, std::uint64_t line);
  void addGateInput(std::string_view name, std::uint64_t line);
  void addRow(std::string_view plane, bool offSet);
  // A flip-flop from `input` to `output`: `output` counts as driven, `input` as used.
  void addFlipFlop(std::string_view input, std::string_view output, std::uint64_t line);
  std::size_t gateCount() const { return netlist_.gates.size(); }

  // Throws the reader's error at `line`, or the builder's own at an earlier line.
  [[noreturn]] void fail(std::uint64_t line, std::string message);
  Tnetlist finish();  // throws TnetlistError for a net that is used but never driven

 private:
  enum class Trole : std::uint8_t {
    input,
    output,
    gateOutput,
    gateInput,
    flipFlopOutput,
    flipFlopInput
  };
  struct Tpending {
    std::string_view name;
    std::uint64_t line;
    Trole role;
    std::uint32_t at;  // gateOutput: the gate; gateInput: the place in fanIn; flip-flops: theirs
    std::uint64_t hash = 0;
  };
  static constexpr std::size_t batch = 256;

  void queue(const Tpending& pending);
  void resolve();  // looks up the queued names and applies them
  TnetId net(const Tpending& pending);
  void drive(TnetId net, TgateId driver, std::uint64_t line);
  // Lines for the messages, found only when one is needed.
  std::uint64_t drivenAt(TnetId net) const;
  std::uint64_t firstUse(TnetId net) const;

  Tnetlist netlist_;
  TnetIndex ids_;
  std::vector<Tpending> pending_;
  std::vector<std::uint64_t> inputLines_, outputLines_;  // beside netlist_.inputs and outputs
  std::vector<bool> isOutput_;                           // by net
};

// The gates in an order where each comes after the gates that drive its inputs: file order
// wherever the file already has it. Throws TnetlistError, at the line of a gate on the loop, for
// a combinational loop.
std::vector<TgateId> dependencyOrder(const Tnetlist& netlist);

// The nets that stimulus drives, in the order of the signals written for them: the inputs, then
// the outputs of the flip-flops read as scan ports; and their original names.
std::vector<TnetId> sourceNets(const Tnetlist& netlist);
std::vector<std::string_view> sourceNames(const Tnetlist& netlist);
