// The built program against the reference evaluator, on random jobs: OFile.TXT, standard output
// and exit status must match byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "engineHarness.h"
#include "programRun.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramDifferential, MatchesReferenceOnRandomJobs) {
  TscratchDir dir;
  std::mt19937_64 random(99);
  for (int i = 0; i < 300; ++i) {
    TrandomJob job = randomJob(random, i % 10 == 0 ? 20000 : 200);
    dir.write("IFile.TXT", job.ifile);
    dir.write("DFile.TXT", job.dfile);
    fs::remove(dir / "OFile.TXT");
    TprogramRun run = runProgram({BINEVAL_PATH, {}, dir.path()});
    ASSERT_EQ(run.status, 0) << "job " << i;
    TjobOutput reference = runReference(job.ifile, job.dfile);
    ASSERT_EQ(dir.read("OFile.TXT"), reference.ofile) << "job " << i << "\n"
                                                      << job.ifile << "\n"
                                                      << job.dfile;
    ASSERT_EQ(run.out, reference.console) << "job " << i;
  }
}

}  // namespace
