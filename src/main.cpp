// The run driver: reads the inputs and the definitions, runs the definitions, writes the results,
// and ends the run with status 0, or with the failure report and status 1.
#include "bitEngineU.h"
#include "packedStreamsU.h"
#include "parseTreeU.h"
#include "runFrameU.h"

int main(int, char** argv) {
  return runStages(argv[0], [](TtextWriter& console, TtextWriter& warnings) {
    TpackedInputs inputs = readPackedStreams("IFile.TXT", maxLeafName);
    TtreeList definitions;
    readDefinitions("DFile.TXT", definitions, warnings);
    warnings.flush();
    std::vector<TpackedResult> results = runPackedDefinitions(inputs, definitions, console);
    console.flush();  // a console failure must end the run before OFile.TXT is touched
    writePackedStreams("OFile.TXT", results);
  });
}
