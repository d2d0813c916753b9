// The built program against the reference evaluator, on random jobs: OFile.TXT, standard output
// and exit status must match byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engineHarness.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spit(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Trun {
  int status;
  TjobOutput output;
};

// Gives one job its input files, runs the built program on it and collects what it left. The
// previous job's OFile.TXT is removed first: a run that writes none then yields an empty string
// from slurp instead of stale results.
Trun runProgram(const fs::path& dir, const TrandomJob& job) {
  spit(dir / "IFile.TXT", job.ifile);
  spit(dir / "DFile.TXT", job.dfile);
  fs::remove(dir / "OFile.TXT");
  pid_t child = fork();
  if (child == 0) {
    int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard error is thrown away, since only OFile.TXT, standard output and the status are
    // compared.
    int err = ::open("/dev/null", O_WRONLY);
    if (out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) _exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execl(BINEVAL_PATH, BINEVAL_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by a signal maps above 128, for example 11 to 139, so it cannot pass for status 0.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          {slurp(dir / "OFile.TXT"), slurp(dir / "stdout")}};
}

TEST(ProgramDifferential, MatchesReferenceOnRandomJobs) {
  char pattern[] = "/tmp/bineval-diff-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path dir = pattern;
  // The fixed seed makes the job number in a failure message enough to reproduce that job.
  std::mt19937_64 random(99);
  for (int i = 0; i < 300; ++i) {
    TrandomJob job = randomJob(random, i % 10 == 0 ? 20000 : 200);
    Trun run = runProgram(dir, job);
    ASSERT_EQ(run.status, 0) << "job " << i;
    TjobOutput reference = runReference(job.ifile, job.dfile);
    ASSERT_EQ(run.output.ofile, reference.ofile) << "job " << i << "\n"
                                                 << job.ifile << "\n"
                                                 << job.dfile;
    ASSERT_EQ(run.output.console, reference.console) << "job " << i;
  }
  // A failed ASSERT returns before this line, so the files of the failing job stay in the
  // directory.
  fs::remove_all(dir);
}

}  // namespace
