// runFrameU: a run and its frame. The four stages of a job in order, on either engine, and the
// frame around them: the standard descriptors and signals, the console and warning streams, and
// the ending with status 0, or with the failure report and status 1.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>

#include "parseTreeU.h"
#include "textFilesU.h"

// How a job reaches its three files, so that it can run on the fixed names or on files in memory.
struct TjobFiles {
  TopenFile openInputs, openDefinitions, createResults;
  std::string definitionsName;  // the name warnings give the definition file
  std::size_t readCapacity = TtextReader::defaultCapacity;
};

// IFile.TXT, DFile.TXT and OFile.TXT in the current directory.
TjobFiles namedJobFiles();

// An engine reads the input signals and the definitions (warning about the lines it could not take
// as written), evaluates the definitions against the inputs, writing not-found reports to the
// console, and writes the results to a file it creates only when it is ready.
template <class T>
concept JobEngine = requires(T engine, const TopenFile& open, std::size_t readCapacity,
                             const typename T::Tinputs& inputs, const TtreeList& definitions,
                             TtextWriter& console, const typename T::Tresults& results) {
  { engine.readInputs(open, readCapacity) } -> std::same_as<typename T::Tinputs>;
  { engine.readDefinitions(open, readCapacity, std::string(), console) } -> std::same_as<TtreeList>;
  { engine.run(inputs, definitions, console) } -> std::same_as<typename T::Tresults>;
  engine.writeResults(open, results);
};

// The job: inputs, definitions, the run, the results, in this order and once each. Nothing goes
// to the result file before every report has left the console.
template <JobEngine Engine>
void runJob(const TjobFiles& files, Engine& engine, TtextWriter& console, TtextWriter& warnings) {
  typename Engine::Tinputs inputs = engine.readInputs(files.openInputs, files.readCapacity);
  TtreeList definitions = engine.readDefinitions(files.openDefinitions, files.readCapacity,
                                                 files.definitionsName, warnings);
  warnings.flush();
  typename Engine::Tresults results = engine.run(inputs, definitions, console);
  console.flush();  // a console failure must end the run before the result file is touched
  engine.writeResults(files.createResults, results);
}

using Tstages = std::function<void(TtextWriter& console, TtextWriter& warnings)>;

// Runs `stages` and returns the exit status. An EInOutError from them ends the run with the
// failure report on the console; any other error with a message on standard error. What the
// console holds is written before either.
int runStages(const char* argv0, const Tstages& stages);
