// binevalReference: the driver's whole run on the reference evaluator, for the benchmarks to
// compare the program against; same stages, same files, same reports.
#include "parseTreeU.h"
#include "runFrameU.h"

int main(int, char** argv) {
  return runStages(argv[0], [](TtextWriter& console, TtextWriter& warnings) {
    TreferenceEngine engine;
    runJob(namedJobFiles(), engine, console, warnings);
  });
}
