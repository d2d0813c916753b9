// bitRunnerU: the fast engine's run. Runs compiled programs over packed bits a block of positions
// at a time, by ranges of positions on several threads, every definition in order, and writes the
// same not-found reports in the same order as the reference evaluator. Knows no file format.
#pragma once

#include <cstddef>
#include <vector>

#include "bitCompilerU.h"
#include "compactTreesU.h"
#include "packedStreamsU.h"
#include "parseTreeU.h"
#include "resultWriterU.h"
#include "textFilesU.h"
#include "threadPoolU.h"

// How the engine may use the machine. The program takes every usable CPU and lets the job's size
// decide; tests force threads onto small jobs and cut them into odd pieces.
struct TengineOptions {
  unsigned threads = 1;
  // The work (word steps of evaluation, or bytes of a file) that earns one more thread; below it
  // a stage stays on fewer threads, and a small job starts none.
  std::size_t workPerThread = std::size_t{1} << 21;
  std::size_t rangeWords = 0;       // words of positions per task of evaluation; 0 chooses
  std::size_t sliceBytes = 0;       // bytes of a file per task of reading or writing; 0 chooses
  std::size_t blockWords = 0;       // the most words of positions a block holds; 0 chooses
  TreadHook beforeRead = {};        // called before each piece of an input file is taken
  TthreadBudget threadBudget = {};  // what the threads may take under a memory limit
  // Definition lines of this many bytes and more are parsed into postfix bytes, never held as
  // trees of nodes, and their programs hold compact items.
  std::size_t postfixLineBytes = std::size_t{1} << 20;
  // Lines shorter than this are parsed into postfix bytes as well, and stored as they come: a short
  // line's nodes would only be written out as those bytes.
  std::size_t shortLineBytes = 2048;
};

// The whole run: every definition in order, each seeing the inputs and the results above it.
// Returns the results in definition order (they are written last first). Takes the definitions,
// and lets each batch of them go once it is compiled.
TpackedResults runPackedDefinitions(const TpackedInputs& inputs, TcompactTrees&& definitions,
                                    TtextWriter& console, TthreadPool& pool,
                                    const TengineOptions& options);
// The same on trees as the reference reads them.
TpackedResults runPackedDefinitions(const TpackedInputs& inputs, const TtreeList& definitions,
                                    TtextWriter& console, TthreadPool& pool,
                                    const TengineOptions& options);
