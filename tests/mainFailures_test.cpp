// Failure paths end to end: the built program runs in a fresh directory with its standard output
// on a file, /dev/full, a closed descriptor or a pipe whose reader goes away, or under a file-size
// or memory limit; it must end with status 1, the failure report where it can still be written,
// and an OFile.TXT that is untouched when the failure came before it was opened. Also the file
// layer's write seam, failing part way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "packedStreamsU.h"
#include "textFilesU.h"

namespace {

namespace fs = std::filesystem;

enum class Tstdout { file, devFull, closed, pipeClosedEarly };

struct Tlaunch {
  Tstdout out = Tstdout::file;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool ignoreFileSizeSignal = true;
  rlim_t memoryLimit = RLIM_INFINITY;
};

struct Trun {
  int status = -1;  // the exit status, or 128 + the signal that ended the run
  std::string out, err;
};

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the program in `dir`, keeping its standard output and error as `capture`.out and .err.
Trun runIn(const fs::path& dir, const fs::path& capture, const Tlaunch& launch) {
  std::string outPath = capture.string() + ".out", errPath = capture.string() + ".err";
  int ends[2] = {-1, -1};
  if (launch.out == Tstdout::pipeClosedEarly && ::pipe(ends) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(120);
    ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
    switch (launch.out) {
      case Tstdout::file:
        ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        break;
      case Tstdout::devFull:
        ::dup2(::open("/dev/full", O_WRONLY), STDOUT_FILENO);
        break;
      case Tstdout::closed:
        ::close(STDOUT_FILENO);
        break;
      case Tstdout::pipeClosedEarly:
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        break;
    }
    rlimit size{launch.fileSizeLimit, launch.fileSizeLimit};
    rlimit memory{launch.memoryLimit, launch.memoryLimit};
    ::setrlimit(RLIMIT_FSIZE, &size);
    ::setrlimit(RLIMIT_AS, &memory);
    std::signal(SIGXFSZ, launch.ignoreFileSizeSignal ? SIG_IGN : SIG_DFL);
    ::execl(BINEVAL_PATH, BINEVAL_PATH, static_cast<char*>(nullptr));
    ::_exit(121);
  }
  if (launch.out == Tstdout::pipeClosedEarly) {
    ::close(ends[1]);
    char first[8];  // a few bytes, then the reader goes away
    EXPECT_EQ(::read(ends[0], first, sizeof first), static_cast<ssize_t>(sizeof first));
    ::close(ends[0]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Trun result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (launch.out == Tstdout::file) result.out = readAll(outPath);
  result.err = readAll(errPath);
  return result;
}

// A fresh directory to run in, with the captured streams kept beside it.
class FailurePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bineval-failures-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directory(dir());
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path dir() const { return root_ / "run"; }
  void write(const std::string& name, const std::string& bytes) const {
    writeFile(dir() / name, bytes);
  }
  std::optional<std::string> ofile() const {
    if (!fs::is_regular_file(dir() / "OFile.TXT")) return std::nullopt;
    return readAll(dir() / "OFile.TXT");
  }
  Trun run(const Tlaunch& launch = {}) const { return runIn(dir(), root_ / "console", launch); }

  fs::path root_;
};

// The report's first line names the program and a code address; its second is the failure text.
void expectReport(const std::string& out, const std::string& text) {
  const std::string lead = "Exception EInOutError in module bineval at ";
  ASSERT_GE(out.size(), lead.size() + 10) << out;
  EXPECT_EQ(out.substr(0, lead.size()), lead);
  std::string address = out.substr(lead.size(), 8);
  EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << address;
  EXPECT_EQ(out.substr(lead.size() + 8), ".\n" + text + "\r\n");
}

struct TearlyFailure {
  const char* name;
  void (*setup)(const fs::path& dir);
  Tstdout out;
  const char* report;  // the failure text, where standard output can still take it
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
    Trun result = run({failure.out});
    EXPECT_EQ(result.status, 1);
    if (failure.report) expectReport(result.out, failure.report);
    EXPECT_EQ(result.err, "");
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
        TearlyFailure{"IFileMissing", [](const fs::path&) {}, Tstdout::file, "File not found."},
        TearlyFailure{"IFileDirectory",
                      [](const fs::path& dir) { fs::create_directory(dir / "IFile.TXT"); },
                      Tstdout::file, "File access denied."},
        TearlyFailure{"DFileMissing", oneInput, Tstdout::file, "File not found."},
        TearlyFailure{"DFileDirectory",
                      [](const fs::path& dir) {
                        oneInput(dir);
                        fs::create_directory(dir / "DFile.TXT");
                      },
                      Tstdout::file, "File access denied."},
        TearlyFailure{"ReportsToDevFull", missingName, Tstdout::devFull, nullptr},
        TearlyFailure{"ReportsToClosedStdout", missingName, Tstdout::closed, nullptr},
        TearlyFailure{"ReportsToAPipeClosedByItsReader", manyReports, Tstdout::pipeClosedEarly,
                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FailurePaths, OFileThatIsADirectoryFailsAfterTheReports) {
  missingName(dir());
  fs::create_directory(dir() / "OFile.TXT");
  Trun result = run();
  EXPECT_EQ(result.status, 1);
  const std::string reports = "  ERROR: Q not found!\r\n";
  ASSERT_EQ(result.out.substr(0, reports.size()), reports);
  expectReport(result.out.substr(reports.size()), "File access denied.");
  EXPECT_TRUE(fs::is_directory(dir() / "OFile.TXT"));
}

// Standard output is only at fault when something is written to it.
TEST_F(FailurePaths, UnwrittenStandardOutputDoesNotFail) {
  oneInput(dir());
  write("DFile.TXT", "X=NOT( A )\r\n");
  for (Tstdout out : {Tstdout::devFull, Tstdout::closed}) {
    fs::remove(dir() / "OFile.TXT");
    Trun result = run({out});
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
  Trun result = run(launch);
  EXPECT_EQ(result.status, 1);
  expectReport(result.out, "I/O error 27.");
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
  launch.memoryLimit = rlim_t{256} << 20;
  Trun result = run(launch);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.substr(0, 9), "bineval: ") << result.err;
  EXPECT_EQ(ofile(), "old\r\n");
}
#endif

// The write seam: a file that takes `limit` bytes and then fails with `E` (0: accepts nothing).
constexpr off_t seamLimit = 100000;

template <int E>
ssize_t failingWrite(int fd, const void* bytes, std::size_t count) {
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at >= seamLimit) {
    errno = E;
    return E == 0 ? 0 : -1;
  }
  return ::write(fd, bytes, std::min<std::size_t>(count, static_cast<std::size_t>(seamLimit - at)));
}

// Takes at most 7 bytes a call: short writes must still deliver every byte.
ssize_t trickleWrite(int fd, const void* bytes, std::size_t count) {
  return ::write(fd, bytes, std::min<std::size_t>(count, 7));
}

struct TseamFailure {
  const char* name;
  TwriteCall call;
  const char* text;
};

void PrintTo(const TseamFailure& failure, std::ostream* out) {
  *out << failure.name;
}

class WriteSeam : public FailurePaths, public ::testing::WithParamInterface<TseamFailure> {};

std::vector<TpackedResult> bigResults() {
  std::vector<TpackedResult> results(3);
  for (std::size_t r = 0; r < results.size(); ++r) {
    results[r].name = std::string("R").append(std::to_string(r));
    for (int w = 0; w < 2000; ++w) results[r].bits.append(0x5555'0000'FFFF'0F0Full >> r, 64);
  }
  return results;
}

// What the writer gives when nothing fails.
std::string bigResultsText(const fs::path& path) {
  writePackedStreams(path, bigResults());
  return readAll(path);
}

TEST_P(WriteSeam, WriterFailsPartWayWithTheMappedText) {
  const TseamFailure& failure = GetParam();
  std::string path = dir() / "OFile.TXT";
  try {
    TtextWriter writer = TtextWriter::create(path, failure.call);
    writePackedStreams(writer, bigResults());
    writer.close();
    ADD_FAILURE() << "no failure";
  } catch (const EInOutError& error) {
    expectReport(failureReport("bineval", error), failure.text);
  }
  EXPECT_EQ(ofile(), bigResultsText(root_ / "whole").substr(0, seamLimit));
}

INSTANTIATE_TEST_SUITE_P(
    , WriteSeam,
    ::testing::Values(TseamFailure{"NoSpace", failingWrite<ENOSPC>, "Disk full."},
                      TseamFailure{"Quota", failingWrite<EDQUOT>, "Disk full."},
                      TseamFailure{"NothingWritten", failingWrite<0>, "Disk full."},
                      TseamFailure{"TooLarge", failingWrite<EFBIG>, "I/O error 27."},
                      TseamFailure{"BrokenPipe", failingWrite<EPIPE>, "I/O error 32."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FailurePaths, ShortWritesDeliverEveryByte) {
  std::string path = dir() / "OFile.TXT";
  TtextWriter writer = TtextWriter::create(path, trickleWrite);
  writePackedStreams(writer, bigResults());
  writer.close();
  EXPECT_EQ(ofile(), bigResultsText(root_ / "whole"));
}

}  // namespace
