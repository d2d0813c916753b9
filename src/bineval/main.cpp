// The run driver: reads the inputs and the definitions, runs the definitions, writes the results,
// and ends the run with status 0, or with the failure report and status 1.
#include "bitEngineU.h"
#include "platformU.h"
#include "runFrameU.h"

int main(int argc, char** argv) {
  tuneHeapForRun();
  noteArguments(argv[0], argc);
  return runStages(argv[0], [](TtextWriter& console, TtextWriter& warnings) {
    TbitEngine engine({.threads = usableCpus(), .threadBudget = fitThreadsToMemoryLimit()});
    runJob(namedJobFiles(), engine, console, warnings, [&] { endFinishedRun(console, warnings); });
  });
}
