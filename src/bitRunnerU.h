// bitRunnerU: the fast engine's run. Runs compiled programs over packed bits a block of positions
// at a time, every definition in order, and writes the same not-found reports in the same order
// as the reference evaluator.
#pragma once

#include <cstddef>
#include <vector>

#include "bitCompilerU.h"
#include "packedStreamsU.h"
#include "parseTreeU.h"
#include "textFilesU.h"

// Runs `program` at positions 1 .. length, writing its reports to `console`.
TpackedBits runProgram(const Tprogram& program, const Tenvironment& environment, Tposition length,
                       TtextWriter& console);

// The whole run: every definition in order, each seeing the inputs and the results above it.
// Returns the results in definition order (they are written last first).
std::vector<TpackedResult> runPackedDefinitions(const TpackedInputs& inputs,
                                                const TtreeList& definitions, TtextWriter& console);

// The fast engine for a whole job.
struct TbitEngine {
  using Tinputs = TpackedInputs;
  using Tresults = std::vector<TpackedResult>;
  Tinputs readInputs(TtextReader& file) { return readPackedStreams(file, maxLeafName); }
  Tresults run(const Tinputs& inputs, const TtreeList& definitions, TtextWriter& console) {
    return runPackedDefinitions(inputs, definitions, console);
  }
  void writeResults(const TopenFile& create, const Tresults& results) {
    TtextWriter file = TtextWriter::createWith(create);
    writePackedStreams(file, results);
    file.close();
  }
};
