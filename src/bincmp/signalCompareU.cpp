/*
 * Pairs the signals of two files by name and finds their differences by XOR of whole packed words.
 * Each file is first reduced to one line per name; the pick then chooses among the expected
 * signals, and the chosen ones are looked up in the actual file. Signals that only the actual file
 * holds are not looked at. The pairs are pointers into both inputs, so no bits are copied.
 */
#include "signalCompareU.h"

#include <algorithm>
#include <bit>
#include <string_view>
#include <unordered_map>
#include <utility>

TcomparedFile lastLineOfEachName(std::vector<TpackedLine> lines) {
  TcomparedFile file;
  std::unordered_map<std::string, std::size_t> at;
  for (TpackedLine& line : lines) {
    // For lines a, b, a the third finds place 0 and replaces the first a there, giving the later
    // a, then b. The map copies the name before the line is moved from.
    auto [place, added] = at.try_emplace(line.name, file.signals.size());
    if (added)
      file.signals.push_back(std::move(line));
    else
      file.signals[place->second] = std::move(line);
  }
  return file;
}

namespace {

// The signals of `expected` that are compared, in its order.
std::vector<const TpackedLine*> comparedSignals(const TcomparedFile& expected,
                                                const TnameMap& names,
                                                const std::optional<TsignalPick>& only) {
  std::vector<const TpackedLine*> picked;
  if (!only) {
    for (const TpackedLine& signal : expected.signals) picked.push_back(&signal);
    return picked;
  }
  std::vector<bool> found(only->entries().size(), false);
  for (const TpackedLine& signal : expected.signals)
    if (std::optional<std::size_t> entry = only->find(signal.name, names.originalOf(signal.name))) {
      found[*entry] = true;
      picked.push_back(&signal);
    }
  // Checked after all signals, since any of them may answer to an entry; the first unanswered
  // entry in list order is the one thrown.
  for (std::size_t i = 0; i < found.size(); ++i)
    if (!found[i]) throw TunknownSignal{only->entries()[i]};
  return picked;
}

}  // namespace

Tcomparison compareSignals(const TcomparedFile& expected, const TcomparedFile& actual,
                           const TnameMap& names, const std::optional<TsignalPick>& only) {
  // The keys view the names inside `actual`, which must stay unchanged meanwhile.
  std::unordered_map<std::string_view, const TpackedLine*> actualByName;
  for (const TpackedLine& signal : actual.signals) actualByName.emplace(signal.name, &signal);

  Tcomparison result;
  std::vector<std::pair<const TpackedLine*, const TpackedLine*>> pairs;
  for (const TpackedLine* signal : comparedSignals(expected, names, only)) {
    ++result.signals;
    auto other = actualByName.find(signal->name);
    // A missing signal counts as differing and its length still counts in `positions`, but it
    // marks no differing position.
    if (other == actualByName.end()) {
      result.missing.push_back(signal->name);
      ++result.differingSignals;
      result.positions = std::max<std::uint64_t>(result.positions, signal->length);
      continue;
    }
    pairs.emplace_back(signal, other->second);
    result.positions =
        std::max<std::uint64_t>(result.positions, std::max(signal->length, other->second->length));
  }

  // Where any signal differs, a word of positions at a time.
  std::vector<Tword> anywhere((result.positions + wordBits - 1) / wordBits, 0);
  for (const auto& [wanted, got] : pairs) {
    // Runs to the longer of the two, so that true bits past the shorter one's end count as
    // differences.
    std::size_t words = std::max(wanted->bits.words.size(), got->bits.words.size());
    bool differs = false;
    for (std::size_t w = 0; w < words; ++w) {
      Tword diff = wanted->bits.word(w) ^ got->bits.word(w);
      if (diff == 0) continue;
      // Merged by OR, so a position where several signals differ counts once: differences at 3 in
      // one signal and at 3 and 5 in another make 2.
      anywhere[w] |= diff;
      if (!differs) {
        differs = true;
        // The lowest set bit is the earliest position, counted from 1: with 64-bit words, w = 1
        // and diff = 8 give 64 + 3 + 1 = 68. The strict comparison below leaves a tie to the
        // earlier signal.
        Tposition position = static_cast<Tposition>(w * wordBits) + std::countr_zero(diff) + 1;
        if (!result.first || position < result.first->position)
          result.first = TfirstDifference{wanted->name, position, wanted->bits.bit(position),
                                          got->bits.bit(position)};
      }
    }
    result.differingSignals += differs;
  }
  for (Tword word : anywhere) result.differingPositions += std::popcount(word);
  return result;
}
