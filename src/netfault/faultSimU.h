// faultSimU: stuck-at fault simulation over packed positions. The fast path computes the good
// circuit once per block of positions and walks each fault's fanout cone over it, event by event,
// in chunks of words that grow while the fault stays undetected, with faults dropped once
// detected and shared out among threads. The serial reference evaluates the whole netlist per
// fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "faultListU.h"
#include "netlistU.h"
#include "packedStreamsU.h"

// What a fault simulation is given. The sources are the signals of the netlist's inputs in
// declaration order, then of its flip-flops' outputs; a source shorter than `positions` reads 0
// past its end. The netlist must have passed dependencyOrder.
struct TfaultJob {
  const Tnetlist& netlist;
  const TfaultList& faults;
  const std::vector<TpackedBits>& sources;
  std::uint64_t positions;
};

// By fault: the first position (from 1) at which a primary output or a flip-flop's input differs
// from the good circuit, or 0 where none does.
using Tdetections = std::vector<std::uint64_t>;

struct TfaultSimOptions {
  unsigned threads = 1;
  std::size_t blockWords = 0;  // words of positions a block holds; 0 picks by the netlist's size
};

// Simulates one fault of each collapsed class and gives its detection to the whole class (the
// faults of a class change the outputs alike); the same detections for every thread count and
// block size.
Tdetections simulateFaults(const TfaultJob& job, const TfaultSimOptions& options = {});

// The reference: every fault on its own, the whole netlist over all positions with the line
// forced, one thread. `only`, when not empty, lists the faults to simulate (the others get 0).
Tdetections simulateFaultsSerially(const TfaultJob& job, const std::vector<std::size_t>& only = {});
