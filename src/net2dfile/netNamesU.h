// netNamesU: the short names that nets get in the definition and signal files: at most 5 bytes,
// never an operator, unique within the netlist, and the same for the same netlist on every run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binStreamsU.h"
#include "netlistU.h"

struct TshortName {
  std::array<char, maxLeafName> bytes{};
  std::uint8_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};

// The first byte of the names of the flip-flops' nets in the full-scan view, and of no other
// name, so that names.TXT, ports.TXT and the signal files tell them apart.
inline constexpr char scanMark = '@';

// Whether a net keeps its own name: 1 to 5 bytes, each from "!" to "~" but not "=", "(" or ")",
// not starting with the scan mark, and not the operator AND or OR.
bool keepsOwnName(std::string_view name);

// How many made-up names there are.
inline constexpr std::uint64_t madeUpNameCount =
    52ull * (1 + 62 + 62 * 62 + 62 * 62 * 62 + 62ull * 62 * 62 * 62);

// The made-up name numbered `index` (below madeUpNameCount), shorter names first: a first byte
// from A-Z a-z, then bytes from 0-9 A-Z a-z, counting in that order: A, ..., Z, a, ..., z, A0,
// ..., A9, AA, ..., Az, B0, ...
TshortName madeUpName(std::uint64_t index);

// Hands out the made-up names in turn, passing over `kept` (the names that nets keep) and AND and
// OR. Throws std::length_error when they run out.
class TmadeUpNames {
 public:
  TmadeUpNames() = default;
  explicit TmadeUpNames(std::unordered_set<std::string_view> kept) : kept_(std::move(kept)) {}
  TshortName next();

 private:
  std::unordered_set<std::string_view> kept_;
  std::uint64_t next_ = 0;
};

// The names of a netlist's nets; its views are into the netlist, which must outlive it.
struct TnetNames {
  std::vector<TshortName> byNet;
  // The input of its own that a netlist without inputs gets when a constant needs one.
  std::optional<TshortName> constantSource;
  // The names after those of the nets, for definitions that are parts of a net's.
  TmadeUpNames more;
};

// Names every net. A flip-flop's input or output net gets the scan mark and a made-up name of at
// most 4 bytes, in turn. A net that can keep its name keeps it; the others get the made-up names
// in turn, skipping those that nets keep and AND and OR: first the constant source that a netlist
// without inputs or flip-flops gets when it has a constant gate, then the inputs in declaration
// order, then the flip-flops' outputs, then the outputs of the gates in file order. Throws
// std::length_error when the made-up names run out.
TnetNames shortNames(const Tnetlist& netlist);
