#include "bitEngineU.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <iterator>
#include <stdexcept>

namespace {

constexpr std::uint32_t noRecord = UINT32_MAX;

// A leaf name of at most 5 bytes as one word: its length and its bytes.
std::uint64_t nameKey(std::string_view name) {
  std::uint64_t key = name.size();
  for (std::size_t i = 0; i < name.size(); ++i)
    key |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * (i + 1));
  return key;
}

// Emits postfix code for a tree, left operand before right, tracking the stack depths it needs.
class Tcompiler {
 public:
  Tcompiler(const Ttree& tree, const Tenvironment& environment)
      : tree_(tree), record_(tree.nodes.size(), noRecord), hasMissing_(tree.nodes.size(), false) {
    // Operands are always made before their operator, so one pass upwards sees children first.
    for (std::size_t id = 0; id < tree.nodes.size(); ++id) {
      const TtreeNode& node = tree.nodes[id];
      if (node.isLeaf) {
        std::int64_t found = environment.find(leafName(node));
        if (found >= 0) record_[id] = static_cast<std::uint32_t>(found);
        hasMissing_[id] = found < 0;
      } else {
        hasMissing_[id] =
            hasMissing_[node.left] || (node.right != noNode && hasMissing_[node.right]);
      }
    }
  }

  Tprogram compile(TnodeId top) {
    struct Tframe {
      TnodeId node;
      int stage;
    };
    std::vector<Tframe> frames{{top, 0}};
    while (!frames.empty()) {
      Tframe& frame = frames.back();
      const TtreeNode& node = tree_[frame.node];
      if (node.isLeaf) {
        emitLeaf(frame.node);
        frames.pop_back();
        continue;
      }
      TnodeId left = node.left, right = node.right;
      if (node.op == opDefine) {  // the target is not evaluated
        frame = {right, 0};
        continue;
      }
      if (node.op == opNot) {
        if (frame.stage == 0 && isPresentLeaf(left)) {
          emit({TinstrCode::leaf, true, operand(left)}, 1);
          frames.pop_back();
        } else if (frame.stage == 0) {
          frame.stage = 1;
          frames.push_back({left, 0});
        } else {
          emit({TinstrCode::negate}, 0);
          frames.pop_back();
        }
        continue;
      }
      bool isAnd = node.op == opAnd;
      if (frame.stage == 0) {
        frame.stage = 1;
        frames.push_back({left, 0});
      } else if (frame.stage == 1 && (isPresentLeaf(right) || isNotOfPresentLeaf(right))) {
        bool negated = !tree_[right].isLeaf;
        TnodeId leaf = negated ? tree_[right].left : right;
        emit({isAnd ? TinstrCode::andLeaf : TinstrCode::orLeaf, negated, operand(leaf)}, 0);
        frames.pop_back();
      } else if (frame.stage == 1) {
        if (hasMissing_[right]) {
          emit({isAnd ? TinstrCode::reachAnd : TinstrCode::reachOr}, 0);
          reachDepth_ += 1;
          program_.reachDepth = std::max(program_.reachDepth, reachDepth_);
        }
        frame.stage = 2;
        frames.push_back({right, 0});
      } else {
        emit({isAnd ? TinstrCode::andTop : TinstrCode::orTop}, -1);
        if (hasMissing_[right]) {
          emit({TinstrCode::reachDone}, 0);
          reachDepth_ -= 1;
        }
        frames.pop_back();
      }
    }
    return std::move(program_);
  }

 private:
  bool isPresentLeaf(TnodeId id) const { return tree_[id].isLeaf && record_[id] != noRecord; }
  bool isNotOfPresentLeaf(TnodeId id) const {
    return !tree_[id].isLeaf && tree_[id].op == opNot && isPresentLeaf(tree_[id].left);
  }
  std::uint32_t operand(TnodeId leaf) const { return record_[leaf]; }

  void emitLeaf(TnodeId leaf) {
    if (record_[leaf] != noRecord) return emit({TinstrCode::leaf, false, operand(leaf)}, 1);
    auto slot = static_cast<std::uint32_t>(program_.reports.size());
    program_.reports.push_back(notFoundReport(leafName(tree_[leaf])));
    emit({TinstrCode::missing, false, slot}, 1);
  }

  void emit(Tinstruction instruction, int depthChange) {
    program_.code.push_back(instruction);
    valueDepth_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(valueDepth_) + depthChange);
    program_.valueDepth = std::max(program_.valueDepth, valueDepth_);
  }

  const Ttree& tree_;
  std::vector<std::uint32_t> record_;  // per leaf: its environment record, or noRecord
  std::vector<bool> hasMissing_;       // per node: a missing leaf lies below it
  Tprogram program_;
  std::size_t valueDepth_ = 0, reachDepth_ = 0;
};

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

}  // namespace

Tenvironment::Tenvironment(const TpackedInputs& inputs) : longest_(inputs.longest) {
  for (const TpackedLine& record : inputs.records) push(record.name, record.bits);
}

std::int64_t Tenvironment::find(std::string_view name) const {
  if (name.size() > maxLeafName) return -1;
  auto at = byName_.find(nameKey(name));
  return at == byName_.end() ? -1 : static_cast<std::int64_t>(at->second);
}

void Tenvironment::push(std::string_view name, const TpackedBits& bits) {
  longest_ = std::max(longest_, bits.length);
  if (name.size() > maxLeafName) return;  // no leaf can name it
  if (records_.size() >= UINT32_MAX) throw std::length_error("too many signals");
  byName_[nameKey(name)] = static_cast<std::uint32_t>(records_.size());
  records_.push_back(&bits);
}

Tprogram compileDefinition(const Ttree& definition, const Tenvironment& environment) {
  return Tcompiler(definition, environment).compile(definition.root);
}

namespace {

// Runs one program over words [b0, b0 + n) into `out`. Scratch rows hold W words each; reach row
// 0 holds the block's existing positions.
// Cloned for AVX2 where the machine has it: each loop then works on four words at a time.
[[gnu::target_clones("avx2", "default")]] void runBlock(const Tprogram& program,
                                                        const Tenvironment& environment,
                                                        std::size_t b0, std::size_t n,
                                                        std::size_t W, Tword* values, Tword* reach,
                                                        Tword* masks, Tword* out) {
  Tword* top = values;  // row 0 stays unused: the stack is empty
  Tword* r = reach;
  for (const Tinstruction& in : program.code) {
    const Tword flip = in.negated ? ~Tword{0} : 0;
    switch (in.code) {
      case TinstrCode::leaf:
        top += W;
        loadWords(environment.bits(in.operand), b0, n, flip, top);
        break;
      case TinstrCode::missing:
        top += W;
        std::fill_n(top, n, 0);
        std::copy_n(r, n, masks + in.operand * W);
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
        TwordRun run = wordsFrom(environment.bits(in.operand), b0, n);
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
  for (std::size_t i = 0; i < n; ++i) out[b0 + i] = top[i] & reach[i];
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
    const std::size_t n = std::min(W, totalWords - b0);
    std::fill_n(reach.data(), n, ~Tword{0});
    if (b0 + n == totalWords && lastBits != 0) reach[n - 1] = (Tword{1} << lastBits) - 1;
    for (const Tjob& job : jobs)
      runBlock(*job.program, environment, b0, n, W, values.data(), reach.data(), masks.data(),
               job.result->words.data());
    if (!last.reports.empty())
      for (std::size_t i = 0; i < n; ++i) reports.write(masks.data() + i, W);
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
