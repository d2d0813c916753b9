// bitCompilerU: the environment of the fast engine (every signal name resolved to its record), and
// the compiler that turns a definition's tree once into a flat postfix program over packed bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "packedStreamsU.h"
#include "parseTreeU.h"

enum class TinstrCode : std::uint8_t {
  leaf,       // push a record's bits
  missing,    // push 0; the leaf is reported where it is reached
  negate,     // top = NOT top
  andTop,     // pop r; top = top AND r
  orTop,      // pop r; top = top OR r
  andLeaf,    // top = top AND a record's bits
  orLeaf,     // top = top OR a record's bits
  reachAnd,   // the right side of AND is reached where its left side (the top) is true
  reachOr,    // the right side of OR is reached where its left side is false
  reachDone,  // back to the reach in force before the matching reachAnd / reachOr
};

// One instruction. `operand` is an environment record for leaf instructions and a report slot
// for `missing`; `negated` complements a leaf's bits (an XOR mask, not a separate path).
struct Tinstruction {
  TinstrCode code;
  bool negated = false;
  std::uint32_t operand = 0;
};

// A definition compiled against the environment it runs in.
struct Tprogram {
  std::vector<Tinstruction> code;
  std::vector<std::string> reports;  // one not-found line per missing leaf, in evaluation order
  std::size_t valueDepth = 0;        // stack depth the code needs
  std::size_t reachDepth = 0;
};

// The environment: every input record and every result so far, each name resolved to the record
// that the lookup from the list's front would find.
class Tenvironment {
 public:
  explicit Tenvironment(const TpackedInputs& inputs);
  // The record named `name`, or -1.
  std::int64_t find(std::string_view name) const;
  const TpackedBits& bits(std::uint32_t record) const { return *records_[record]; }
  Tposition longest() const { return longest_; }
  // Makes `bits` the record named `name`, in front of all others; `bits` must outlive this.
  void push(std::string_view name, const TpackedBits& bits);

 private:
  std::vector<const TpackedBits*> records_;
  std::unordered_map<std::uint64_t, std::uint32_t> byName_;  // a leaf name packed into a word
  Tposition longest_ = 0;
};

// Compiles the definition's value (the root's, or for "=" its right side's).
Tprogram compileDefinition(const Ttree& definition, const Tenvironment& environment);
