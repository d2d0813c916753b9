// stimulusU: input signals for a netlist's inputs: every combination of them, or seeded random
// vectors, one position per vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "packedStreamsU.h"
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

// The bit of the counter that each input holds for all, counted like a testbench's counter over
// the inputs in declaration order: a bus (names base[i]) stands at the place of its first bit,
// its bits by index upward, and the first place is the least significant.
std::vector<unsigned> counterBits(const std::vector<std::string_view>& originals);

// Writes one 'name=bits' line per name, CR LF. For all, position k + 1 holds k in binary, each
// name its bit of counterBits(originals) (at most maxExhaustiveInputs names; `originals` are the
// names' original names, the names themselves when empty). For random, the bits come from the
// splitmix64 sequence started at SEED: the first name takes the first N bits, 64 from each number
// lowest first, the next name the next N, and so on. A `heldLow` name is one more line in front,
// 0 at every position, that does not count among the names.
void writeStimulus(TtextWriter& out, const std::vector<std::string_view>& names,
                   const Tstimulus& stimulus, std::string_view heldLow = {},
                   const std::vector<std::string_view>& originals = {});

// The same bits packed, one signal per input, each stimulusLength positions long; `originals`
// are the inputs' original names, in declaration order, that all counts over.
std::vector<TpackedBits> stimulusBits(const Tstimulus& stimulus,
                                      const std::vector<std::string_view>& originals);
