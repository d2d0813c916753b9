// The run driver: reads the inputs and the definitions, runs the definitions, writes the results,
// and ends the run with status 0, or with the failure report and status 1.
#include "bitRunnerU.h"
#include "runFrameU.h"

int main(int, char** argv) {
  return runStages(argv[0], [](TtextWriter& console, TtextWriter& warnings) {
    TbitEngine engine({.threads = usableCpus()});
    runJob(namedJobFiles(), engine, console, warnings);
  });
}
