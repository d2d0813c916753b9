// End-to-end: runs the built program in fresh temporary directories and checks its exit status,
// standard output, standard error and OFile.TXT byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads everything the child wrote to a captured stream. The child's copy of the descriptor shares
// its file offset with this one, so the offset stands after the last byte written and has to go
// back to 0 first.
std::string bytesOf(int fd) {
  std::string bytes;
  char buffer[4096];
  ::lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// Keeps an absent file apart from an empty one: the first gives nullopt, the second an empty
// string. A directory of that name counts as absent.
std::optional<std::string> fileIfAny(const fs::path& path) {
  if (!fs::is_regular_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

enum class Tconsole { captured, devFull, closedPipe };

struct TrunResult {
  int status;  // the exit status, or 128 + the signal that ended the run
  std::string out, err;
  std::optional<std::string> ofile;  // none when OFile.TXT is absent or not a file
};

// A fresh directory for one run of the program.
class RunDir {
 public:
  // A constructor cannot use the ASSERT macros, which return from the function, so a failure here
  // is thrown and ends the test.
  RunDir() {
    char pattern[] = "/tmp/bineval-run-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~RunDir() { fs::remove_all(dir_); }
  // The destructor deletes the directory tree, so a copy would delete it under the object that
  // still uses it.
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  void makeDir(const std::string& name) const { fs::create_directory(dir_ / name); }
  const fs::path& path() const { return dir_; }

  // Runs the program once with this directory as its working directory and gathers the outcome.
  // The streams are captured in memory files, so no capture file appears beside the inputs.
  // Standard output is read back only for Tconsole::captured; for the other consoles `out` stays
  // empty.
  TrunResult run(Tconsole console = Tconsole::captured,
                 const std::vector<std::string>& args = {}) const {
    int out = ::memfd_create("stdout", MFD_CLOEXEC), err = ::memfd_create("stderr", MFD_CLOEXEC);
    int pipeEnds[2] = {-1, -1};
    if (console == Tconsole::devFull) {
      ::close(out);
      // Each write to /dev/full fails with ENOSPC, which stands in for a full disk.
      out = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (console == Tconsole::closedPipe) {
      ::close(out);
      if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      ::close(pipeEnds[0]);  // nobody will read
      // With the read end closed before the fork, a write gives SIGPIPE or, if that signal is
      // ignored, EPIPE. A program killed by the signal would show as 128 + 13 = 141, not as the
      // status 1 that the tests expect.
      out = pipeEnds[1];
    }
    // The argument array is built before the fork, so the child only has to make system calls. It
    // points into `args`, which outlives the call, and execv needs the closing null pointer.
    std::vector<char*> argv = {const_cast<char*>(BINEVAL_PATH)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t child = ::fork();
    if (child == 0) {
      // dup2 clears close-on-exec on the new descriptor, so the program inherits 1 and 2 while the
      // originals close at the exec. Status 126 means that this setup failed, 127 that the program
      // could not be started.
      if (::chdir(dir_.c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
      ::execv(BINEVAL_PATH, argv.data());
      ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    TrunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (console == Tconsole::captured) result.out = bytesOf(out);
    result.err = bytesOf(err);
    result.ofile = fileIfAny(dir_ / "OFile.TXT");
    ::close(out);
    ::close(err);
    return result;
  }

 private:
  fs::path dir_;
};

// The failure report for `text`: only the 8 uppercase hexadecimal digits of the address vary.
void expectFailureReport(const std::string& out, const std::string& text) {
  // `text` comes without its final full stop, which the tail adds. The size is compared first:
  // only then is the range between head and tail known to be exactly the 8 address characters, and
  // valid to walk.
  const std::string head = "Exception EInOutError in module bineval at ";
  const std::string tail = ".\n" + text + ".\r\n";
  const bool matches =
      out.size() == head.size() + 8 + tail.size() && out.starts_with(head) && out.ends_with(tail) &&
      std::all_of(out.begin() + head.size(), out.end() - tail.size(),
                  [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
  // PrintToString shows the carriage returns and line feeds as escapes, so a wrong line end is
  // visible in the message.
  EXPECT_TRUE(matches) << testing::PrintToString(out);
}

struct RunCase {
  const char* name;
  std::string ifile, dfile, ofile, out, err = "";
};

// Each case must end with status 0; the files and both streams are compared whole.
class Runs : public testing::TestWithParam<RunCase> {};

TEST_P(Runs, WriteTheseResults) {
  const RunCase& c = GetParam();
  RunDir dir;
  dir.write("IFile.TXT", c.ifile);
  dir.write("DFile.TXT", c.dfile);
  TrunResult result = dir.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.ofile, c.ofile);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

// Builds the console text for a list of missed lookups, one line each in the order they happen; a
// name missed at two positions is listed twice.
std::string reports(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) out.append("  ERROR: ").append(name).append(" not found!\r\n");
  return out;
}

// Results come out in reverse order of definition, and each has as many positions as the longest
// input. With A=10, X=P OR A AND Q reports P and Q at the first position, where A is 1; at the
// second A is 0, so Q is never looked up and only P is reported. Y=NOT( R ) then adds R twice,
// which makes P, Q, P, R, R. In the byte case the bytes below '1', namely '0', '.', '-' and tab,
// read as 0 and the other four as 1, hence 00001111.
INSTANTIATE_TEST_SUITE_P(
    Table, Runs,
    testing::Values(
        RunCase{"ShorterInputsReadAsZero", "A=01\r\nB=0111\r\n", "C=A OR B\r\n", "C=0111\r\n", ""},
        RunCase{"OrSkipsTheRightAfterATrueLeft", "A=10\r\n", "X=A OR Q\r\n", "X=10\r\n",
                reports({"Q"})},
        RunCase{"AndWithAMissingLeftReportsAtEveryPosition", "A=10\r\n", "X=Q AND A\r\n",
                "X=00\r\n", reports({"Q", "Q"})},
        RunCase{"AndReachesTheRightOnlyAfterATrueLeft", "A=0110\r\n", "X=A AND Q\r\n", "X=0000\r\n",
                reports({"Q", "Q"})},
        RunCase{"ReportsFollowDefinitionsPositionsAndEvaluationOrder", "A=10\r\n",
                "X=P OR A AND Q\r\nY=NOT( R )\r\n", "Y=11\r\nX=00\r\n",
                reports({"P", "Q", "P", "R", "R"})},
        RunCase{"NoInputsGiveNamesAlone", "", "X=A AND Q\r\nY=NOT( Q )\r\n", "Y=\r\nX=\r\n", ""},
        RunCase{"OnlyEmptyInputsGiveNamesAlone", "A=\r\n\r\n", "X=A OR Q\r\n", "X=\r\n", ""},
        RunCase{"OwnTargetReadsTheEarlierMeaning", "A=0011\r\n",
                "A=NOT( A )\r\nB=A\r\nZ=Z OR A\r\n", "Z=1100\r\nB=1100\r\nA=1100\r\n",
                reports({"Z", "Z", "Z", "Z"})},
        RunCase{"NameDefinedOnlyLaterIsMissing", "A=01\r\n", "X=Y\r\nY=NOT( A )\r\n",
                "Y=10\r\nX=00\r\n", reports({"Y", "Y"})},
        RunCase{"SameTargetOnTwoLines", "A=0011\r\nB=0101\r\n", "S=A\r\nT=S\r\nS=B\r\nU=S\r\n",
                "U=0101\r\nS=0101\r\nT=0011\r\nS=0011\r\n", ""},
        RunCase{"RootOperatorWithoutEqualsNamesTheFirstOperand", "A=0011\r\nB=0101\r\n",
                "A AND B\r\nNOT( A )\r\n", "A=1110\r\nA=0001\r\n", ""},
        RunCase{"LongNamesAreCutToFive", "CLOCK1=11\r\nB=01\r\n", "LONGNAME=CLOCK1 OR B\r\n",
                "LONGN=01\r\n", reports({"CLOCK", "CLOCK"})},
        RunCase{"LongNameFindsTheFiveByteInput", "CLOCK1=00\r\nCLOCK=10\r\nB=01\r\n",
                "LONGNAME=CLOCK1 OR B\r\n", "LONGN=11\r\n", ""},
        RunCase{"UnclosedGroupAtTheLineEnd", "A=01\r\nB=10\r\n", "X=( A OR B\r\n", "X=11\r\n", ""},
        RunCase{"AnyByteFromOneUpIsTrue", "A=0.-\t1z\x80=\r\nB = 1=0\r\n", "X=A\r\nY=B\r\n",
                "Y=11000000\r\nX=00001111\r\n", ""},
        RunCase{"EmptyDefinitionFileGivesAnEmptyResultFile", "A=01\r\n", "", "", ""},
        RunCase{"LinesWithoutADefinitionAreDroppedWithAWarning", "A=01\r\n",
                "X\r\nY=A\r\nX = A\r\nA=B=C\r\nZ=Q OR\r\nA AND B OR C\r\n\r\n", "Y=01\r\n", "",
                "bineval: DFile.TXT:1: no target name; line ignored\n"
                "bineval: DFile.TXT:3: no target name; line ignored\n"
                "bineval: DFile.TXT:4: no target name; line ignored\n"
                "bineval: DFile.TXT:5: expression ends early; line ignored\n"
                "bineval: DFile.TXT:6: no target name; line ignored\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Run, ReplacesAnOldResultFileAndIgnoresArguments) {
  RunDir dir;
  dir.write("IFile.TXT", "A=0011\r\nB=0101\r\n");
  dir.write("DFile.TXT", "S=A AND NOT( B )\r\nT=S OR B\r\n");
  // The old text is longer than the 16 bytes of the new results, so a file that was overwritten
  // without being cut short would show a leftover tail.
  dir.write("OFile.TXT", "old contents that are longer than the new ones\r\n");
  TrunResult result = dir.run(Tconsole::captured, {"IFile.TXT", "-x", "nonsense"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.ofile, "T=0111\r\nS=0010\r\n");
  EXPECT_EQ(result.out, "");
}

// How a file is set up before a run: absent, holding bytes, or a directory of that name.
struct Tentry {
  // `bytes` matters only for the kind `file`.
  enum { absent, file, directory } kind;
  std::string bytes = "";
};

struct FailureCase {
  const char* name;
  Tentry ifile, dfile, ofile;
  std::string outBefore;  // console lines written before the failure report
  std::string text;
  // None both when OFile.TXT must not exist and when a directory holds its name, because fileIfAny
  // does not tell the two apart.
  std::optional<std::string> ofileAfter;
};

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, EndTheRunWithTheReportAndStatusOne) {
  const FailureCase& c = GetParam();
  RunDir dir;
  // An absent entry needs no action, since the directory starts empty.
  for (auto [name, entry] : {std::pair{"IFile.TXT", c.ifile}, std::pair{"DFile.TXT", c.dfile},
                             std::pair{"OFile.TXT", c.ofile}}) {
    if (entry.kind == Tentry::file) dir.write(name, entry.bytes);
    if (entry.kind == Tentry::directory) dir.makeDir(name);
  }
  TrunResult result = dir.run();
  EXPECT_EQ(result.status, 1);
  // This has to be an ASSERT: substr below throws when the output is shorter than outBefore.
  ASSERT_TRUE(result.out.starts_with(c.outBefore)) << testing::PrintToString(result.out);
  expectFailureReport(result.out.substr(c.outBefore.size()), c.text);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.ofile, c.ofileAfter);
}

const Tentry absent{Tentry::absent}, directory{Tentry::directory};
// X=A OR Q with A=10 skips Q at the first position and looks it up at the second, so a run that
// gets as far as evaluating writes exactly one report.
const Tentry inputs{Tentry::file, "A=10\r\n"}, definitions{Tentry::file, "X=A OR Q\r\n"},
    oldResults{Tentry::file, "X=old\r\n"};

// Together the cases pin the order of a run: IFile.TXT is read, then DFile.TXT, then the reports
// are written, and only then is OFile.TXT opened. A failure in either input therefore leaves old
// results as they were, while a failure to open OFile.TXT comes after the report on Q.
INSTANTIATE_TEST_SUITE_P(
    Table, Failures,
    testing::Values(FailureCase{"IFileMissing", absent, definitions, absent, "", "File not found",
                                std::nullopt},
                    // A DFile.TXT that would fail to read shows that the run stopped before it.
                    FailureCase{"IFileMissingKeepsOFile", absent, directory, oldResults, "",
                                "File not found", "X=old\r\n"},
                    FailureCase{"IFileIsADirectory", directory, definitions, absent, "",
                                "File access denied", std::nullopt},
                    FailureCase{"DFileMissing", inputs, absent, absent, "", "File not found",
                                std::nullopt},
                    FailureCase{"DFileMissingKeepsOFile", inputs, absent, oldResults, "",
                                "File not found", "X=old\r\n"},
                    FailureCase{"DFileIsADirectory", inputs, directory, oldResults, "",
                                "File access denied", "X=old\r\n"},
                    FailureCase{"OFileIsADirectoryAfterTheReports", inputs, definitions, directory,
                                reports({"Q"}), "File access denied", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The definition makes one report, so the broken console is really written to. The run must stop
// there without creating OFile.TXT. The output is not checked, as neither console can be read
// back.
TEST(ConsoleFailures, EndTheRunBeforeOFileIsWritten) {
  for (Tconsole console : {Tconsole::devFull, Tconsole::closedPipe}) {
    RunDir dir;
    dir.write("IFile.TXT", "A=10\r\n");
    dir.write("DFile.TXT", "X=A OR Q\r\n");
    TrunResult result = dir.run(console);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.ofile, std::nullopt);
  }
}

// The counterpart: NOT( A ) finds its only name, nothing is printed, and the full device goes
// unnoticed.
TEST(ConsoleFailures, DoNotMatterWhenNothingIsReported) {
  RunDir dir;
  dir.write("IFile.TXT", "A=10\r\n");
  dir.write("DFile.TXT", "X=NOT( A )\r\n");
  TrunResult result = dir.run(Tconsole::devFull);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.ofile, "X=01\r\n");
}

// Every folder under examples/ with an OFile.expected.
std::vector<std::string> exampleNames() {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(EXAMPLES_DIR))
    if (fs::exists(entry.path() / "OFile.expected")) names.push_back(entry.path().filename());
  // Directory iteration has no defined order; sorting keeps the order of the tests the same on
  // each machine.
  std::sort(names.begin(), names.end());
  return names;
}

class Examples : public testing::TestWithParam<std::string> {};

// An example that lacks one of its inputs fails through value(), which throws on an empty
// optional. An example must run without any missing name or dropped line, since both streams have
// to stay empty.
TEST_P(Examples, GiveTheExpectedResultFile) {
  const fs::path example = fs::path(EXAMPLES_DIR) / GetParam();
  RunDir dir;
  dir.write("IFile.TXT", fileIfAny(example / "IFile.TXT").value());
  dir.write("DFile.TXT", fileIfAny(example / "DFile.TXT").value());
  TrunResult result = dir.run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.ofile, fileIfAny(example / "OFile.expected"));
}

// Folder names that differ only in punctuation, such as a-b and a_b, would get the same test name,
// which GoogleTest rejects.
INSTANTIATE_TEST_SUITE_P(All, Examples, testing::ValuesIn(exampleNames()), [](const auto& info) {
  std::string name = info.param;  // test names take [A-Za-z0-9_] only
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
