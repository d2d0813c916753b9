// The run driver: reads the inputs and the definitions, runs the definitions, writes the results,
// and ends the run with status 0, or with the failure report and status 1.
#include <malloc.h>

#include "bitRunnerU.h"
#include "runFrameU.h"

int main(int, char** argv) {
  // Trees, programs and buffers of a few hundred KiB come and go by the thousand, on every thread.
  // Served from the heap instead of mappings of their own, and the heap grown in large steps, they
  // cost no system call and no fresh page each, and threads do not queue for the address space.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_TOP_PAD, 16 << 20);
  return runStages(argv[0], [](TtextWriter& console, TtextWriter& warnings) {
    TbitEngine engine({.threads = usableCpus()});
    runJob(namedJobFiles(), engine, console, warnings);
  });
}
