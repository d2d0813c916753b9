// bitEngineU: the fast engine for a whole job. Chooses how each file is read and written (in one
// stream, or at offsets on several threads) from what the file is, and runs the definitions on
// the compiled programs of bitRunnerU.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "bitRunnerU.h"
#include "compactTreesU.h"
#include "packedStreamsU.h"
#include "parseTreeU.h"
#include "resultWriterU.h"
#include "textFilesU.h"
#include "threadPoolU.h"

// The fast engine, on its own threads.
class TbitEngine {
 public:
  using Tinputs = TpackedInputs;
  using Tdefinitions = TcompactTrees;
  using Tresults = TpackedResults;
  explicit TbitEngine(const TengineOptions& options = {})
      : options_(options), pool_(options.threads, options.threadBudget) {}

  Tinputs readInputs(const TopenFile& open, std::size_t readCapacity, std::string_view fileName,
                     TtextWriter& warnings);
  TcompactTrees readDefinitions(const TopenFile& open, std::size_t readCapacity,
                                const std::string& fileName, const Tinputs& inputs,
                                TtextWriter& warnings);
  Tresults run(const Tinputs& inputs, TcompactTrees&& definitions, TtextWriter& console) {
    return runPackedDefinitions(inputs, std::move(definitions), console, pool_, options_);
  }
  void writeResults(const TopenFile& create, const Tresults& results);

 private:
  unsigned threadsFor(std::size_t work) const {
    return threadsEarned(work, options_.workPerThread, pool_.size());
  }
  std::size_t sliceBytes() const;  // of a file read at offsets

  TengineOptions options_;
  TthreadPool pool_;
};
