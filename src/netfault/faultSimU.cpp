/*
 * Finds, for each stuck-at fault, the first test position at which an output shows it. Positions
 * are packed as bits into words, so one gate evaluation handles many at once. simulateFaults
 * computes the good values block by block, lets threads walk the gates that each remaining fault
 * can reach, drops the faults found, and at the end copies each result to the faults it stands
 * for. simulateFaultsSerially instead evaluates the whole netlist anew for each fault. Both rest
 * on Tcircuit and evalGate, and both count positions from 1, so that 0 can mean not seen.
 */
#include "faultSimU.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <stdexcept>

#include "threadPoolU.h"

namespace {

constexpr Tword allOnes = ~Tword{0};
constexpr std::size_t maxChunkWords = 64;
// What the good values of one block, and each thread's faulty values, may take.
constexpr std::size_t blockBudget = std::size_t{128} << 20;
constexpr std::size_t scratchBudget = std::size_t{4} << 20;

// The netlist as the simulators walk it: the gates in dependency order, who reads each net, what
// is watched, and the cover rows as literals.
struct Tcircuit {
  const Tnetlist& netlist;
  std::vector<TgateId> order;
  std::vector<std::uint32_t> rank;                   // by gate: its place in order
  std::vector<std::uint32_t> readersStart, readers;  // by net: the gates that read it, each once
  std::vector<bool> observed;                        // by net: a primary or pseudo output
  std::vector<TnetId> observations;                  // the outputs, then the flip-flops' inputs
  std::vector<TnetId> sources;                       // the inputs, then the flip-flops' outputs
  std::vector<std::uint32_t> rowStart, literals;     // by row; a literal is 2 pin + (wants 0)
  std::uint32_t widestGate = 0;

  explicit Tcircuit(const Tnetlist& netlist);
};

Tcircuit::Tcircuit(const Tnetlist& n) : netlist(n), order(dependencyOrder(n)) {
  const std::size_t nets = n.names.size();
  rank.resize(n.gates.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
  readersStart.assign(nets + 1, 0);
  std::vector<TgateId> lastReader(nets, noDriver);
  // Runs twice, first to count and then to fill, and must give the same pairs both times. That is
  // why lastReader is cleared: otherwise a net read by one gate alone would still hold that gate
  // from the first pass and be skipped in the second.
  auto eachReader = [&](auto&& visit) {
    std::fill(lastReader.begin(), lastReader.end(), noDriver);
    for (TgateId g = 0; g < n.gates.size(); ++g)
      for (TnetId net : gateInputs(n, n.gates[g]))
        if (lastReader[net] != g) {
          lastReader[net] = g;
          visit(net, g);
        }
  };
  // Counts go one place up so that the running sum leaves each net's start: counts 2, 0, 3 become
  // starts 0, 2, 2 and the end 5.
  eachReader([&](TnetId net, TgateId) { ++readersStart[net + 1]; });
  for (std::size_t i = 0; i < nets; ++i) readersStart[i + 1] += readersStart[i];
  readers.resize(readersStart[nets]);
  std::vector<std::uint32_t> filled(readersStart.begin(), readersStart.end() - 1);
  eachReader([&](TnetId net, TgateId g) { readers[filled[net]++] = g; });

  observed.assign(nets, false);
  // The order matters: simulateFaultsSerially takes an observation's place less the number of
  // outputs as the flip-flop's index.
  observations = n.outputs;
  for (const TflipFlop& flipFlop : n.flipFlops) observations.push_back(flipFlop.input);
  for (TnetId net : observations) observed[net] = true;
  // Must match the order of job.sources, which is read by the same index.
  sources = n.inputs;
  for (const TflipFlop& flipFlop : n.flipFlops) sources.push_back(flipFlop.output);

  rowStart.assign(n.rows.size() + 1, 0);
  for (const Tgate& gate : n.gates) {
    widestGate = std::max(widestGate, gate.inputCount);
    if (gate.kind != TgateKind::cover) continue;
    for (std::uint32_t r = gate.firstRow; r < gate.firstRow + gate.rowCount; ++r) {
      rowStart[r] = static_cast<std::uint32_t>(literals.size());
      std::string_view plane = n.rows[r];
      // An input marked - adds no literal. Pin 3 wanting 1 is stored as 6, wanting 0 as 7.
      for (std::uint32_t pin = 0; pin < plane.size(); ++pin)
        if (plane[pin] != '-') literals.push_back(2 * pin + (plane[pin] == '0'));
      // The end of row r is stored where row r + 1 starts, so the covers' rows must come in rising
      // order; a lower row handled later would move the start of one already done.
      rowStart[r + 1] = static_cast<std::uint32_t>(literals.size());
    }
  }
}

// One gate over `len` words: `pins` point at its inputs' words, `out` receives its output's.
void evalGate(const Tcircuit& circuit, const Tgate& gate, const Tword* const* pins, Tword* out,
              std::size_t len) {
  // Needs at least one input. With just one the loop does nothing, so a buffer is a copy and an
  // inverter a flipped copy, whatever op is.
  auto fold = [&](auto op, Tword flip) {
    std::copy_n(pins[0], len, out);
    for (std::uint32_t p = 1; p < gate.inputCount; ++p) {
      const Tword* in = pins[p];
      for (std::size_t w = 0; w < len; ++w) out[w] = op(out[w], in[w]);
    }
    if (flip)
      for (std::size_t w = 0; w < len; ++w) out[w] = ~out[w];
  };
  switch (gate.kind) {
    case TgateKind::andGate:
    case TgateKind::nandGate:
      return fold(std::bit_and<Tword>{}, gate.kind == TgateKind::nandGate);
    case TgateKind::orGate:
    case TgateKind::norGate:
      return fold(std::bit_or<Tword>{}, gate.kind == TgateKind::norGate);
    case TgateKind::xorGate:
    case TgateKind::xnorGate:
      return fold(std::bit_xor<Tword>{}, gate.kind == TgateKind::xnorGate);
    case TgateKind::bufGate:
    case TgateKind::notGate:
      return fold(std::bit_and<Tword>{}, gate.kind == TgateKind::notGate);
    case TgateKind::cover:
      break;
  }
  // A sum of products, in strips that stay in registers and the first cache.
  const Tword flip = gate.offSet ? allOnes : 0;
  for (std::size_t w0 = 0; w0 < len; w0 += maxChunkWords) {
    const std::size_t strip = std::min(maxChunkWords, len - w0);
    Tword sum[maxChunkWords] = {}, product[maxChunkWords];
    // A row without literals leaves product all ones and so lists every point, while a cover
    // without rows leaves sum at 0; this is how constants come out.
    for (std::uint32_t r = gate.firstRow; r < gate.firstRow + gate.rowCount; ++r) {
      std::fill_n(product, strip, allOnes);
      for (std::uint32_t l = circuit.rowStart[r]; l < circuit.rowStart[r + 1]; ++l) {
        const std::uint32_t literal = circuit.literals[l];
        const Tword* in = pins[literal / 2] + w0;
        const Tword wants0 = literal % 2 ? allOnes : 0;
        // XOR with all ones turns a wanted 0 into a 1, so product keeps a bit only where every
        // literal of the row is met.
        for (std::size_t w = 0; w < strip; ++w) product[w] &= in[w] ^ wants0;
      }
      for (std::size_t w = 0; w < strip; ++w) sum[w] |= product[w];
    }
    for (std::size_t w = 0; w < strip; ++w) out[w0 + w] = sum[w] ^ flip;
  }
}

// The valid bits of word `w` of a job of `positions` positions.
Tword validBits(std::uint64_t positions, std::uint64_t w) {
  // With 64-bit words and 70 positions, word 0 is full, word 1 has the low 6 bits and word 2 none.
  // When the positions fill their words exactly, the last line gives 0 for the word after them.
  const std::uint64_t full = positions / wordBits;
  if (w < full) return allOnes;
  if (w > full) return 0;
  return (Tword{1} << (positions % wordBits)) - 1;
}

std::uint64_t wordsOf(std::uint64_t positions) {
  return (positions + wordBits - 1) / wordBits;
}

// Position (from 1) of the first set bit of `diff`, the difference over words [first, ...).
std::uint64_t firstDifference(const Tword* diff, std::size_t len, std::uint64_t first) {
  // Bits past the job's end must be masked out beforehand. With 64-bit words, first = 1 and bit 5
  // of the first word give 64 + 5 + 1 = 70.
  for (std::size_t w = 0; w < len; ++w)
    if (diff[w] != 0) return (first + w) * wordBits + std::countr_zero(diff[w]) + 1;
  return 0;
}

// The good values of one block of words, by net, `stride` words a net.
struct TgoodBlock {
  Twords words;
  // The distance between nets stays the same for the last block, even when its count is smaller.
  std::size_t stride = 0;
  std::uint64_t first = 0, count = 0;  // the block's words in the job
  const Tword* of(TnetId net) const { return words.data() + net * stride; }
};

void computeGood(const Tcircuit& circuit, const TfaultJob& job, TgoodBlock& block,
                 TthreadPool& pool, unsigned threads) {
  const Tnetlist& n = circuit.netlist;
  Tword* base = block.words.data();
  for (std::size_t s = 0; s < circuit.sources.size(); ++s)
    for (std::uint64_t w = 0; w < block.count; ++w)
      base[circuit.sources[s] * block.stride + w] = job.sources[s].word(block.first + w);
  const std::size_t strips = (block.count + maxChunkWords - 1) / maxChunkWords;
  std::vector<std::vector<const Tword*>> pins(pool.size(),
                                              std::vector<const Tword*>(circuit.widestGate));
  // Each strip takes its own range of words through the whole netlist, so no two strips write the
  // same word. Within a strip the dependency order makes sure that a gate's inputs are ready.
  pool.parallelFor(strips, threads, [&](std::size_t strip, unsigned worker) {
    const std::size_t w0 = strip * maxChunkWords;
    const std::size_t len = std::min<std::size_t>(maxChunkWords, block.count - w0);
    std::vector<const Tword*>& in = pins[worker];
    for (TgateId g : circuit.order) {
      const Tgate& gate = n.gates[g];
      for (std::uint32_t p = 0; p < gate.inputCount; ++p)
        in[p] = base + n.fanIn[gate.firstInput + p] * block.stride + w0;
      evalGate(circuit, gate, in.data(), base + gate.output * block.stride + w0, len);
    }
  });
}

// What one thread needs to walk fault cones: faulty values by net, marks by net and gate that
// are current when they hold `stamp`, the walk's queue of gate ranks. Aligned so that threads
// never share a cache line of each other's.
struct alignas(64) Tscratch {
  std::size_t chunk = 0;  // words of a net's faulty values
  Twords faulty;          // written before it is read
  std::vector<Tword> detect, ones, zeros;
  std::vector<std::uint32_t> changed, queued;
  std::uint32_t stamp = 0;
  std::vector<std::uint32_t> heap;
  std::vector<const Tword*> pins;

  Tscratch(const Tcircuit& circuit, std::size_t chunkWords)
      : chunk(chunkWords),
        faulty(circuit.netlist.names.size() * chunkWords),
        detect(chunkWords),
        ones(chunkWords, allOnes),
        zeros(chunkWords, 0),
        changed(circuit.netlist.names.size(), 0),
        queued(circuit.netlist.gates.size(), 0),
        pins(circuit.widestGate) {}

  void nextStamp() {
    // A new stamp drops all marks at once without touching the arrays. When the counter wraps to
    // 0, marks from long ago could match again, so they are cleared and counting restarts at 1, as
    // 0 means unmarked.
    if (++stamp != 0) return;
    std::fill(changed.begin(), changed.end(), 0);
    std::fill(queued.begin(), queued.end(), 0);
    stamp = 1;
  }
};

// Walks one fault's cone over words [w0, w0 + len) of the block; the first position at which an
// output differs, or 0.
std::uint64_t walkFault(const Tcircuit& circuit, const TfaultJob& job, const TgoodBlock& block,
                        Tscratch& s, std::size_t fault, std::uint64_t w0, std::size_t len) {
  const Tnetlist& n = circuit.netlist;
  const Tline& line = job.faults.lines[lineOfFault(fault)];
  const Tword* stuck = stuckValue(fault) ? s.ones.data() : s.zeros.data();
  const std::uint64_t jobWord = block.first + w0;
  // Only the job's last word can be partly filled, so one mask for the last word of the stretch is
  // enough. len must be from 1 to s.chunk.
  const Tword lastMask = validBits(job.positions, jobWord + len - 1);
  s.nextStamp();
  std::fill_n(s.detect.begin(), len, 0);
  auto good = [&](TnetId net) { return block.of(net) + w0; };
  // The stamp decides which copy is current: a net that this walk has not changed may still hold
  // an earlier fault's words in s.faulty.
  auto value = [&](TnetId net) {
    return s.changed[net] == s.stamp ? s.faulty.data() + net * s.chunk : good(net);
  };
  // Whether `faulty` differs from the good value of `net` at a position of the job.
  auto differs = [&](TnetId net, const Tword* faulty) {
    const Tword* g = good(net);
    Tword any = 0;
    for (std::size_t w = 0; w + 1 < len; ++w) any |= g[w] ^ faulty[w];
    // Without the mask, a difference in bits past the job's end would keep the walk going for
    // nothing.
    any |= (g[len - 1] ^ faulty[len - 1]) & lastMask;
    return any != 0;
  };
  auto observe = [&](TnetId net, const Tword* faulty) {
    const Tword* g = good(net);
    for (std::size_t w = 0; w < len; ++w) s.detect[w] |= g[w] ^ faulty[w];
  };
  auto queueReaders = [&](TnetId net) {
    for (std::uint32_t i = circuit.readersStart[net]; i < circuit.readersStart[net + 1]; ++i) {
      const TgateId g = circuit.readers[i];
      // A gate enters the queue once per walk. That is enough, since the lowest rank comes out
      // first and the drivers of a gate's inputs rank lower than the gate.
      if (s.queued[g] == s.stamp) continue;
      s.queued[g] = s.stamp;
      s.heap.push_back(circuit.rank[g]);
      std::push_heap(s.heap.begin(), s.heap.end(), std::greater<>{});
    }
  };
  // The faulty words must already stand in the net's place in s.faulty, as value reads them from
  // there.
  auto change = [&](TnetId net, const Tword* faulty) {
    s.changed[net] = s.stamp;
    if (circuit.observed[net]) observe(net, faulty);
    queueReaders(net);
  };

  TgateId forcedGate = noDriver;
  std::uint32_t forcedPin = 0;
  switch (line.kind) {
    case TlineKind::stem:
      if (!differs(line.net, stuck)) return 0;
      std::copy_n(stuck, len, s.faulty.data() + line.net * s.chunk);
      change(line.net, stuck);
      break;
    // Only this pin sees the stuck value; the net keeps its good value for its other readers, so
    // it is not marked as changed.
    case TlineKind::gateBranch:
      forcedGate = line.to;
      forcedPin = line.pin;
      s.queued[forcedGate] = s.stamp;
      s.heap.push_back(circuit.rank[forcedGate]);
      break;
    // No gate reads this branch, so the queue stays empty and the result is simply where the good
    // value differs from the stuck one.
    case TlineKind::outputBranch:
    case TlineKind::flipFlopBranch:
      observe(line.net, stuck);
      break;
  }
  // The queue is run empty even after an output has shown a difference, because another output may
  // differ at an earlier position.
  while (!s.heap.empty()) {
    std::pop_heap(s.heap.begin(), s.heap.end(), std::greater<>{});
    const TgateId g = circuit.order[s.heap.back()];
    s.heap.pop_back();
    const Tgate& gate = n.gates[g];
    for (std::uint32_t p = 0; p < gate.inputCount; ++p)
      s.pins[p] = g == forcedGate && p == forcedPin ? stuck : value(n.fanIn[gate.firstInput + p]);
    Tword* out = s.faulty.data() + gate.output * s.chunk;
    evalGate(circuit, gate, s.pins.data(), out, len);
    if (differs(gate.output, out)) change(gate.output, out);
  }
  s.detect[len - 1] &= lastMask;
  return firstDifference(s.detect.data(), len, jobWord);
}

}  // namespace

Tdetections simulateFaults(const TfaultJob& job, const TfaultSimOptions& options) {
  const Tcircuit circuit(job.netlist);
  const std::size_t nets = std::max<std::size_t>(1, job.netlist.names.size());
  const std::uint64_t totalWords = wordsOf(job.positions);
  Tdetections detections(job.faults.faultCount(), 0);
  if (totalWords == 0) return detections;

  const unsigned threads = std::max(1u, options.threads);
  TthreadPool pool(threads);
  TgoodBlock block;
  // The clamp needs an upper bound of at least 1, which holds because a job without words has
  // returned above.
  block.stride = options.blockWords
                     ? options.blockWords
                     : std::clamp<std::size_t>(blockBudget / (nets * sizeof(Tword)), 1, totalWords);
  block.stride = std::min<std::size_t>(block.stride, totalWords);
  block.words.resize(nets * block.stride);
  const std::size_t chunk =
      std::clamp<std::size_t>(scratchBudget / (nets * sizeof(Tword)), 1, maxChunkWords);
  std::vector<Tscratch> scratch;
  scratch.reserve(pool.size());
  for (unsigned t = 0; t < pool.size(); ++t) scratch.emplace_back(circuit, chunk);

  std::vector<std::size_t> remaining;
  for (std::size_t fault = 0; fault < job.faults.faultCount(); ++fault)
    if (job.faults.staysCollapsed(fault)) remaining.push_back(fault);
  constexpr std::size_t faultsPerTask = 2;  // small tasks even out the hard faults
  for (block.first = 0; block.first < totalWords && !remaining.empty();
       block.first += block.count) {
    block.count = std::min<std::uint64_t>(block.stride, totalWords - block.first);
    computeGood(circuit, job, block, pool, threads);
    const std::size_t tasks = (remaining.size() + faultsPerTask - 1) / faultsPerTask;
    // Each fault belongs to one task, so no two tasks write the same entry of detections;
    // remaining is only read here.
    pool.parallelFor(tasks, threads, [&](std::size_t task, unsigned worker) {
      Tscratch& s = scratch[worker];
      const std::size_t end = std::min(remaining.size(), (task + 1) * faultsPerTask);
      for (std::size_t i = task * faultsPerTask; i < end; ++i) {
        // Chunks double while the fault stays hidden: most are found in the first word.
        std::size_t len = 1;
        // In a block of 10 words with a chunk of 64, the stretches start at 0, 1, 3 and 7 with
        // lengths 1, 2, 4 and 3. w0 has to move by the old length before len doubles. As the
        // stretches come in order, the first hit is the earliest.
        for (std::uint64_t w0 = 0; w0 < block.count; w0 += len, len = std::min(2 * len, s.chunk)) {
          len = std::min<std::size_t>(len, block.count - w0);
          if (std::uint64_t found = walkFault(circuit, job, block, s, remaining[i], w0, len)) {
            detections[remaining[i]] = found;
            break;
          }
        }
      }
    });
    // Dropping the faults found saves later blocks the work and keeps a later position from
    // replacing the first one.
    std::erase_if(remaining, [&](std::size_t fault) { return detections[fault] != 0; });
  }
  // Copying in place works because a representative stands for itself, so its own entry does not
  // change.
  for (std::size_t fault = 0; fault < detections.size(); ++fault)
    detections[fault] = detections[job.faults.representative[fault]];
  return detections;
}

// An empty only means all faults. Each one is simulated itself, without regard to representatives;
// the entries of faults left out stay 0.
Tdetections simulateFaultsSerially(const TfaultJob& job, const std::vector<std::size_t>& only) {
  const Tcircuit circuit(job.netlist);
  const Tnetlist& n = job.netlist;
  const std::uint64_t words = wordsOf(job.positions);
  Tdetections detections(job.faults.faultCount(), 0);
  if (words == 0) return detections;
  std::vector<Tword> values(n.names.size() * words), ones(words, allOnes), zeros(words, 0);
  std::vector<const Tword*> pins(circuit.widestGate);
  auto of = [&](TnetId net) { return values.data() + net * words; };

  // The whole netlist with `fault`'s line forced; none for the good circuit.
  auto evaluate = [&](const Tline* line, const Tword* stuck) {
    // Has to run after the net's own value is written and before anything reads it, or that value
    // would overwrite the fault.
    auto force = [&](TnetId net) {
      if (line && line->kind == TlineKind::stem && line->net == net)
        std::copy_n(stuck, words, of(net));
    };
    for (std::size_t s = 0; s < circuit.sources.size(); ++s) {
      // Loaded again for each fault, since the fault before may have forced a source.
      for (std::uint64_t w = 0; w < words; ++w) of(circuit.sources[s])[w] = job.sources[s].word(w);
      force(circuit.sources[s]);
    }
    for (TgateId g : circuit.order) {
      const Tgate& gate = n.gates[g];
      for (std::uint32_t p = 0; p < gate.inputCount; ++p) {
        const bool forced =
            line && line->kind == TlineKind::gateBranch && line->to == g && line->pin == p;
        pins[p] = forced ? stuck : of(n.fanIn[gate.firstInput + p]);
      }
      evalGate(circuit, gate, pins.data(), of(gate.output), words);
      force(gate.output);
    }
  };
  // What each output shows: the outputs, then the flip-flops' inputs.
  auto observe = [&](const Tline* line, const Tword* stuck) {
    std::vector<Tword> seen;
    seen.reserve(circuit.observations.size() * words);
    for (std::size_t o = 0; o < circuit.observations.size(); ++o) {
      const bool isOutput = o < n.outputs.size();
      const TnetId net = circuit.observations[o];
      // A flip-flop branch is matched by the flip-flop's index as well as by the net, because
      // several flip-flops can share one input net.
      const bool forced = line && line->net == net &&
                          ((isOutput && line->kind == TlineKind::outputBranch) ||
                           (!isOutput && line->kind == TlineKind::flipFlopBranch &&
                            line->to == o - n.outputs.size()));
      const Tword* from = forced ? stuck : of(net);
      seen.insert(seen.end(), from, from + words);
    }
    return seen;
  };
  evaluate(nullptr, nullptr);
  const std::vector<Tword> goodSeen = observe(nullptr, nullptr);

  std::vector<std::size_t> faults = only;
  if (faults.empty())
    for (std::size_t fault = 0; fault < job.faults.faultCount(); ++fault) faults.push_back(fault);
  std::vector<Tword> diff(words);
  for (std::size_t fault : faults) {
    const Tline& line = job.faults.lines[lineOfFault(fault)];
    const Tword* stuck = stuckValue(fault) ? ones.data() : zeros.data();
    evaluate(&line, stuck);
    const std::vector<Tword> seen = observe(&line, stuck);
    std::fill(diff.begin(), diff.end(), 0);
    // seen holds one run of words per observation. With 3 words, entry 7 is word 1 of the third
    // observation, so a difference at any observation lands in the same word of diff.
    for (std::size_t i = 0; i < seen.size(); ++i) diff[i % words] |= seen[i] ^ goodSeen[i];
    for (std::uint64_t w = 0; w < words; ++w) diff[w] &= validBits(job.positions, w);
    detections[fault] = firstDifference(diff.data(), words, 0);
  }
  return detections;
}
