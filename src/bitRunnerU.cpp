#include "bitRunnerU.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// Writes the reports of each word of positions in the reference's order: positions upwards, and
// within a position, leaves in evaluation order.
class TreportWriter {
 public:
  TreportWriter(const std::vector<std::string>& reports, TtextWriter& console) : console_(console) {
    for (const std::string& report : reports) {
      if (report.size() > lineRoom) throw std::logic_error("report longer than a leaf name allows");
      Tline& line = lines_.emplace_back();
      std::copy(report.begin(), report.end(), line.bytes.begin());
      line.size = static_cast<std::uint8_t>(report.size());
    }
  }

  // masks[slot * stride] is the reached mask of each missing leaf for this word.
  void write(const Tword* masks, std::size_t stride) {
    live_.clear();
    for (std::size_t s = 0; s < lines_.size(); ++s)
      if (Tword m = masks[s * stride]) live_.push_back({static_cast<std::uint32_t>(s), m});
    if (live_.size() > 8) return writeSorted();
    Tword reached = 0;
    for (const Tlive& leaf : live_) reached |= leaf.mask;
    for (; reached; reached &= reached - 1) {
      Tword position = reached & -reached;
      for (const Tlive& leaf : live_)
        if (leaf.mask & position) put(leaf.slot);
    }
  }

  // Hands what was written back to the console; call before anything else writes there.
  void finish() {
    console_.commit(static_cast<std::size_t>(out_ - base_));
    base_ = out_ = end_ = nullptr;
  }

 private:
  static constexpr std::size_t lineRoom = 32, chunk = 1 << 16;

  // One report line, padded so that copying it is two fixed 16-byte moves.
  struct Tline {
    std::array<char, lineRoom> bytes{};
    std::uint8_t size = 0;
  };
  struct Tlive {
    std::uint32_t slot;
    Tword mask;
  };

  void put(std::uint32_t slot) {
    if (static_cast<std::size_t>(end_ - out_) < lineRoom) {
      finish();
      base_ = out_ = console_.reserve(chunk);
      end_ = base_ + chunk;
    }
    std::memcpy(out_, lines_[slot].bytes.data(), lineRoom);
    out_ += lines_[slot].size;
  }

  // Many leaves reached in one word: a counting sort by position keeps the cost linear in
  // leaves plus reports.
  void writeSorted() {
    std::array<std::uint32_t, wordBits + 1> start{};
    for (const Tlive& leaf : live_)
      for (Tword m = leaf.mask; m; m &= m - 1) ++start[std::countr_zero(m) + 1];
    for (unsigned b = 0; b < wordBits; ++b) start[b + 1] += start[b];
    order_.resize(start[wordBits]);
    for (const Tlive& leaf : live_)
      for (Tword m = leaf.mask; m; m &= m - 1) order_[start[std::countr_zero(m)]++] = leaf.slot;
    for (std::uint32_t slot : order_) put(slot);
  }

  TtextWriter& console_;
  std::vector<Tline> lines_;
  std::vector<Tlive> live_;
  std::vector<std::uint32_t> order_;
  char *base_ = nullptr, *out_ = nullptr, *end_ = nullptr;
};

// Words per block: as many as fit a fixed scratch budget, so that deep programs stay bounded in
// memory while shallow ones amortise each instruction over a long run of words.
std::size_t blockWords(const Tprogram& program) {
  constexpr std::size_t budget = std::size_t{1} << 18, most = 128;
  std::size_t rows = program.valueDepth + program.reachDepth + program.reports.size() + 2;
  return std::clamp<std::size_t>(budget / rows, 1, most);
}

// The words of `bits` from word b0 on, at most n of them: fewer, or none, past the record's end.
struct TwordRun {
  const Tword* words;
  std::size_t count;
};

TwordRun wordsFrom(const TpackedBits& bits, std::size_t b0, std::size_t n) {
  std::size_t start = std::min(b0, bits.words.size());
  return {bits.words.data() + start, std::min(n, bits.words.size() - start)};
}

// out[i] = (word b0 + i of `bits`) ^ flip, for i < n; 0 ^ flip past the record's end.
void loadWords(const TpackedBits& bits, std::size_t b0, std::size_t n, Tword flip, Tword* out) {
  TwordRun run = wordsFrom(bits, b0, n);
  for (std::size_t i = 0; i < run.count; ++i) out[i] = run.words[i] ^ flip;
  for (std::size_t i = run.count; i < n; ++i) out[i] = flip;
}

// One block of positions as a program sees it: words [b0, b0 + n) of every record, and scratch
// rows of W words each.
struct Tblock {
  const Tenvironment& environment;
  std::size_t b0, n, W;
  Tword* values;  // the value stack; row 0 stays unused, the stack being empty
  Tword* reach;   // the reach stack; row 0 holds the block's existing positions
  Tword* masks;   // row s: where the missing leaf of report slot s was reached
};

// Runs one program over the block into words [b0, b0 + n) of `out`.
// Cloned for AVX2 where the machine has it: each loop then works on four words at a time.
[[gnu::target_clones("avx2", "default")]] void runBlock(const Tprogram& program,
                                                        const Tblock& block, Tword* out) {
  const std::size_t n = block.n, W = block.W;
  Tword* top = block.values;
  Tword* r = block.reach;
  for (const Tinstruction& in : program.code) {
    const Tword flip = in.negated ? ~Tword{0} : 0;
    switch (in.code) {
      case TinstrCode::leaf:
        top += W;
        loadWords(block.environment.bits(in.operand), block.b0, n, flip, top);
        break;
      case TinstrCode::missing:
        top += W;
        std::fill_n(top, n, 0);
        std::copy_n(r, n, block.masks + in.operand * W);
        break;
      case TinstrCode::negate:
        for (std::size_t i = 0; i < n; ++i) top[i] = ~top[i];
        break;
      case TinstrCode::andTop:
        top -= W;
        for (std::size_t i = 0; i < n; ++i) top[i] &= top[i + W];
        break;
      case TinstrCode::orTop:
        top -= W;
        for (std::size_t i = 0; i < n; ++i) top[i] |= top[i + W];
        break;
      case TinstrCode::andLeaf:
      case TinstrCode::orLeaf: {
        TwordRun run = wordsFrom(block.environment.bits(in.operand), block.b0, n);
        if (in.code == TinstrCode::andLeaf) {
          for (std::size_t i = 0; i < run.count; ++i) top[i] &= run.words[i] ^ flip;
          for (std::size_t i = run.count; i < n; ++i) top[i] &= flip;
        } else {
          for (std::size_t i = 0; i < run.count; ++i) top[i] |= run.words[i] ^ flip;
          for (std::size_t i = run.count; i < n; ++i) top[i] |= flip;
        }
        break;
      }
      case TinstrCode::reachAnd:
        for (std::size_t i = 0; i < n; ++i) r[i + W] = r[i] & top[i];
        r += W;
        break;
      case TinstrCode::reachOr:
        for (std::size_t i = 0; i < n; ++i) r[i + W] = r[i] & ~top[i];
        r += W;
        break;
      case TinstrCode::reachDone:
        r -= W;
        break;
    }
  }
  // The root's reach is exactly the block's existing positions.
  for (std::size_t i = 0; i < n; ++i) out[block.b0 + i] = top[i] & block.reach[i];
}

struct Tjob {
  const Tprogram* program;
  TpackedBits* result;  // sized for the run's length
};

// Runs a sequence of definitions together: each block of positions goes through every program in
// turn before the next block starts, so that the block of every signal involved stays in cache
// (strip-mining). Only the last program may write reports, so they keep the reference's order.
void runBlocks(const std::vector<Tjob>& jobs, const Tenvironment& environment, Tposition length,
               TtextWriter& console) {
  auto totalWords = static_cast<std::size_t>((length + wordBits - 1) / wordBits);
  std::size_t W = SIZE_MAX, valueDepth = 0, reachDepth = 0;
  for (const Tjob& job : jobs) {
    W = std::min(W, blockWords(*job.program));
    valueDepth = std::max(valueDepth, job.program->valueDepth);
    reachDepth = std::max(reachDepth, job.program->reachDepth);
  }
  const Tprogram& last = *jobs.back().program;
  std::vector<Tword> values((valueDepth + 1) * W), reach((reachDepth + 1) * W),
      masks(last.reports.size() * W);
  TreportWriter reports(last.reports, console);
  const auto lastBits = static_cast<unsigned>(length % wordBits);
  for (std::size_t b0 = 0; b0 < totalWords; b0 += W) {
    const Tblock block{environment,  b0,          std::min(W, totalWords - b0), W, values.data(),
                       reach.data(), masks.data()};
    std::fill_n(reach.data(), block.n, ~Tword{0});
    if (b0 + block.n == totalWords && lastBits != 0)
      reach[block.n - 1] = (Tword{1} << lastBits) - 1;
    for (const Tjob& job : jobs) runBlock(*job.program, block, job.result->words.data());
    if (!last.reports.empty())
      for (std::size_t i = 0; i < block.n; ++i) reports.write(masks.data() + i, W);
  }
  reports.finish();
}

TpackedBits sizedBits(Tposition length) {
  TpackedBits bits;
  bits.length = length;
  bits.words.resize(static_cast<std::size_t>((length + wordBits - 1) / wordBits));
  return bits;
}

}  // namespace

TpackedBits runProgram(const Tprogram& program, const Tenvironment& environment, Tposition length,
                       TtextWriter& console) {
  TpackedBits result = sizedBits(length);
  runBlocks({{&program, &result}}, environment, length, console);
  return result;
}

std::vector<TpackedResult> runPackedDefinitions(const TpackedInputs& inputs,
                                                const TtreeList& definitions,
                                                TtextWriter& console) {
  Tenvironment environment(inputs);
  std::vector<TpackedResult> results;
  // Reserved once: the environment points into the results, so they must not move.
  results.reserve(static_cast<std::size_t>(std::distance(definitions.begin(), definitions.end())));
  std::deque<TpackedBits> shifted;  // records whose bits start with bytes of their target name
  // Definitions compiled but not yet run; they share one length, since results of that length
  // leave the environment's longest as it is.
  std::deque<Tprogram> programs;
  std::vector<Tjob> jobs;
  Tposition length = 0;
  for (const Ttree& definition : definitions) {
    const TtreeNode* target = definitionTarget(definition);
    if (!target) continue;
    if (jobs.empty()) length = environment.longest();
    const Tprogram& program = programs.emplace_back(compileDefinition(definition, environment));
    // The record is what splitting 'target=bits' gives: a target holding "=" moves its tail
    // and that "=" in front of the bits.
    TstreamLine halves = splitStreamLine(std::string(leafName(*target)) + "=");
    TpackedResult& result = results.emplace_back(
        TpackedResult{std::move(halves.name), std::move(halves.bits), sizedBits(length)});
    jobs.push_back({&program, &result.bits});
    // Reports must come out definition by definition, and a shifted record needs its bits now.
    if (!program.reports.empty() || !result.prefix.empty()) {
      runBlocks(jobs, environment, length, console);
      jobs.clear();
      programs.clear();
    }
    const TpackedBits* record = &result.bits;
    if (!result.prefix.empty()) {
      TpackedBits& whole = shifted.emplace_back();
      whole.appendTruths(result.prefix);
      whole.append(result.bits);
      record = &whole;
    }
    environment.push(result.name, *record);
  }
  if (!jobs.empty()) runBlocks(jobs, environment, length, console);
  return results;
}
