// stimulusU: input signals for a netlist's inputs: every combination of them, or seeded random
// vectors, one position per vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "textFilesU.h"

struct Tstimulus {
  enum class Tkind { all, random } kind = Tkind::all;
  std::uint64_t vectors = 0;  // random: how many
  std::uint64_t seed = 1;     // random
};

// Every combination of more inputs than this would be more than 16 M positions.
inline constexpr std::size_t maxExhaustiveInputs = 24;

// Parses "all", "random:N" or "random:N:SEED", N and SEED decimal, N at least 1 and SEED below
// 2^64; nothing for anything else.
std::optional<Tstimulus> parseStimulus(std::string_view text);

// The positions the stimulus gives `inputs` inputs: 2^inputs for all, N for random.
std::uint64_t stimulusLength(const Tstimulus& stimulus, std::size_t inputs);

// Writes one 'name=bits' line per name, CR LF. For all, position p holds combination p - 1 with
// the first name as its most significant bit (at most maxExhaustiveInputs names). For random, the
// bits come from the splitmix64 sequence started at SEED: the first name takes the first N bits,
// 64 from each number lowest first, the next name the next N, and so on. A `heldLow` name is one
// more line in front, 0 at every position, that does not count among the names.
void writeStimulus(TtextWriter& out, const std::vector<std::string_view>& names,
                   const Tstimulus& stimulus, std::string_view heldLow = {});
