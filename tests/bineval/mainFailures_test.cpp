// Failure paths end to end: the built program runs in a fresh directory with its standard output
// on a capture, /dev/full, a closed descriptor or a pipe whose reader goes away, or under a
// file-size or memory limit; it must end with status 1, the failure report where it can still be
// written, and an OFile.TXT that is untouched when the failure came before it was opened.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "programRun.h"
#include "textFilesU.h"

namespace {

namespace fs = std::filesystem;

// A fresh directory to run in.
class FailurePaths : public ::testing::Test {
 protected:
  const fs::path& dir() const { return scratch_.path(); }
  void write(const std::string& name, const std::string& bytes) const {
    scratch_.write(name, bytes);
  }
  std::optional<std::string> ofile() const { return scratch_.read("OFile.TXT"); }
  TprogramRun run(Tlaunch launch = {}) const {
    launch.program = BINEVAL_PATH;
    launch.dir = dir();
    return runProgram(launch);
  }

  TscratchDir scratch_;
};

struct TearlyFailure {
  const char* name;
  void (*setup)(const fs::path& dir);
  Tstdout out;
  const char* report;  // the failure text, where standard output can still take it
  const char* err;     // standard error, the run's directory written DIR
};

void PrintTo(const TearlyFailure& failure, std::ostream* out) {
  *out << failure.name;
}

class EarlyFailures : public FailurePaths, public ::testing::WithParamInterface<TearlyFailure> {};

// Each case fails before OFile.TXT is opened: an old OFile.TXT keeps its contents and a missing
// one is not created.
TEST_P(EarlyFailures, EndWithStatusOneAndLeaveOFileAlone) {
  const TearlyFailure& failure = GetParam();
  failure.setup(dir());
  for (bool oldOFile : {true, false}) {
    SCOPED_TRACE(oldOFile ? "old OFile.TXT" : "no OFile.TXT");
    if (oldOFile) write("OFile.TXT", "old\r\n");
    TprogramRun result = run({.out = failure.out});
    EXPECT_EQ(result.status, 1);
    if (failure.report) {
      EXPECT_TRUE(isFailureReport(result.out, failure.report));
    }
    std::string err = failure.err;
    if (std::size_t at = err.find("DIR"); at != std::string::npos)
      err.replace(at, 3, fs::canonical(dir()).string());
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(ofile(), oldOFile ? std::optional<std::string>("old\r\n") : std::nullopt);
    fs::remove(dir() / "OFile.TXT");
  }
}

void oneInput(const fs::path& dir) {
  writeFile(dir / "IFile.TXT", "A=01\r\n");
}
void missingName(const fs::path& dir) {
  oneInput(dir);
  writeFile(dir / "DFile.TXT", "X=A OR Q\r\n");
}
// More not-found reports than a pipe and the console's buffer hold.
void manyReports(const fs::path& dir) {
  writeFile(dir / "IFile.TXT", "A=" + std::string(100000, '1') + "\r\n");
  writeFile(dir / "DFile.TXT", "X=A AND Q\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    , EarlyFailures,
    ::testing::Values(
        // A DFile.TXT that would fail to read shows that the run stopped before it.
        TearlyFailure{"IFileMissing",
                      [](const fs::path& dir) { fs::create_directory(dir / "DFile.TXT"); },
                      Tstdout::captured, "File not found.",
                      "bineval: IFile.TXT in DIR: No such file or directory\n"},
        TearlyFailure{"IFileDirectory",
                      [](const fs::path& dir) { fs::create_directory(dir / "IFile.TXT"); },
                      Tstdout::captured, "File access denied.",
                      "bineval: IFile.TXT in DIR: Is a directory\n"},
        TearlyFailure{"DFileMissing", oneInput, Tstdout::captured, "File not found.",
                      "bineval: DFile.TXT in DIR: No such file or directory\n"},
        TearlyFailure{"DFileDirectory",
                      [](const fs::path& dir) {
                        oneInput(dir);
                        fs::create_directory(dir / "DFile.TXT");
                      },
                      Tstdout::captured, "File access denied.",
                      "bineval: DFile.TXT in DIR: Is a directory\n"},
        TearlyFailure{"ReportsToDevFull", missingName, Tstdout::devFull, nullptr,
                      "bineval: DFile.TXT:1: 'Q' is not defined and reads as 0\n"
                      "bineval: standard output: No space left on device\n"},
        TearlyFailure{"ReportsToClosedStdout", missingName, Tstdout::closed, nullptr,
                      "bineval: DFile.TXT:1: 'Q' is not defined and reads as 0\n"
                      "bineval: standard output: Bad file descriptor\n"},
        TearlyFailure{"ReportsToAPipeWithoutReader", missingName, Tstdout::pipeWithoutReader,
                      nullptr,
                      "bineval: DFile.TXT:1: 'Q' is not defined and reads as 0\n"
                      "bineval: standard output: Broken pipe\n"},
        TearlyFailure{"ReportsToAPipeClosedByItsReader", manyReports, Tstdout::pipeClosedEarly,
                      nullptr,
                      "bineval: DFile.TXT:1: 'Q' is not defined and reads as 0\n"
                      "bineval: standard output: Broken pipe\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FailurePaths, OFileThatIsADirectoryFailsAfterTheReports) {
  missingName(dir());
  fs::create_directory(dir() / "OFile.TXT");
  TprogramRun result = run();
  EXPECT_EQ(result.status, 1);
  const std::string reports = "  ERROR: Q not found!\r\n";
  ASSERT_EQ(result.out.substr(0, reports.size()), reports);
  EXPECT_TRUE(isFailureReport(result.out.substr(reports.size()), "File access denied."));
  EXPECT_EQ(result.err,
            "bineval: DFile.TXT:1: 'Q' is not defined and reads as 0\nbineval: "
            "OFile.TXT in " +
                fs::canonical(dir()).string() + ": Is a directory\n");
  EXPECT_TRUE(fs::is_directory(dir() / "OFile.TXT"));
}

// Standard output is only at fault when something is written to it.
TEST_F(FailurePaths, UnwrittenStandardOutputDoesNotFail) {
  oneInput(dir());
  write("DFile.TXT", "X=NOT( A )\r\n");
  for (Tstdout out : {Tstdout::devFull, Tstdout::closed}) {
    fs::remove(dir() / "OFile.TXT");
    TprogramRun result = run({.out = out});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ofile(), "X=10\r\n");
  }
}

// OFile.TXT grows past a file-size limit part way through: the write fails with EFBIG, whether
// or not the signal that the limit raises is ignored, and every byte written is a right one.
class FileSizeLimit : public FailurePaths, public ::testing::WithParamInterface<bool> {};

TEST_P(FileSizeLimit, FailsPartWayWithTheMappedText) {
  const std::size_t length = 200000, limit = 65536;
  write("IFile.TXT", "A=" + std::string(length, '1') + "\r\n");
  write("DFile.TXT", "X=A\r\nY=NOT( A )\r\n");
  Tlaunch launch;
  launch.fileSizeLimit = limit;
  launch.ignoreFileSizeSignal = GetParam();
  TprogramRun result = run(launch);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(isFailureReport(result.out, "I/O error 27."));
  EXPECT_EQ(result.err,
            "bineval: OFile.TXT in " + fs::canonical(dir()).string() + ": File too large\n");
  std::string whole =
      "Y=" + std::string(length, '0') + "\r\nX=" + std::string(length, '1') + "\r\n";
  EXPECT_EQ(ofile(), whole.substr(0, limit));
}

INSTANTIATE_TEST_SUITE_P(, FileSizeLimit, ::testing::Bool(), [](const auto& info) {
  return info.param ? "SignalIgnored" : "SignalDefault";
});

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory cannot live under the limit
TEST_F(FailurePaths, OutOfMemoryEndsWithAMessageAndStatusOne) {
  const std::size_t length = 1 << 20;
  write("IFile.TXT", "A=" + std::string(length, '1') + "\r\n");
  std::string definitions;
  for (int i = 0; i < 4000; ++i) definitions += "X=A\r\n";  // 4000 results of 128 KiB
  write("DFile.TXT", definitions);
  write("OFile.TXT", "old\r\n");
  Tlaunch launch;
  launch.addressSpaceLimit = rlim_t{256} << 20;
  TprogramRun result = run(launch);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "bineval: out of memory\n");
  EXPECT_EQ(ofile(), "old\r\n");
}

// Address-space limits from too small to load the program up to enough for the job, in steps
// finer than its allocations, so that every allocation fails under one of them: the console's
// buffer before the run, the reader's, the results', the result file's buffer before the file
// is created. Each run either completes or ends with the message, and an old OFile.TXT is only
// ever replaced by the complete results.
TEST_F(FailurePaths, EveryAllocationFailureEndsWithTheMessageAndLeavesOFileAlone) {
  const std::size_t length = 300000;
  write("IFile.TXT", "A=" + std::string(length, '1') + "\r\nB=01\r\n");
  write("DFile.TXT", "X=A AND B\r\nY=NOT( X )\r\nZ=Y OR Q\r\n");
  const std::string y = "10" + std::string(length - 2, '1'),
                    x = "01" + std::string(length - 2, '0');
  const std::string results = "Z=" + y + "\r\nY=" + y + "\r\nX=" + x + "\r\n";
  const std::string report = "  ERROR: Q not found!\r\n";  // where Y is 0
  int completed = 0, ranOut = 0;
  for (rlim_t limit = rlim_t{4} << 20; limit <= rlim_t{40} << 20; limit += rlim_t{64} << 10) {
    SCOPED_TRACE("address space limit " + std::to_string(limit >> 10) + " KiB");
    write("OFile.TXT", "old\r\n");
    Tlaunch launch;
    launch.addressSpaceLimit = limit;
    TprogramRun result = run(launch);
    if (result.status == 127) continue;  // the loader could not map the program's libraries
    if (result.status == 0) {
      ++completed;
      EXPECT_EQ(result.out, report);
      EXPECT_EQ(ofile(), results);
      continue;
    }
    ++ranOut;
    ASSERT_EQ(result.status, 1) << result.err;
    // The note on Q comes out when memory runs out after the definitions are read.
    const std::string note = "bineval: DFile.TXT:3: 'Q' is not defined and reads as 0\n";
    EXPECT_TRUE(result.err == "bineval: out of memory\n" ||
                result.err == note + "bineval: out of memory\n")
        << result.err;
    EXPECT_EQ(ofile(), "old\r\n");
  }
  EXPECT_GT(ranOut, 0);
  EXPECT_GT(completed, 0);
}

// 64 signals of a million positions under address-space limits from the smallest that lets the
// job run on one CPU up to 1 GiB: on all the CPUs it may use, the job completes under every limit
// from its own smallest on, with the results of the run without a limit. Its smallest may lie
// above the one-CPU run's by the address space held for its threads, 2 MiB each.
TEST_F(FailurePaths, EveryAddressSpaceLimitAboveTheSmallestThatWorksWorks) {
  std::string inputs, definitions;
  for (int i = 0; i < 64; ++i) {
    inputs.append("S").append(std::to_string(i)).append("=");
    for (int word = 0; word < 1000000 / 8; ++word)
      inputs += (word + i) % 3 ? "10110100" : "01001011";
    inputs += "\r\n";
  }
  for (int d = 0; d < 16; ++d)
    definitions.append("R")
        .append(std::to_string(d))
        .append("=S")
        .append(std::to_string(d))
        .append(" AND NOT( S")
        .append(std::to_string(63 - d))
        .append(" ) OR S")
        .append(std::to_string((d * 5) % 64))
        .append("\r\n");
  write("IFile.TXT", inputs);
  write("DFile.TXT", definitions);
  ASSERT_EQ(run().status, 0);
  const std::optional<std::string> results = ofile();
  auto runsUnder = [&](rlim_t limit, bool oneCpu) {
    write("OFile.TXT", "old\r\n");
    Tlaunch launch;
    launch.addressSpaceLimit = limit;
    launch.oneCpu = oneCpu;
    const TprogramRun result = run(launch);
    if (result.status == 0) {
      EXPECT_TRUE(ofile() == results) << (limit >> 20) << " MiB";
    }
    return result.status == 0;
  };
  constexpr rlim_t mib = rlim_t{1} << 20;
  rlim_t oneCpuSmallest = 16 * mib;
  while (!runsUnder(oneCpuSmallest, true) && oneCpuSmallest < 1024 * mib) oneCpuSmallest += 4 * mib;
  ASSERT_LT(oneCpuSmallest, 1024 * mib) << "the job does not run on one CPU under 1 GiB";
  cpu_set_t cpus;
  ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
  const rlim_t held = 2 * mib * static_cast<rlim_t>(CPU_COUNT(&cpus) - 1);
  std::optional<rlim_t> smallest;
  for (rlim_t limit = oneCpuSmallest; limit <= 1024 * mib;
       limit += limit < oneCpuSmallest + held + 32 * mib ? 2 * mib : 32 * mib) {
    const bool works = runsUnder(limit, false);
    if (smallest) {
      EXPECT_TRUE(works) << "fails under " << (limit >> 20) << " MiB, works under "
                         << (*smallest >> 20) << " MiB";
    }
    if (works && !smallest) smallest = limit;
  }
  ASSERT_TRUE(smallest);
  EXPECT_LE(*smallest, oneCpuSmallest + held + 2 * mib);
}
#endif

}  // namespace
