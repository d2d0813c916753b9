#include "bitRunnerU.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "simdLevelU.h"

namespace {

// Writes the reports of each word of positions in the reference's order: positions upwards, and
// within a position, leaves in evaluation order.
class TreportWriter {
 public:
  explicit TreportWriter(const std::vector<std::string>& reports) {
    for (const std::string& report : reports) {
      if (report.size() > lineRoom) throw std::logic_error("report longer than a leaf name allows");
      Tline& line = lines_.emplace_back();
      std::copy(report.begin(), report.end(), line.bytes.begin());
      line.size = static_cast<std::uint8_t>(report.size());
    }
  }

  // masks[slot * stride] is the reached mask of each missing leaf for this word. `flush` is called
  // after each piece of text, so that a word of many reports is never held whole.
  template <class Flush>
  void write(const Tword* masks, std::size_t stride, TbyteBuffer& out, Flush&& flush) {
    live_.clear();
    std::size_t count = 0;
    for (std::size_t s = 0; s < lines_.size(); ++s)
      if (Tword m = masks[s * stride]) {
        live_.push_back({static_cast<std::uint32_t>(s), m});
        count += static_cast<std::size_t>(std::popcount(m));
      }
    if (count == 0) return;
    if (live_.size() > 8) return writeSorted(out, flush);
    // Room for every line at once, so the loop below keeps its cursor in a register.
    char* const start = out.room(count * lineRoom);
    out.commit(static_cast<std::size_t>(writeByPosition(start) - start));
    flush();
  }

 private:
  static constexpr std::size_t lineRoom = 32;

  // One report line, padded so that copying it is two fixed 16-byte moves.
  struct Tline {
    std::array<char, lineRoom> bytes{};
    std::uint8_t size = 0;
  };
  struct Tlive {
    std::uint32_t slot;
    Tword mask;
  };

  char* put(char* at, std::uint32_t slot) const {
    std::memcpy(at, lines_[slot].bytes.data(), lineRoom);
    return at + lines_[slot].size;
  }

  char* writeByPosition(char* at) const {
    Tword reached = 0;
    for (const Tlive& leaf : live_) reached |= leaf.mask;
    for (; reached; reached &= reached - 1) {
      Tword position = reached & -reached;
      for (const Tlive& leaf : live_)
        if (leaf.mask & position) at = put(at, leaf.slot);
    }
    return at;
  }

  // Many leaves reached in one word: a counting sort by position keeps the cost linear in
  // leaves plus reports, and the text goes out position by position.
  template <class Flush>
  void writeSorted(TbyteBuffer& out, Flush&& flush) {
    std::array<std::uint32_t, wordBits + 1> start{};
    for (const Tlive& leaf : live_)
      for (Tword m = leaf.mask; m; m &= m - 1) ++start[std::countr_zero(m) + 1];
    for (unsigned b = 0; b < wordBits; ++b) start[b + 1] += start[b];
    order_.resize(start[wordBits]);
    std::array<std::uint32_t, wordBits + 1> next = start;
    for (const Tlive& leaf : live_)
      for (Tword m = leaf.mask; m; m &= m - 1) order_[next[std::countr_zero(m)]++] = leaf.slot;
    for (unsigned b = 0; b < wordBits; ++b) {
      if (start[b] == start[b + 1]) continue;
      char* const begin = out.room(std::size_t{start[b + 1] - start[b]} * lineRoom);
      char* at = begin;
      for (std::uint32_t i = start[b]; i < start[b + 1]; ++i) at = put(at, order_[i]);
      out.commit(static_cast<std::size_t>(at - begin));
      flush();
    }
  }

  std::vector<Tline> lines_;
  std::vector<Tlive> live_;
  std::vector<std::uint32_t> order_;
};

// Four words, one AVX2 register where the machine has it (GCC and Clang vector extension). The
// helpers that pass it are always inlined, so no call carries it and the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
using Tvec = Tword __attribute__((vector_size(32)));
constexpr std::size_t vecWords = 4;

[[gnu::always_inline]] inline Tvec loadVec(const Tword* words) {
  Tvec v;
  std::memcpy(&v, words, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void storeVec(Tword* words, Tvec v) {
  std::memcpy(words, &v, sizeof v);
}

[[gnu::always_inline]] inline Tvec splat(Tword word) {
  return Tvec{word, word, word, word};
}

constexpr std::size_t ceilDiv(std::size_t a, std::size_t b) {
  return (a + b - 1) / b;
}

// The longest block, in words; rows of all zeros and all ones stand in for what needs no memory.
// 512 rather than 256: a large program's instructions are dispatched half as often, and its rows
// of 4 KB still stream from the first two cache levels (10 definitions of 5,000 leaves over
// 100,000 positions, on one CPU: 34 ms at 256, 27 at 512, 29 at 1,024).
constexpr std::size_t mostBlockWords = 512;
constexpr std::array<Tword, mostBlockWords> zeroRow{};
constexpr auto onesRow = [] {
  std::array<Tword, mostBlockWords> row{};
  row.fill(~Tword{0});
  return row;
}();

// Words per block: small enough that a program's rows stay in the first-level cache while its
// leaves stream through, and fewer for deep programs, so that their scratch stays bounded.
std::size_t blockWords(const Tprogram& program) {
  constexpr std::size_t budget = std::size_t{1} << 14;
  std::size_t rows = program.valueDepth + program.reachDepth + program.reports.size() + 8;
  std::size_t words = std::clamp<std::size_t>(budget / rows, vecWords, mostBlockWords);
  return words / vecWords * vecWords;
}

// One block of positions as a program sees it: words [b0, b0 + n) of every record, with n rounded
// up to whole vectors (n4), and scratch rows of W words each.
struct Tblock {
  std::size_t b0, n, n4, W;
  Tword* values;  // the value stack; row 0 stays unused, the stack being empty
  Tword* reach;   // the reach stack; row 0 holds the block's existing positions
  Tword* masks;   // row s: where the missing leaf of report slot s was reached
  Tword* temp;    // four rows for operands that end inside the block, one for a last result
};

struct Toperand {
  const Tword* words;
  Tword before, flip;
};

// Copies `count` words. A run of few positions copies a word or two each time, where a call of
// memmove cost more than the copy (a tenth of a million one-word definitions' time).
[[gnu::always_inline]] inline void copyWords(const Tword* from, std::size_t count, Tword* to) {
  if (count > vecWords) return static_cast<void>(std::copy_n(from, count, to));
  for (std::size_t i = 0; i < vecWords; ++i)
    if (i < count) to[i] = from[i];
}

// The words of `source` for the block, padded with zeros past its end, so that no loop has a tail.
// Words past the block's own n are never read, even where the record has them: another thread may
// be writing them.
[[gnu::always_inline]] inline const Tword* operandWords(const Tsource& source, const Tblock& block,
                                                        Tword* temp) {
  if (block.n == block.n4 && block.b0 + block.n4 <= source.count) return source.words + block.b0;
  if (block.b0 >= source.count) return zeroRow.data();
  std::size_t have = std::min(source.count - block.b0, block.n);
  copyWords(source.words + block.b0, have, temp);
  for (std::size_t i = have; i < block.n4; ++i) temp[i] = 0;
  return temp;
}

// The chain step u = (u ^ before) & (operand ^ flip) for each of K operands, their masks and
// word pointers held in registers across the vectors of a block.
template <unsigned K>
struct TchainSteps {
  Tvec before[K], flip[K];
  const Tword* words[K];

  [[gnu::always_inline]] explicit TchainSteps(const Toperand* ops) {
    for (unsigned k = 0; k < K; ++k) {
      before[k] = splat(ops[k].before);
      flip[k] = splat(ops[k].flip);
      words[k] = ops[k].words;
    }
  }
  // u through every step at word i.
  [[gnu::always_inline]] Tvec apply(Tvec u, std::size_t i) const {
    for (unsigned k = 0; k < K; ++k) u = (u ^ before[k]) & (loadVec(words[k] + i) ^ flip[k]);
    return u;
  }
};

// dst = the chain of K operands applied to src, complemented by `result`. u goes once through
// the operands per vector.
template <unsigned K>
[[gnu::always_inline]] inline void chainPass(Tword* dst, const Tword* src, const Toperand* ops,
                                             Tword result, std::size_t n4) {
  const TchainSteps<K> steps(ops);
  const Tvec complement = splat(result);
  for (std::size_t i = 0; i < n4; i += vecWords)
    storeVec(dst + i, steps.apply(loadVec(src + i), i) ^ complement);
}

// dst = ((src ^ left) & (c ^ right)) ^ result, c the chain of K operands applied to all ones in
// registers.
template <unsigned K>
[[gnu::always_inline]] inline void mergePass(Tword* dst, const Tword* src, const Toperand* chain,
                                             Tword left, Tword right, Tword result,
                                             std::size_t n4) {
  const TchainSteps<K> steps(chain);
  const Tvec l = splat(left), r = splat(right), complement = splat(result), ones = splat(~Tword{0});
  for (std::size_t i = 0; i < n4; i += vecWords)
    storeVec(dst + i, ((loadVec(src + i) ^ l) & (steps.apply(ones, i) ^ r)) ^ complement);
}

// The passes for a chain of k operands, 1 to 4.
[[gnu::always_inline]] inline void chainPass(unsigned k, Tword* dst, const Tword* src,
                                             const Toperand* ops, Tword result, std::size_t n4) {
  switch (k) {
    case 1:
      return chainPass<1>(dst, src, ops, result, n4);
    case 2:
      return chainPass<2>(dst, src, ops, result, n4);
    case 3:
      return chainPass<3>(dst, src, ops, result, n4);
    default:
      return chainPass<4>(dst, src, ops, result, n4);
  }
}

[[gnu::always_inline]] inline void mergePass(unsigned k, Tword* dst, const Tword* src,
                                             const Toperand* chain, Tword left, Tword right,
                                             Tword result, std::size_t n4) {
  switch (k) {
    case 1:
      return mergePass<1>(dst, src, chain, left, right, result, n4);
    case 2:
      return mergePass<2>(dst, src, chain, left, right, result, n4);
    case 3:
      return mergePass<3>(dst, src, chain, left, right, result, n4);
    default:
      return mergePass<4>(dst, src, chain, left, right, result, n4);
  }
}

// The record `item` reads: its own, or for a compact item the program's source it names.
[[gnu::always_inline]] inline Tsource sourceOf(const Titem& item, const Tsource*) {
  return {item.words, item.count};
}
[[gnu::always_inline]] inline const Tsource& sourceOf(const TcompactItem& item,
                                                      const Tsource* sources) {
  return sources[item.source];
}

// The operand that `item` makes for the block, its words in `temp` if they must be padded.
template <class Item>
[[gnu::always_inline]] inline Toperand operandOf(const Item& item, const Tsource* sources,
                                                 const Tblock& block, Tword* temp) {
  return {operandWords(sourceOf(item, sources), block, temp), maskOf(item.before),
          maskOf(item.flip)};
}

// dst = the chain of `first` (if any) and the program's items [from, from + count), applied to
// src and complemented by `result`, four operands a pass.
template <class Item>
[[gnu::always_inline]] inline void runChain(Tword* dst, const Tword* src, const Toperand* first,
                                            const Item* items, std::size_t count, Tword result,
                                            const Tsource* sources, const Tblock& block) {
  Toperand group[4];
  unsigned k = 0;
  if (first) group[k++] = *first;
  for (std::size_t i = 0; i < count; ++i) {
    group[k] = operandOf(items[i], sources, block, block.temp + k * block.W);
    if (++k == 4 && i + 1 < count) {
      chainPass<4>(dst, src, group, 0, block.n4);
      src = dst;
      k = 0;
    }
  }
  chainPass(k, dst, src, group, result, block.n4);
}

// Runs one program over the block into words [b0, b0 + n) of `out`, its items being `items`.
template <class Item>
[[gnu::always_inline]] inline void runBlock(const Tprogram& program, const Item* items,
                                            const Tblock& block, TpackedBits& out) {
  const std::size_t W = block.W, n4 = block.n4;
  // The last value goes straight into the result where its vectors hold only the block's words.
  const bool roomy = block.n == n4 && block.b0 + n4 <= out.words.size();
  Tword* last = roomy ? out.words.data() + block.b0 : block.temp + 4 * W;
  Tword* top = block.values;
  Tword* r = block.reach;
  const Tsource* sources = program.compact ? program.compact->sources.data() : nullptr;
  for (std::size_t pc = 0; pc < program.code.size(); ++pc) {
    const Tinstruction& in = program.code[pc];
    const bool isLast = pc + 1 == program.code.size();
    switch (in.code) {
      case TinstrCode::load:
        top += W;
        runChain(isLast ? last : top, onesRow.data(), nullptr, items + in.firstItem, in.itemCount,
                 maskOf(in.result), sources, block);
        break;
      case TinstrCode::apply:
        runChain(isLast ? last : top, top, nullptr, items + in.firstItem, in.itemCount,
                 maskOf(in.result), sources, block);
        break;
      case TinstrCode::combine: {
        const Toperand popped{top, maskOf(in.left), maskOf(in.right)};
        top -= W;
        runChain(isLast ? last : top, top, &popped, items + in.firstItem, in.itemCount,
                 maskOf(in.result), sources, block);
        break;
      }
      case TinstrCode::merge: {
        Toperand chain[4];
        const unsigned k = in.slot;
        for (unsigned j = 0; j < k; ++j) {
          chain[j] = operandOf(items[in.firstItem + j], sources, block, block.temp + j * W);
        }
        // The merge ends the instruction, complement and all, unless more items follow it.
        const bool more = in.itemCount > k;
        Tword* dst = isLast && !more ? last : top;
        const Tword result = more ? 0 : maskOf(in.result);
        mergePass(k, dst, top, chain, maskOf(in.left), maskOf(in.right), result, n4);
        if (more)
          runChain(isLast ? last : top, top, nullptr, items + in.firstItem + k, in.itemCount - k,
                   maskOf(in.result), sources, block);
        break;
      }
      case TinstrCode::missing:
        top += W;
        std::fill_n(isLast ? last : top, n4, maskOf(in.result));
        std::copy_n(r, n4, block.masks + in.slot * W);
        break;
      case TinstrCode::reachAnd:
        for (std::size_t i = 0; i < n4; ++i) r[i + W] = r[i] & top[i];
        r += W;
        break;
      case TinstrCode::reachOr:
        for (std::size_t i = 0; i < n4; ++i) r[i + W] = r[i] & ~top[i];
        r += W;
        break;
      case TinstrCode::reachDone:
        r -= W;
        break;
    }
  }
  if (!roomy) copyWords(last, block.n, out.words.data() + block.b0);
  // Past the run's last position the reach row is 0; the result keeps those bits 0 as well.
  const Tword lastMask = block.reach[block.n - 1];
  if (lastMask != ~Tword{0}) out.words[block.b0 + block.n - 1] &= lastMask;
}

// The word of `item` at word b0: a record past its end reads 0.
template <class Item>
[[gnu::always_inline]] inline Tword itemWord(const Item& item, const Tsource* sources,
                                             std::size_t b0) {
  const Tsource& source = sourceOf(item, sources);
  return b0 < source.count ? source.words[b0] : 0;
}

// u through the chain of items [from, from + count) at word b0.
template <class Item>
[[gnu::always_inline]] inline Tword chainWord(Tword u, const Item* items, std::size_t count,
                                              const Tsource* sources, std::size_t b0) {
  for (std::size_t i = 0; i < count; ++i)
    u = (u ^ maskOf(items[i].before)) & (itemWord(items[i], sources, b0) ^ maskOf(items[i].flip));
  return u;
}

// runBlock for a block of one word, as the run of a file of at most 64 positions is: the same
// instructions on word 0 of each row, in scalars. The vector passes would pad every operand into
// a row of four words and set up registers for one step, a million times over for a million such
// definitions. runBlock stays the reference; a one-word range runs here.
template <class Item>
[[gnu::always_inline]] inline void runWord(const Tprogram& program, const Item* items,
                                           const Tblock& block, TpackedBits& out) {
  const std::size_t W = block.W, b0 = block.b0;
  Tword* top = block.values;
  Tword* r = block.reach;
  Tword last = 0;
  const Tsource* sources = program.compact ? program.compact->sources.data() : nullptr;
  for (std::size_t pc = 0; pc < program.code.size(); ++pc) {
    const Tinstruction& in = program.code[pc];
    const Item* first = items + in.firstItem;
    Tword value = 0;
    switch (in.code) {
      case TinstrCode::load:
        top += W;
        value = chainWord(~Tword{0}, first, in.itemCount, sources, b0) ^ maskOf(in.result);
        break;
      case TinstrCode::apply:
        value = chainWord(*top, first, in.itemCount, sources, b0) ^ maskOf(in.result);
        break;
      case TinstrCode::combine: {
        const Tword popped = *top;
        top -= W;
        const Tword u = (*top ^ maskOf(in.left)) & (popped ^ maskOf(in.right));
        value = chainWord(u, first, in.itemCount, sources, b0) ^ maskOf(in.result);
        break;
      }
      case TinstrCode::merge: {
        const Tword chain = chainWord(~Tword{0}, first, in.slot, sources, b0);
        const Tword u = (*top ^ maskOf(in.left)) & (chain ^ maskOf(in.right));
        value =
            chainWord(u, first + in.slot, in.itemCount - in.slot, sources, b0) ^ maskOf(in.result);
        break;
      }
      case TinstrCode::missing:
        top += W;
        value = maskOf(in.result);
        block.masks[in.slot * W] = *r;
        break;
      case TinstrCode::reachAnd:
        r[W] = *r & *top;
        r += W;
        continue;
      case TinstrCode::reachOr:
        r[W] = *r & ~*top;
        r += W;
        continue;
      case TinstrCode::reachDone:
        r -= W;
        continue;
    }
    last = value;
    if (pc + 1 < program.code.size()) *top = value;  // the last value has no row of its own
  }
  // Past the run's last position the reach row is 0; the result keeps those bits 0 as well.
  out.words[b0] = last & block.reach[0];
}

struct Tjob {
  const Tprogram* program;
  TpackedBits* result;  // sized for the run's length
};

// In a block of one word, a small program's leaves are words of results made anywhere before it,
// each a miss, and its items are one more: the items of the program some jobs ahead start to
// load, and the words that the items of a nearer one name (a million gates: the run 70 -> 40 ms).
constexpr std::size_t itemsAhead = 32, wordsAhead = 16, fewItems = 16;

[[gnu::always_inline]] inline void expectItems(const Tjob& job) {
  if (!job.program->compact) __builtin_prefetch(job.program->items.data());
}

[[gnu::always_inline]] inline void expectWords(const Tjob& job, std::size_t b0) {
  const Tprogram& program = *job.program;
  if (program.compact || program.items.size() > fewItems) return;
  for (const Titem& item : program.items)
    if (b0 < item.count) __builtin_prefetch(item.words + b0);
}

// The programs of a sequence over a block of one word, in scalars on any machine. Out of line, so
// that the vector loop below is compiled as it would be alone.
[[gnu::noinline]] void runWordJobs(const std::vector<Tjob>& jobs, const Tblock& block) {
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (j + itemsAhead < jobs.size()) expectItems(jobs[j + itemsAhead]);
    if (j + wordsAhead < jobs.size()) expectWords(jobs[j + wordsAhead], block.b0);
    const Tprogram& program = *jobs[j].program;
    if (program.compact) {
      runWord(program, program.compact->items.data(), block, *jobs[j].result);
    } else {
      runWord(program, program.items.data(), block, *jobs[j].result);
    }
  }
}

// The programs of a sequence over a longer block, compiled three times: for AVX2, where the vector
// type fills one register, for AVX-512 on registers of the same width, and for the plain machine.
// The choice is made at run time, without the loader's help (ifunc resolvers run before a
// sanitizer's runtime is ready).
[[gnu::always_inline]] inline void runJobs(const std::vector<Tjob>& jobs, const Tblock& block) {
  if (block.n == 1) return runWordJobs(jobs, block);
  for (const Tjob& job : jobs) {
    const Tprogram& program = *job.program;
    if (program.compact) {
      runBlock(program, program.compact->items.data(), block, *job.result);
    } else {
      runBlock(program, program.items.data(), block, *job.result);
    }
  }
}

[[gnu::target("avx2")]] void runJobsAvx2(const std::vector<Tjob>& jobs, const Tblock& block) {
  runJobs(jobs, block);
}

// AVX-512VL's three-input logic makes a chain step (u ^ before) & (word ^ flip) two instructions
// instead of three.
[[gnu::target("avx2,avx512f,avx512vl")]] void runJobsAvx512(const std::vector<Tjob>& jobs,
                                                            const Tblock& block) {
  runJobs(jobs, block);
}

void runJobsPlain(const std::vector<Tjob>& jobs, const Tblock& block) {
  runJobs(jobs, block);
}

using TrunJobs = void (*)(const std::vector<Tjob>&, const Tblock&);

// One worker's scratch rows, sized for the sequence it runs.
struct Tscratch {
  std::vector<Tword> values, reach, masks, temp;
  std::unique_ptr<TreportWriter> reports;
  std::uint64_t sequence = 0;  // the sequence the rows and the report lines were made for
};

// A missing leaf may be reached, and reported, at every position: writing one report costs about
// this many word steps of evaluation (measured on one core).
constexpr std::size_t reportSteps = 32;

// A sequence of definitions run together: each block of positions goes through every program in
// turn before the next block starts, so that the block of every signal involved stays in cache
// (strip-mining). Only the last program may write reports, so they keep the reference's order.
class Tsequence {
 public:
  Tsequence(const std::vector<Tjob>& jobs, Tposition length, std::uint64_t serial)
      : jobs_(jobs), serial_(serial) {
    totalWords_ = static_cast<std::size_t>((length + wordBits - 1) / wordBits);
    lastBits_ = static_cast<unsigned>(length % wordBits);
    W_ = mostBlockWords;
    for (const Tjob& job : jobs) {
      W_ = std::min(W_, blockWords(*job.program));
      valueDepth_ = std::max(valueDepth_, job.program->valueDepth);
      reachDepth_ = std::max(reachDepth_, job.program->reachDepth);
      work_ += (job.program->code.size() + job.program->itemCount()) * totalWords_;
    }
    work_ += last().reports.size() * totalWords_ * wordBits * reportSteps;
  }

  std::size_t totalWords() const { return totalWords_; }
  std::size_t blockSize() const { return W_; }
  // Makes blocks no longer than `words` (rounded up to whole vectors).
  void limitBlocks(std::size_t words) {
    W_ = std::min(W_, std::max(vecWords, (words + vecWords - 1) / vecWords * vecWords));
  }
  std::size_t work() const { return work_; }
  const Tprogram& last() const { return *jobs_.back().program; }

  void prepare(Tscratch& scratch) const {
    if (scratch.sequence == serial_) return;
    scratch.sequence = serial_;
    scratch.values.resize((valueDepth_ + 1) * W_);
    scratch.reach.resize((reachDepth_ + 1) * W_);
    scratch.masks.resize(last().reports.size() * W_);
    scratch.temp.resize(5 * W_);
    scratch.reports.reset();
    if (!last().reports.empty()) scratch.reports = std::make_unique<TreportWriter>(last().reports);
  }

  // Runs words [from, to) of every job; the reports go to `text`, handed on to `flush` piece by
  // piece.
  template <class Flush>
  void runRange(std::size_t from, std::size_t to, Tscratch& scratch, TbyteBuffer& text,
                Flush&& flush) const {
    for (std::size_t b0 = from; b0 < to; b0 += W_) {
      const std::size_t n = std::min(W_, to - b0), n4 = (n + vecWords - 1) / vecWords * vecWords;
      const Tblock block{b0,
                         n,
                         n4,
                         W_,
                         scratch.values.data(),
                         scratch.reach.data(),
                         scratch.masks.data(),
                         scratch.temp.data()};
      std::fill_n(block.reach, n, ~Tword{0});
      std::fill(block.reach + n, block.reach + n4, 0);
      if (b0 + n == totalWords_ && lastBits_ != 0) block.reach[n - 1] = (Tword{1} << lastBits_) - 1;
      runJobs_(jobs_, block);
      if (last().reports.empty()) continue;
      for (std::size_t i = 0; i < n; ++i) scratch.reports->write(block.masks + i, W_, text, flush);
    }
  }

 private:
  const std::vector<Tjob>& jobs_;
  TrunJobs runJobs_ = bySimdLevel<TrunJobs>(runJobsAvx512, runJobsAvx2, runJobsPlain);
  std::uint64_t serial_;
  std::size_t totalWords_ = 0, W_ = 0, valueDepth_ = 0, reachDepth_ = 0, work_ = 0;
  unsigned lastBits_ = 0;
};

// A definition on its way to being run.
struct Tpending {
  std::size_t index;          // in the definitions
  std::size_t resultsBefore;  // the results pushed before its own: those its leaves may name
  TpackedResult* result;
  TpackedBits* shifted;  // the record its target's "=" makes, if any, to be filled once it ran
  std::optional<Tprogram> program;
};

// The record 'target=bits' gives where the target holds "=": the target's tail and that "=", then
// the bits. It was sized before the bits existed, since programs compiled later point into it.
void fillShifted(TpackedBits& shifted, const TpackedResult& result) {
  TpackedBits whole;
  whole.appendTruths(result.prefix());
  whole.append(result.bits);
  std::copy(whole.words.begin(), whole.words.end(), shifted.words.begin());
}

// Compiling a tree node costs about this many word steps of evaluation.
constexpr std::size_t compileStepsPerNode = 256;
// Definitions go in batches of at most this many nodes or definitions, so that the programs held
// at once stay few however many lines the file has. A batch may run beside the next one's
// compiling while a third stages, so two batches' programs and three batches' pending records may
// be held: 10,240 definitions keep a million short ones at 115.8 MiB rather than 117.6 at 12,288,
// as fast (8,192 take 113.0 MiB, and a million gates 5 % longer).
constexpr std::size_t batchNodes = std::size_t{1} << 18, batchDefinitions = std::size_t{5} << 11;
// A batch ends at the definition that names a result of the batch for this many times more: a leaf
// of an earlier definition follows the name back through them.
constexpr unsigned batchRedefinitions = 64;
// How many definitions ahead staging loads the slots of their names.
constexpr std::size_t lookahead = 8;
// Definitions a task prepares for staging (see Tprepared).
constexpr std::size_t preparedPerTask = 1024;
// What is prepared runs this many batches ahead of staging: the next batch stages while another's
// tasks prepare the one after.
constexpr std::size_t preparedBatches = 2;
// Compiling loads the slots of the leaves this many definitions ahead, and the results they name
// fewer.
constexpr std::size_t leavesAhead = 4, resultsAhead = 2;
// Tasks a sequence's run is cut into for each thread, at most: a thread slowed down leaves the
// others tasks to take, and few tasks keep the hand-over of reports cheap.
constexpr std::size_t tasksPerThread = 8;
// Report texts are handed to the console once a range holds this many bytes of them.
constexpr std::size_t keptReports = std::size_t{1} << 20;
// Text of at least this size goes to the console straight from where it was made.
constexpr std::size_t straightThrough = std::size_t{1} << 16;

// Every definition in file order, a batch at a time: staged (results made and pushed in file
// order), compiled (all at once, each tree rebuilt and its leaves resolved as its line saw them,
// while the next batch stages), then run in sequences of programs, beside the next batch's
// compiling where the run earns one thread.
class TdefinitionRun {
 public:
  TdefinitionRun(const TpackedInputs& inputs, TcompactTrees& definitions, TtextWriter& console,
                 TthreadPool& pool, const TengineOptions& options)
      : definitions_(definitions),
        environment_(inputs),
        inputCount_(inputs.size()),
        console_(console),
        pool_(pool),
        options_(options),
        scratches_(pool.size()),
        workers_(pool.size()),
        prepared_(std::min(preparedBatches * batchDefinitions, definitions.size())) {
    // A fresh huge page can cost what its host takes to back it, and threads that fault huge
    // pages in at once wait for one another: 2,000 definitions over 100,000 positions ran in 3
    // to 45 ms on 15 threads by the draw, and in 6 or 7 ms on small pages, which fault side by
    // side. One thread alone faults huge pages in faster than small ones, so it keeps them.
    out_.arena->allowHugePages(pool.size() == 1);
    // Reserved once: the environment and the programs point into the results, so they must not
    // move.
    out_.list.reserve(definitions.size());
    environment_.reserve(definitions.size());
    environment_.faultInTable(pool);
  }

  // Stages the first batch; compile stages each next one.
  void start() {
    staged_.end = stage(staged_, 0);
    preparedEnd_ = batchEnd(0);
  }

  // Each definition compiles on its own, so the staged batch compiles at once, a few to a task
  // when small. Staging reads none of its programs, so the next batch stages meanwhile as a task
  // of its own. The batch compiled before runs first, or beside it where that run earns one
  // thread, and other tasks prepare later batches' staging. The trees of the batch compiled
  // before are let go of by a task too: no program reads them, and between the loops every
  // thread would wait for it. Returns where the batch compiled ends.
  std::size_t compile() {
    std::swap(batch_, staged_);
    const bool runBeside =
        !compiled_.pending.empty() && pool_.size() > 1 && compiledRunsOnOneThread();
    if (!runBeside) runCompiled();
    const std::vector<Tpending>& pending = batch_.pending;
    perTask_ = std::max<std::size_t>(1, pending.size() * compileStepsPerNode / (batch_.nodes + 1));
    compileThreads_ =
        threadsEarned(batch_.nodes * compileStepsPerNode, options_.workPerThread, pool_.size());
    const std::size_t stages = batch_.end < definitions_.size() ? 1 : 0, runs = runBeside ? 1 : 0,
                      tasks = (pending.size() + perTask_ - 1) / perTask_;
    // A thread alone runs the tasks in order. It compiles the batch while its results and their
    // slots are still in the caches, then prepares and stages the next one, as a batch was
    // before staging went beside compiling.
    const bool alone = pool_.size() == 1;
    const std::vector<std::span<char>> pages = pagesToFaultIn(alone ? 1 : 2);
    // What staging may take after the next batch and is not prepared yet. The next batch's
    // staging prepares what it takes and finds missing (a batch cut short leaves the rest).
    const std::size_t from = std::max(preparedEnd_, batchEnd(batch_.end)),
                      to = alone ? from
                                 : std::min(definitions_.size(), batch_.end + prepared_.size()),
                      count = to - std::min(from, to);
    const std::size_t prepares = ceilDiv(count, preparedPerTask), letGo = compiled_.end > 0 ? 1 : 0;
    const std::size_t total = stages + runs + tasks + pages.size() + prepares + letGo;
    const std::size_t turn = alone ? stages : 0;
    pool_.parallelFor(
        total, std::min(pool_.size(), compileThreads_ + static_cast<unsigned>(stages + runs)),
        [&](std::size_t task, unsigned worker) {
          task = (task + turn) % total;
          if (task < stages) return void(staged_.end = stage(staged_, batch_.end));
          task -= stages;
          if (task < runs) return runCompiled();
          task -= runs;
          // The fault-ins before the compiling: a fresh huge page can take tens of milliseconds
          // on a virtual machine, and taken after the last compiling task it would hold up the
          // whole loop.
          if (task < pages.size()) return populatePages(pages[task].data(), pages[task].size());
          task -= pages.size();
          if (task < tasks) return compileTask(task, workers_[worker]);
          task -= tasks;
          if (task == prepares) return definitions_.letGoBefore(compiled_.end);
          const std::size_t first = from + task * preparedPerTask;
          for (std::size_t i = first; i < std::min(to, first + preparedPerTask); ++i) prepare(i);
        });
    preparedEnd_ = std::max({preparedEnd_, batchEnd(batch_.end), to});
    batch_.work = batchWork_.exchange(0, std::memory_order_relaxed);
    std::swap(compiled_, batch_);  // the batch compiled before has run
    parity_ ^= 1;
    return compiled_.end;
  }

  // Runs the last batch compiled, its trees let go of first.
  void run() {
    definitions_.letGoBefore(compiled_.end);
    runCompiled();
  }

  // The result of a definition of `target`, which reads as the record 'target=' would: a plain
  // name is that name alone, with no prefix.
  TpackedResult& addResult(std::string_view target, bool plain) {
    if (plain)
      return out_.list.emplace_back(target, std::string_view(), sized(environment_.longest()));
    const TstreamLine halves = splitStreamLine(std::string(target) + "=");
    return out_.list.emplace_back(halves.name, halves.bits, sized(environment_.longest()));
  }

  // Pages faulted in while a batch compiles, a task a piece:
  // - the batch's results, first written by the threads of the run, many at once into the same
  //   pages, each first touch making the others wait: 2 MiB a piece;
  // - what staging fills one by one on one thread, the results and the environment's records, for
  //   `batches` batches (with two, the next batch stages meanwhile into what the batch before
  //   faulted in): in pieces small enough that no task of the batch waits on one.
  std::vector<std::span<char>> pagesToFaultIn(std::size_t batches) {
    std::vector<std::span<char>> pages;
    if (compileThreads_ > 1) pages = out_.arena->takenSince(batch_.mark, hugePageBytes);
    // Only what no batch before faulted in: faulting in pages that are in already takes the lock
    // of their page table page by page, and the tasks queued for it.
    constexpr std::size_t piece = std::size_t{128} << 10;
    const auto unfaulted = [&](std::size_t made, std::size_t& faulted) {
      const std::size_t from = std::max(faulted, made);
      faulted = std::max(faulted, made + batches * batchDefinitions);
      return std::pair{from, faulted};
    };
    const auto [recordsFrom, recordsTo] = unfaulted(environment_.results(), recordsFaulted_);
    appendPieces(environment_.roomFor(recordsFrom, recordsTo), piece, pages);
    auto [resultsFrom, resultsTo] = unfaulted(out_.list.size(), resultsFaulted_);
    resultsTo = std::min(resultsTo, out_.list.capacity());
    resultsFrom = std::min(resultsFrom, resultsTo);
    appendPieces({reinterpret_cast<char*>(out_.list.data() + resultsFrom),
                  (resultsTo - resultsFrom) * sizeof(TpackedResult)},
                 piece, pages);
    return pages;
  }

  // Runs of definitions go through the blocks together; reports must come out definition by
  // definition, and a shifted record needs its bits before a later definition reads it. Compiling
  // reads none of the bits, only where they are, so the next batch may compile meanwhile.
  void runCompiled() {
    for (Tpending& p : compiled_.pending) {
      jobs_.push_back({&*p.program, &p.result->bits});
      if (p.program->reports.empty() && !p.shifted && &p != &compiled_.pending.back()) continue;
      runSequence(Tsequence(jobs_, p.result->bits.length, ++serial_));
      jobs_.clear();
      if (p.shifted) fillShifted(*p.shifted, *p.result);
    }
    compiled_.pending.clear();  // the programs, before the memory of the small ones goes
    for (Tworker& w : workers_) w.rooms[parity_ ^ 1].releasePrograms();
  }

  // Whether every sequence of the compiled batch earns one thread: the whole batch, counted as a
  // sequence counts its work (each program over the longest result's words), earns no more. Its
  // compiling tasks added up the programs' work.
  bool compiledRunsOnOneThread() const {
    const auto words = static_cast<std::size_t>((compiled_.longest + wordBits - 1) / wordBits);
    return threadsEarned(compiled_.work * words, options_.workPerThread, pool_.size()) == 1;
  }

  TpackedResults take() { return std::move(out_); }

 private:
  // What staging reads of a definition, worked out ahead on any thread: its outline and its target
  // as the environment takes it. Staging runs on one thread, and every batch waits for it; what
  // it reads is prepared by tasks of the batch before's compiling.
  struct Tprepared {
    TcompactTrees::Toutline outline;
    bool plain = false;        // a target with neither space nor "="
    Tenvironment::Tname name;  // a plain target's; another's is the part its split gives
  };

  // Where the definitions that a batch from `at` may take end.
  std::size_t batchEnd(std::size_t at) const {
    return std::min(definitions_.size(), at + batchDefinitions);
  }

  // A batch: staged, then compiled while the next one stages, then run.
  struct Tbatch {
    std::vector<Tpending> pending;
    std::size_t nodes = 0, end = 0;
    Tposition longest = 0;  // of its results
    Tarena::Tmark mark;     // the arena where its results start
    std::size_t work = 0;   // what its programs cost to run, once compiled
  };

  // Definitions in a ring by index, from the batch staging up to preparedEnd_: at most
  // preparedBatches batches.
  Tprepared& prepared(std::size_t index) { return prepared_[index % prepared_.size()]; }

  void prepare(std::size_t index) {
    Tprepared& p = prepared(index);
    p.outline = definitions_.outline(index);
    if (!p.outline.hasTarget) return;
    const std::string_view target = p.outline.target;
    p.plain =
        std::none_of(target.begin(), target.end(), [](char c) { return c == ' ' || c == '='; });
    if (p.plain) p.name = environment_.nameOf(target);
  }

  // Prepares what the batch from `at` may take and no task prepared (all of it for the first
  // batch); preparedEnd_ is the caller's to move. Returns where that ends.
  std::size_t prepareBatch(std::size_t at) {
    const std::size_t end = batchEnd(at);
    for (std::size_t i = std::max(at, preparedEnd_); i < end; ++i) prepare(i);
    return end;
  }

  // Makes and pushes the result of each definition from `at` on that fits the batch: a result's
  // length is the longest record's above it, and only a shifted record can be longer. Returns
  // where the batch ends.
  std::size_t stage(Tbatch& batch, std::size_t at) {
    batch.pending.clear();
    batch.nodes = 0;
    batch.longest = 0;
    batch.mark = out_.arena->mark();
    redefinitions_.clear();
    const std::size_t firstResult = environment_.results();
    const std::size_t end = prepareBatch(at);
    for (std::size_t i = at; i < std::min(at + lookahead, end); ++i)
      environment_.expect(prepared(i).name);
    for (; at < end && batch.nodes < batchNodes; ++at) {
      const Tprepared& p = prepared(at);
      if (at + lookahead < end) {
        const Tprepared& ahead = prepared(at + lookahead);
        environment_.expect(ahead.name);
        __builtin_prefetch(ahead.outline.target.data());  // copied into its result
      }
      const TcompactTrees::Toutline& outline = p.outline;
      if (!outline.hasTarget) continue;
      TpackedResult& result = addResult(outline.target, p.plain);
      batch.longest = std::max(batch.longest, result.bits.length);
      TpackedBits* shifted = nullptr;
      if (!result.prefix().empty())
        shifted = &shifted_.emplace_back(
            sized(static_cast<Tposition>(result.prefix().size()) + result.bits.length));
      const std::size_t before = environment_.results();
      batch.pending.push_back(Tpending{at, before, &result, shifted, {}});
      batch.nodes += outline.nodes;
      const std::int64_t named = environment_.push(
          p.plain ? p.name : environment_.nameOf(result.name()), shifted ? *shifted : result.bits);
      if (environment_.results() == before) continue;  // a name no leaf can read
      const auto since = static_cast<std::int64_t>(inputCount_ + firstResult);
      redefinitions_.push_back(
          named < since ? 0 : redefinitions_[static_cast<std::size_t>(named - since)] + 1);
      if (redefinitions_.back() == batchRedefinitions) return at + 1;
    }
    return at;
  }

  // Sized ahead of the run, in the arena; the threads that compute them fault their pages in.
  TpackedBits sized(Tposition length) {
    const auto words = static_cast<std::size_t>((length + wordBits - 1) / wordBits);
    return TpackedBits{Twords(words, TuninitAllocator<Tword>(out_.arena.get())), length};
  }

  // Runs the sequence by ranges of positions, on as many threads as its work earns. The ranges'
  // reports go to the console in range order.
  void runSequence(Tsequence&& sequence) {
    const std::size_t total = sequence.totalWords();
    if (total == 0) return;
    const unsigned threads = threadsEarned(sequence.work(), options_.workPerThread, pool_.size());
    if (options_.blockWords > 0) sequence.limitBlocks(options_.blockWords);
    // Every thread gets as many blocks of the same length, in as many tasks: a block costs the walk
    // of every program whatever its length, so blocks are as long as the threads allow, and a
    // thread with a task more than the others kept them all waiting (a third of ten large
    // definitions' run on 15 threads). Reports go out in order from the first task on, so that
    // writing them starts early: each thread takes two tasks at least.
    std::size_t blocksPerTask = 1;
    if (threads > 1) {
      const std::size_t fewest = sequence.last().reports.empty() ? 1 : 2,
                        perThread = ceilDiv(total, threads),
                        blocks = std::max(fewest, ceilDiv(perThread, sequence.blockSize()));
      // Whole cache lines, so that no block's vectors straddle two.
      constexpr std::size_t lineWords = 64 / sizeof(Tword);
      sequence.limitBlocks(ceilDiv(ceilDiv(perThread, blocks), lineWords) * lineWords);
      blocksPerTask = ceilDiv(blocks, tasksPerThread);
    }
    const std::size_t W = sequence.blockSize();
    std::size_t range = options_.rangeWords;
    if (range == 0)
      range = threads > 1 ? W * blocksPerTask : std::max(W, ceilDiv(total / tasksPerThread, W) * W);
    // The words past the last whole vector go to a task of their own: their block pays the walk of
    // every program, better paid on a thread of its own than after a whole task.
    const std::size_t tail = threads > 1 && total > vecWords ? total % vecWords : 0,
                      body = total - tail, bodyTasks = ceilDiv(body, range),
                      tasks = bodyTasks + (tail > 0 ? 1 : 0);

    // The ring of report texts outlives the sequence, so that buffers grown once stay grown.
    if (texts_.size() < orderedSlots(threads)) texts_.resize(orderedSlots(threads));
    TorderedOutput<TbyteBuffer> output(texts_, keptReports, [this](TbyteBuffer& text) {
      if (text.size() >= straightThrough) {
        console_.writeThrough(text.view());
      } else {
        console_.write(text.view());
      }
      text.clear();
    });
    pool_.parallelFor(tasks, threads, [&](std::size_t task, unsigned worker) {
      Tscratch& scratch = scratches_[worker];
      try {
        TbyteBuffer* text = output.begin(task);
        if (!text) return;
        sequence.prepare(scratch);
        bool going = true;
        const std::size_t from = task < bodyTasks ? task * range : body,
                          to = task < bodyTasks ? std::min(body, from + range) : total;
        sequence.runRange(from, to, scratch, *text, [&] {
          going = going && output.put(task, text->size());
          if (!going) text->clear();  // the run is stopping: nothing goes out
        });
        if (going) output.end(task);
      } catch (...) {
        output.abandon();
        throw;
      }
    });
  }

  // A thread's rooms for rebuilding trees and compiling them; the small programs of a batch stay
  // in its room until it has run, one room for each of two batches in turn.
  struct Tworker {
    Ttree tree;
    std::vector<TnodeId> operands;
    std::array<TcompileRoom, 2> rooms;
  };

  void compileTask(std::size_t task, Tworker& w) {
    std::vector<Tpending>& pending = batch_.pending;
    const std::size_t first = task * perTask_, end = std::min(pending.size(), first + perTask_);
    // A leaf's name is a miss in the results' table, which outgrows the caches: the slots of the
    // leaves some definitions ahead start to load while this one compiles, and the results they
    // name once the slots are in.
    using Tload = void (Tenvironment::*)(std::string_view) const;
    const auto loadLeaves = [&](std::size_t d, Tload load) {
      if (d < end && !definitions_.cameAsPostfix(pending[d].index))
        definitions_.eachStoredLeaf(pending[d].index,
                                    [&](std::string_view name) { (environment_.*load)(name); });
    };
    for (std::size_t d = first; d < first + leavesAhead; ++d) loadLeaves(d, &Tenvironment::expect);
    for (std::size_t d = first; d < first + resultsAhead; ++d)
      loadLeaves(d, &Tenvironment::expectResult);
    std::size_t work = 0;  // of the programs, a word of positions each
    for (std::size_t d = first; d < end; ++d) {
      loadLeaves(d + leavesAhead, &Tenvironment::expect);
      loadLeaves(d + resultsAhead, &Tenvironment::expectResult);
      Tpending& p = pending[d];
      // A stored tree compiles from its bytes as they stand; a long line's with compact items.
      if (definitions_.isStored(p.index)) {
        p.program.emplace(compilePostfix(definitions_.postfix(p.index), environment_,
                                         p.resultsBefore, w.rooms[parity_],
                                         definitions_.cameAsPostfix(p.index)));
      } else {
        const Ttree& tree = definitions_.tree(p.index, w.tree, w.operands);
        p.program.emplace(compileDefinition(tree,
                                            resolveLeaves(tree, environment_, p.resultsBefore),
                                            environment_, w.rooms[parity_]));
      }
      const Tprogram& program = *p.program;
      work += program.code.size() + program.itemCount() +
              program.reports.size() * wordBits * reportSteps;
    }
    batchWork_.fetch_add(work, std::memory_order_relaxed);
  }

  TcompactTrees& definitions_;
  Tenvironment environment_;  // what pushing writes on lines of its own
  std::size_t inputCount_;
  TtextWriter& console_;
  TthreadPool& pool_;
  const TengineOptions& options_;
  std::vector<Tscratch> scratches_;
  std::vector<Tworker> workers_;
  std::vector<Tprepared> prepared_;  // see prepared()
  std::vector<TbyteBuffer> texts_;
  Tbatch batch_;         // the batch compiling
  unsigned parity_ = 0;  // which room of each worker the batch compiles into
  std::size_t preparedEnd_ = 0;
  std::size_t recordsFaulted_ = 0, resultsFaulted_ = 0;  // see pagesToFaultIn
  std::size_t perTask_ = 1;                              // definitions a task compiles
  unsigned compileThreads_ = 1;
  alignas(64) std::atomic<std::size_t> batchWork_{0};  // what the compiling batch's programs cost
  // What a run beside the compiling and staging write while the compiling tasks read the members
  // above: on lines of their own.
  alignas(64) Tbatch compiled_;  // the batch compiled before, until it has run
  std::vector<Tjob> jobs_;
  std::uint64_t serial_ = 0;
  alignas(64) TpackedResults out_;
  std::deque<TpackedBits> shifted_;      // records whose bits start with bytes of their target name
  Tbatch staged_;                        // the batch staging
  std::vector<unsigned> redefinitions_;  // by result of the staging batch: its name's pushes before
};

}  // namespace

TpackedResults runPackedDefinitions(const TpackedInputs& inputs, TcompactTrees&& definitions,
                                    TtextWriter& console, TthreadPool& pool,
                                    const TengineOptions& options) {
  TdefinitionRun run(inputs, definitions, console, pool, options);
  run.start();
  for (std::size_t at = 0; at < definitions.size();) at = run.compile();
  run.run();
  return run.take();
}

TpackedResults runPackedDefinitions(const TpackedInputs& inputs, const TtreeList& definitions,
                                    TtextWriter& console, TthreadPool& pool,
                                    const TengineOptions& options) {
  TcompactTrees compact;
  for (const Ttree& tree : definitions) compact.add(Ttree(tree));
  return runPackedDefinitions(inputs, std::move(compact), console, pool, options);
}
