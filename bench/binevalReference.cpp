// binevalReference: the whole run of the driver, on the reference evaluator, for the benchmarks
// to compare the program against; same stages, same files, same reports.
#include "binStreamsU.h"
#include "parseTreeU.h"
#include "runFrameU.h"

int main(int, char** argv) {
  return runStages(argv[0], [](TtextWriter& console, TtextWriter& warnings) {
    TbinStreamList inputs = readStreams("IFile.TXT");
    TtreeList definitions;
    readDefinitions("DFile.TXT", definitions, warnings);
    warnings.flush();
    TbinStreamList results = runDefinitions(inputs, definitions, console);
    console.flush();
    writeStreams("OFile.TXT", results);
  });
}
