// runFrameU: a run and its frame. The four stages of a job in order, on either engine, and the
// frame around them: the standard descriptors and signals, the console and warning streams, and
// the ending with status 0, or with the failure report and status 1.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parseTreeU.h"
#include "textFilesU.h"

// How a job reaches its three files, so that it can run on the fixed names or on files in memory.
struct TjobFiles {
  TopenFile openInputs, openDefinitions, createResults;
  std::string definitionsName;  // the name warnings give the definition file
  std::size_t readCapacity = TtextReader::defaultCapacity;
  std::string inputsName = "IFile.TXT";  // the name notes give the input file
};

// The names a failure of each stage is told under: the files bineval looks for in the current
// directory, and its console.
inline constexpr std::string_view inputsFile = "IFile.TXT", definitionsFile = "DFile.TXT",
                                  resultsFile = "OFile.TXT", consoleName = "standard output";

// Runs `stage`, telling a failed file operation in it as one on `file` unless it is told already.
template <class Stage>
auto onJobFile(std::string_view file, Stage&& stage) {
  try {
    return stage();
  } catch (EInOutError& failure) {
    if (failure.file.empty()) failure.file = file;
    throw;
  }
}

// IFile.TXT, DFile.TXT and OFile.TXT in the current directory.
TjobFiles namedJobFiles();

// An engine reads the input signals and the definitions (warning about the lines it could not take
// as written), evaluates the definitions against the inputs, writing not-found reports to the
// console, and writes the results to a file it creates only when it is ready.
template <class T>
concept JobEngine = requires(T engine, const TopenFile& open, std::size_t readCapacity,
                             const typename T::Tinputs& inputs,
                             typename T::Tdefinitions&& definitions, TtextWriter& console,
                             const typename T::Tresults& results) {
  {
    engine.readInputs(open, readCapacity, std::string(), console)
    } -> std::same_as<typename T::Tinputs>;
  {
    engine.readDefinitions(open, readCapacity, std::string(), inputs, console)
    } -> std::same_as<typename T::Tdefinitions>;
  { engine.run(inputs, std::move(definitions), console) } -> std::same_as<typename T::Tresults>;
  engine.writeResults(open, results);
};

// The job: inputs, definitions, the run, the results, in this order and once each. Nothing goes
// to the result file before every report has left the console. Notes and warnings about the
// files go to `warnings`; a failed file operation is told under the file of its stage. Once the
// results are written, `written` is called, if given, with all that the job holds still held:
// the run may end there rather than free it.
template <JobEngine Engine>
void runJob(const TjobFiles& files, Engine& engine, TtextWriter& console, TtextWriter& warnings,
            const std::function<void()>& written = {}) {
  typename Engine::Tinputs inputs = onJobFile(inputsFile, [&] {
    return engine.readInputs(files.openInputs, files.readCapacity, files.inputsName, warnings);
  });
  typename Engine::Tdefinitions definitions = onJobFile(definitionsFile, [&] {
    return engine.readDefinitions(files.openDefinitions, files.readCapacity, files.definitionsName,
                                  inputs, warnings);
  });
  warnings.flush();
  typename Engine::Tresults results = onJobFile(consoleName, [&] {
    typename Engine::Tresults run = engine.run(inputs, std::move(definitions), console);
    console.flush();  // a console failure must end the run before the result file is touched
    return run;
  });
  onJobFile(resultsFile, [&] { engine.writeResults(files.createResults, results); });
  if (written) written();
}

// Ends a run whose job is done with status 0, once the console and the warnings are written, and
// without freeing what it holds: the system takes the memory back whole, where freeing it piece
// by piece costs a million definitions 5 to 7 ms. A console that fails to take the last bytes
// raises, as at the run's ordinary end. Under a sanitizer it returns, so that the leak check
// sees everything freed.
void endFinishedRun(TtextWriter& console, TtextWriter& warnings);

using Tstages = std::function<void(TtextWriter& console, TtextWriter& warnings)>;

// Runs `stages` and returns the exit status. An EInOutError from them ends the run with the
// failure report on the console and, on standard error, one line with the file, the directory
// it was looked for in and the system's message; any other error with a message on standard
// error. What the console holds is written before either.
int runStages(const char* argv0, const Tstages& stages);

// A note on standard error for a run given arguments: bineval takes none, and reads and writes
// its files in the current directory. Nothing when there are none.
void noteArguments(const char* argv0, int argc);
