// Test harness: runs the whole job in memory through the reference evaluator and through the fast
// engine, and generates random jobs that stress where the two could part.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "bitEngineU.h"

struct TjobOutput {
  std::string ofile;
  std::string console;
  bool operator==(const TjobOutput&) const = default;
};

// The reference path: text records, one tree walk per position.
TjobOutput runReference(const std::string& ifile, const std::string& dfile);

// The fast path, as the driver runs it, with the engine's options.
TjobOutput runFast(const std::string& ifile, const std::string& dfile,
                   const TengineOptions& options = {});

struct TrandomJob {
  std::string ifile, dfile;
};

// A random job: odd bit bytes, unequal lengths, shadowing, missing and long names, malformed and
// deeply grouped definitions, unusual targets. `maxLength` bounds each input's bits.
TrandomJob randomJob(std::mt19937_64& random, std::size_t maxLength);
