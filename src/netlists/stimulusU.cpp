/*
 * Makes the test signals for a netlist's inputs, either as text lines or as packed words.
 * parseStimulus() reads the request, stimulusLength() fixes the number of positions, and
 * writeStimulus() and stimulusBits() produce the bits. Both take the counter places from
 * counterBits() and the random numbers from splitmix64(), but each has its own loop, so a change
 * to the bit order in one must be made in the other. Random bits run on from one input to the
 * next, so the order of the inputs matters.
 */
#include "stimulusU.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "busNamesU.h"

namespace {

// Takes the whole text or nothing: "12x" fails because the parse stops early, and 2^64 or more
// fails as out of range. Leading zeros pass, so "007" is 7.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Steps the state by a constant and returns a mix of it, modulo 2^64 by unsigned wrap-around.
// Changing a constant or a shift changes the bits that every seed stands for.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
  return z ^ (z >> 31);
}

constexpr std::size_t chunkBytes = 1 << 16;  // bytes of bits put in the buffer at a time

// Writes `count` bits made by `fill(char* at, std::size_t from, std::size_t n)`, which puts the
// bits of positions from + 1 to from + n at `at`.
template <class Fill>
void writeBits(TtextWriter& out, std::uint64_t count, Fill&& fill) {
  // Chunks are filled in rising order without gaps, which the random fill relies on since it
  // carries its state from call to call. A line of 2^24 positions takes 256 chunks.
  for (std::uint64_t done = 0; done < count;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, count - done));
    fill(out.reserve(n), done, n);
    out.commit(n);
    done += n;
  }
}

// The bits of the splitmix64 sequence in order, 64 from each number lowest first.
class TrandomBits {
 public:
  explicit TrandomBits(std::uint64_t seed) : state_(seed) {}
  // The next `count` bits (1 to 64), the first in bit 0.
  Tword take(unsigned count) {
    if (left_ == 0) refill();
    Tword bits = word_;
    unsigned got = left_;
    if (got >= count) {
      consume(count);
    } else {
      // Here got is 1 to 63, so the shift below is in range. With 24 bits left, take(64) puts them
      // lowest, adds 40 from the next number and leaves 24 again.
      refill();
      bits |= word_ << got;
      consume(count - got);
    }
    // A shift by 64 would be undefined, so a full word is returned as it is. Otherwise bits not
    // yet due are masked off.
    return count == 64 ? bits : bits & ((Tword{1} << count) - 1);
  }

 private:
  void refill() {
    word_ = splitmix64(state_);
    left_ = 64;
  }
  void consume(unsigned count) {
    // Zeros come in from the top, so the bits above left_ are 0 and take() can combine words with
    // a plain OR.
    word_ = count == 64 ? 0 : word_ >> count;
    left_ -= count;
  }

  std::uint64_t state_;
  Tword word_ = 0;
  unsigned left_ = 0;
};

}  // namespace

std::optional<Tstimulus> parseStimulus(std::string_view text) {
  if (text == "all") return Tstimulus{};
  if (!text.starts_with("random:")) return std::nullopt;
  text.remove_prefix(7);
  std::size_t colon = text.find(':');
  Tstimulus stimulus{Tstimulus::Tkind::random, 0, 1};
  // Without a second colon, substr() takes all the rest: "random:100" gives 100 vectors and keeps
  // seed 1. With one, a seed must follow, so "random:100:" is refused.
  auto vectors = decimal(text.substr(0, colon));
  if (!vectors || *vectors == 0) return std::nullopt;
  stimulus.vectors = *vectors;
  if (colon != std::string_view::npos) {
    auto seed = decimal(text.substr(colon + 1));
    if (!seed) return std::nullopt;
    stimulus.seed = *seed;
  }
  return stimulus;
}

std::uint64_t stimulusLength(const Tstimulus& stimulus, std::size_t inputs) {
  if (stimulus.kind == Tstimulus::Tkind::random) return stimulus.vectors;
  // Tested before the shift, which would be undefined from 64 inputs on. No inputs at all still
  // give one position.
  if (inputs > maxExhaustiveInputs)
    throw std::length_error("too many inputs for every combination");
  return std::uint64_t{1} << inputs;
}

// For a, b[1], c, b[0] the places are a, then b, then c. Numbering goes a 0, b[0] 1, b[1] 2, c 3,
// so the result in input order is 0, 2, 3, 1.
std::vector<unsigned> counterBits(const std::vector<std::string_view>& originals) {
  // Each input's place: a bus's first bit opens a place that its later bits join.
  std::unordered_map<std::string_view, std::size_t> busPlace;
  std::vector<std::vector<std::pair<std::uint32_t, std::size_t>>> places;  // index, input
  for (std::size_t i = 0; i < originals.size(); ++i) {
    std::optional<TbusBit> bit = busBit(originals[i]);
    if (!bit) {
      places.push_back({{0, i}});
      continue;
    }
    // places.size() is the number the new place will have, so the place must be added right after
    // a new base is entered.
    auto [place, added] = busPlace.try_emplace(bit->base, places.size());
    if (added) places.emplace_back();
    places[place->second].emplace_back(bit->index, i);
  }
  std::vector<unsigned> bits(originals.size());
  unsigned next = 0;
  for (auto& place : places) {
    std::stable_sort(place.begin(), place.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, input] : place) bits[input] = next++;
  }
  return bits;
}

void writeStimulus(TtextWriter& out, const std::vector<std::string_view>& names,
                   const Tstimulus& stimulus, std::string_view heldLow,
                   const std::vector<std::string_view>& originals) {
  const std::uint64_t length = stimulusLength(stimulus, names.size());
  if (!heldLow.empty()) {
    out.write(heldLow);
    out.write("=");
    writeBits(out, length, [](char* at, std::uint64_t, std::size_t n) { std::memset(at, '0', n); });
    out.write("\r\n");
  }
  const std::vector<unsigned> counter = stimulus.kind == Tstimulus::Tkind::all
                                            ? counterBits(originals.empty() ? names : originals)
                                            : std::vector<unsigned>{};
  // Kept outside the loop so that each name goes on where the last one stopped. With 100 vectors
  // the first name uses 64 bits and then 36, and the second starts with the 28 left over.
  std::uint64_t state = stimulus.seed;
  std::uint64_t word = 0;
  unsigned wordLeft = 0;  // random bits of `word` not yet used
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.write(names[i]);
    out.write("=");
    if (stimulus.kind == Tstimulus::Tkind::all) {
      // Runs of 2^k zeros and then 2^k ones, for the name that holds bit k.
      const unsigned shift = counter[i];
      writeBits(out, length, [shift](char* at, std::uint64_t from, std::size_t n) {
        for (std::size_t j = 0; j < n; ++j) at[j] = ((from + j) >> shift) & 1 ? '1' : '0';
      });
    } else {
      writeBits(out, length, [&](char* at, std::uint64_t, std::size_t n) {
        for (std::size_t j = 0; j < n; ++j) {
          if (wordLeft == 0) {
            word = splitmix64(state);
            wordLeft = 64;
          }
          at[j] = word & 1 ? '1' : '0';
          word >>= 1;
          --wordLeft;
        }
      });
    }
    out.write("\r\n");
  }
}

std::vector<TpackedBits> stimulusBits(const Tstimulus& stimulus,
                                      const std::vector<std::string_view>& originals) {
  const std::size_t inputs = originals.size();
  const std::uint64_t length = stimulusLength(stimulus, inputs);
  const bool all = stimulus.kind == Tstimulus::Tkind::all;
  const std::vector<unsigned> counter = all ? counterBits(originals) : std::vector<unsigned>{};
  // For every combination, up to 5 inputs fit in a part word alone, and from 6 inputs on there are
  // only full words.
  const std::uint64_t fullWords = length / wordBits;
  const auto rest = static_cast<unsigned>(length % wordBits);
  std::vector<TpackedBits> bits(inputs);
  TrandomBits random(stimulus.seed);
  for (std::size_t i = 0; i < inputs; ++i) {
    TpackedBits& signal = bits[i];
    signal.words.reserve(fullWords + (rest > 0));
    const unsigned shift = all ? counter[i] : 0;
    // Every combination: bit j of word w is ((64 w + j) >> shift) & 1.
    auto allWord = [shift](std::uint64_t w) -> Tword {
      // From bit 6 up, the counter bit is the same throughout a word. For shift 7, words 0 and 1
      // are all zeros and words 2 and 3 all ones. Lower bits repeat within a word, so one pattern
      // serves each word.
      if (shift >= 6) return ((w << 6) >> shift) & 1 ? ~Tword{0} : 0;
      constexpr Tword patterns[6] = {0xAAAAAAAAAAAAAAAA, 0xCCCCCCCCCCCCCCCC, 0xF0F0F0F0F0F0F0F0,
                                     0xFF00FF00FF00FF00, 0xFFFF0000FFFF0000, 0xFFFFFFFF00000000};
      return patterns[shift];
    };
    for (std::uint64_t w = 0; w < fullWords; ++w)
      signal.append(all ? allWord(w) : random.take(64), wordBits);
    // append() stores the bits unmasked, so those past rest must be 0; take() clears them itself.
    // With 3 inputs, rest is 8 and shift 0 gives 0xAA.
    if (rest > 0)
      signal.append(all ? allWord(fullWords) & ((Tword{1} << rest) - 1) : random.take(rest), rest);
  }
  return bits;
}
