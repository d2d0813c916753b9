// The Windows programs run under Wine from the Linux side, beside the Linux build's programs on
// the same files: OFile.TXT, every file a companion writes, standard output and the exit status
// must be the same bytes. A failure report may differ only where the platform shows through:
// the module's name and the code address.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engineHarness.h"
#include "programRun.h"

namespace {

namespace fs = std::filesystem;

// Where the two builds and Wine are, as the windows build's tests are told.
struct Tbuilds {
  std::string wineRun, prefix, windowsDir, linuxDir, examplesDir;
};

const Tbuilds& builds() {
  static const Tbuilds found = [] {
    auto need = [](const char* name) {
      const char* value = std::getenv(name);
      if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
      return std::string(value);
    };
    return Tbuilds{need("BINEVAL_WINE_RUN"), need("BINEVAL_WINE_PREFIX"),
                   need("BINEVAL_WINDOWS_DIR"), need("BINEVAL_LINUX_DIR"),
                   need("BINEVAL_EXAMPLES_DIR")};
  }();
  return found;
}

TprogramRun runWindows(const std::string& program, const std::vector<std::string>& args,
                       const fs::path& dir) {
  std::vector<std::string> words = {builds().prefix, builds().windowsDir + "/" + program + ".exe"};
  words.insert(words.end(), args.begin(), args.end());
  return runProgram({builds().wineRun, words, dir});
}

TprogramRun runLinux(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& dir) {
  return runProgram({builds().linuxDir + "/" + program, args, dir});
}

// The same files in two fresh directories, one for each build.
struct TtwoDirs {
  TscratchDir linux, windows;
  void write(const std::string& name, std::string_view bytes) const {
    linux.write(name, bytes);
    windows.write(name, bytes);
  }
  void makeDirectory(const std::string& name) const {
    fs::create_directory(linux / name);
    fs::create_directory(windows / name);
  }
};

const std::string reportHead = "Exception EInOutError in module ";

// Standard output up to a failure report, and the report's text ("File not found."); no text
// where there is no report.
std::pair<std::string, std::optional<std::string>> splitReport(const std::string& out) {
  const std::size_t at = out.rfind(reportHead);
  if (at == std::string::npos) return {out, std::nullopt};
  const std::size_t text = out.find('\n', at);
  if (text == std::string::npos || !out.ends_with("\r\n")) return {out, std::nullopt};
  return {out.substr(0, at), out.substr(text + 1, out.size() - text - 3)};
}

// Standard error up to its last line, and the file that this line names where it is the note
// after a failure ("PROGRAM: FILE in DIR: message", DIR ending in `dir`'s name); no file where
// the last line has another form.
std::pair<std::string, std::optional<std::string>> splitNote(const std::string& err,
                                                             const std::string& program,
                                                             const fs::path& dir) {
  if (!err.ends_with("\n")) return {err, std::nullopt};
  const std::size_t start = err.rfind('\n', err.size() - 2) + 1;  // 0 when there is one line
  const std::string line = err.substr(start, err.size() - 1 - start), head = program + ": ";
  const std::size_t in = line.find(" in ");
  const std::size_t colon = in == std::string::npos ? in : line.find(": ", in);
  if (!line.starts_with(head) || colon == std::string::npos ||
      !std::string_view(line).substr(0, colon).ends_with(dir.filename().string()))
    return {err, std::nullopt};
  return {err.substr(0, start), line.substr(head.size(), in - head.size())};
}

// Runs bineval from both builds in their directories and compares what each left. The note
// after a failure report names the platform's directory and says the system's words: of it, only
// the file it names is compared.
void expectSameRun(const TtwoDirs& dirs, const std::string& what) {
  SCOPED_TRACE(what);
  const TprogramRun onLinux = runLinux("bineval", {}, dirs.linux.path());
  const TprogramRun onWindows = runWindows("bineval", {}, dirs.windows.path());
  EXPECT_EQ(onWindows.status, onLinux.status);
  EXPECT_EQ(splitNote(onWindows.err, "bineval.exe", dirs.windows.path()),
            splitNote(onLinux.err, "bineval", dirs.linux.path()))
      << onWindows.err;
  EXPECT_EQ(dirs.windows.read("OFile.TXT"), dirs.linux.read("OFile.TXT"));
  const auto [linuxOut, linuxReport] = splitReport(onLinux.out);
  const auto [windowsOut, windowsReport] = splitReport(onWindows.out);
  EXPECT_EQ(windowsOut, linuxOut);
  EXPECT_EQ(windowsReport, linuxReport);
  if (linuxReport) {
    EXPECT_TRUE(isFailureReport(onLinux.out.substr(linuxOut.size()), *linuxReport, "bineval"));
    EXPECT_TRUE(
        isFailureReport(onWindows.out.substr(windowsOut.size()), *windowsReport, "bineval.exe"));
  }
}

// Random jobs, a tenth of them long, in shards that ctest runs side by side.
class RandomJobs : public ::testing::TestWithParam<int> {};

TEST_P(RandomJobs, GiveTheLinuxBytes) {
  constexpr int jobsPerShard = 20;
  std::mt19937_64 random(1900 + GetParam());
  for (int i = 0; i < jobsPerShard; ++i) {
    const TrandomJob job = randomJob(random, i % 4 == 0 ? 20000 : 300);
    TtwoDirs dirs;
    dirs.write("IFile.TXT", job.ifile);
    dirs.write("DFile.TXT", job.dfile);
    ASSERT_NO_FATAL_FAILURE(expectSameRun(dirs, "job " + std::to_string(i)));
  }
}

INSTANTIATE_TEST_SUITE_P(, RandomJobs, ::testing::Range(0, 6));

// Large enough to be read at offsets on several threads through mapped views, and to write
// OFile.TXT from several threads, with reports past the console's buffer.
TEST(WindowsParity, LargeJobOnThreads) {
  std::mt19937_64 random(7);
  std::string ifile, dfile;
  for (int s = 0; s < 16; ++s) {
    std::string bits(std::size_t{1} << 19, '0');
    for (char& bit : bits) bit = "01"[random() % 2];
    ifile.append("S").append(std::to_string(s)).append("=").append(bits);
    ifile.append(s % 3 == 0 ? "\r" : "\r\n");
  }
  for (int d = 0; d < 24; ++d) {
    dfile.append("D").append(std::to_string(d)).append("=S").append(std::to_string(d % 16));
    dfile.append(" AND NOT( S").append(std::to_string((d * 7) % 16)).append(" ) OR ");
    dfile.append(d % 5 == 0 ? "MISSING" : "S3").append("\r\n");
  }
  TtwoDirs dirs;
  dirs.write("IFile.TXT", ifile);
  dirs.write("DFile.TXT", dfile);
  expectSameRun(dirs, "large job");
}

TEST(WindowsParity, Examples) {
  for (const auto& entry : fs::directory_iterator(builds().examplesDir)) {
    if (!fs::exists(entry.path() / "DFile.TXT")) continue;
    TtwoDirs dirs;
    for (const char* name : {"IFile.TXT", "DFile.TXT"})
      dirs.write(name, *readFile(entry.path() / name));
    expectSameRun(dirs, entry.path().filename().string());
  }
}

// ---- Files that fail: the Linux build's report, and OFile.TXT left as it left it.

void oneInput(const TtwoDirs& dirs) {
  dirs.write("IFile.TXT", "A=0101\r\n");
}
void missingName(const TtwoDirs& dirs) {
  oneInput(dirs);
  dirs.write("DFile.TXT", "X=A OR Q\r\nY=NOT( A )\r\n");
}

struct TfailingFiles {
  const char* name;
  void (*setup)(const TtwoDirs& dirs);
};

void PrintTo(const TfailingFiles& failure, std::ostream* out) {
  *out << failure.name;
}

class FailingFiles : public ::testing::TestWithParam<TfailingFiles> {};

TEST_P(FailingFiles, GiveTheLinuxReport) {
  for (bool oldOFile : {true, false}) {
    TtwoDirs dirs;
    GetParam().setup(dirs);
    if (oldOFile) dirs.write("OFile.TXT", "old\r\n");
    expectSameRun(dirs, oldOFile ? "old OFile.TXT" : "no OFile.TXT");
  }
}

INSTANTIATE_TEST_SUITE_P(, FailingFiles,
                         ::testing::Values(TfailingFiles{"IFileMissing",
                                                         [](const TtwoDirs& dirs) {
                                                           dirs.write("DFile.TXT", "");
                                                         }},
                                           TfailingFiles{"IFileDirectory",
                                                         [](const TtwoDirs& dirs) {
                                                           dirs.makeDirectory("IFile.TXT");
                                                           dirs.write("DFile.TXT", "X=A\r\n");
                                                         }},
                                           TfailingFiles{"DFileMissing", oneInput},
                                           TfailingFiles{"DFileDirectory",
                                                         [](const TtwoDirs& dirs) {
                                                           oneInput(dirs);
                                                           dirs.makeDirectory("DFile.TXT");
                                                         }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsParity, OFileThatIsADirectory) {
  TtwoDirs dirs;
  missingName(dirs);
  dirs.makeDirectory("OFile.TXT");
  expectSameRun(dirs, "OFile.TXT a directory");
}

// Windows refuses to replace a read-only file whoever asks. Wine keeps the read-only attribute as
// the file's permissions, which root may ignore: there, as on Linux, the file would be replaced.
TEST(WindowsOnly, ReadOnlyOFileIsDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "under Wine, root replaces a read-only file";
  TscratchDir dir;
  dir.write("IFile.TXT", "A=0101\r\n");
  dir.write("DFile.TXT", "X=A OR Q\r\n");
  dir.write("OFile.TXT", "old\r\n");
  fs::permissions(dir / "OFile.TXT",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const TprogramRun run = runWindows("bineval", {}, dir.path());
  EXPECT_EQ(run.status, 1);
  const std::string reports = "  ERROR: Q not found!\r\n  ERROR: Q not found!\r\n";
  ASSERT_EQ(run.out.substr(0, reports.size()), reports);
  EXPECT_TRUE(
      isFailureReport(run.out.substr(reports.size()), "File access denied.", "bineval.exe"));
  EXPECT_EQ(dir.read("OFile.TXT"), "old\r\n");
}

// Another program holds OFile.TXT open and shares it with nobody: Windows' sharing violation.
TEST(WindowsOnly, OFileHeldOpenWithoutSharing) {
  TscratchDir dir;
  dir.write("IFile.TXT", "A=0101\r\n");
  dir.write("DFile.TXT", "X=A OR Q\r\n");
  dir.write("OFile.TXT", "old\r\n");
  const TprogramRun run =
      runWindows("holdOpen", {"OFile.TXT", builds().windowsDir + "/bineval.exe"}, dir.path());
  EXPECT_EQ(run.status, 1);
  const std::string reports = "  ERROR: Q not found!\r\n  ERROR: Q not found!\r\n";
  ASSERT_EQ(run.out.substr(0, reports.size()), reports);
  EXPECT_TRUE(isFailureReport(run.out.substr(reports.size()), "I/O error 32.", "bineval.exe"));
  EXPECT_EQ(dir.read("OFile.TXT"), "old\r\n");
}

// The report names the program's file as it is called.
TEST(WindowsOnly, ReportNamesTheProgramsOwnFile) {
  TscratchDir dir;
  fs::copy_file(builds().windowsDir + "/bineval.exe", dir / "Évaluer.exe");
  const TprogramRun run =
      runProgram({builds().wineRun, {builds().prefix, (dir / "Évaluer.exe").string()}, dir.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(isFailureReport(run.out, "File not found.", "Évaluer.exe"));
}

// ---- The companions: the same files and the same standard output, names that are not ASCII
// included.

// Every regular file under `dir`, by its path inside it.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), dir).string()] = *readFile(entry.path());
  return files;
}

void expectSameCompanionRun(const TtwoDirs& dirs, const std::string& program,
                            const std::vector<std::string>& args) {
  SCOPED_TRACE(program);
  const TprogramRun onLinux = runLinux(program, args, dirs.linux.path());
  const TprogramRun onWindows = runWindows(program, args, dirs.windows.path());
  EXPECT_EQ(onWindows.status, onLinux.status) << onWindows.err;
  EXPECT_EQ(onWindows.out, onLinux.out);
  EXPECT_EQ(filesUnder(dirs.windows.path()), filesUnder(dirs.linux.path()));
}

TEST(CompanionParity, Net2dfileIntoADirectoryOfNonAsciiName) {
  TtwoDirs dirs;
  const fs::path example = fs::path(builds().examplesDir) / "adder4-netlist";
  dirs.write("Addïtion€.blif", *readFile(example / "adder4.blif"));
  expectSameCompanionRun(dirs, "net2dfile",
                         {"-o", "sortie été", "--stimulus", "random:40:3", "Addïtion€.blif"});
  expectSameCompanionRun(dirs, "net2dfile", {"--output=ǅ", "Addïtion€.blif"});
  expectSameCompanionRun(dirs, "netfault",
                         {"--stimulus", "random:64:5", "-o", "fautes ü.TXT", "Addïtion€.blif"});
}

TEST(CompanionParity, Bin2vcdToAFileAndToStandardOutput) {
  TtwoDirs dirs;
  const fs::path example = fs::path(builds().examplesDir) / "adder4-netlist";
  for (const char* name : {"IFile.TXT", "names.TXT"}) dirs.write(name, *readFile(example / name));
  dirs.write("Résultat.TXT", *readFile(example / "OFile.expected"));
  expectSameCompanionRun(dirs, "bin2vcd",
                         {"--names", "names.TXT", "-o", "wave ü.vcd", "IFile.TXT", "Résultat.TXT"});
  expectSameCompanionRun(dirs, "bin2vcd", {"--timescale", "10ps", "Résultat.TXT"});
  expectSameCompanionRun(dirs, "bin2vcd", {"--help"});
}

// A dump made by bin2vcd back into a signal file, and bincmp on files that agree and that differ.
TEST(CompanionParity, Vcd2binAndBincmp) {
  TtwoDirs dirs;
  const fs::path example = fs::path(builds().examplesDir) / "adder4-netlist";
  dirs.write("names.TXT", *readFile(example / "names.TXT"));
  dirs.write("Résultat.TXT", *readFile(example / "OFile.expected"));
  dirs.write("other.TXT", "P=1\r\nQ=0101\r\n");
  expectSameCompanionRun(dirs, "bin2vcd", {"-o", "onde.vcd", "Résultat.TXT"});
  expectSameCompanionRun(dirs, "vcd2bin", {"-o", "retour é.TXT", "onde.vcd"});
  expectSameCompanionRun(dirs, "vcd2bin", {"--period", "2", "--offset", "1", "onde.vcd"});
  expectSameCompanionRun(dirs, "bincmp", {"Résultat.TXT", "Résultat.TXT"});
  expectSameCompanionRun(dirs, "bincmp", {"--names", "names.TXT", "Résultat.TXT", "other.TXT"});
}

TEST(CompanionParity, FailuresEndWithTheSameStatus) {
  TtwoDirs dirs;
  dirs.makeDirectory("folder");
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"bin2vcd", {"missing.TXT"}},
      {"bin2vcd", {"folder"}},
      {"bin2vcd", {"--timescale", "3ns", "x"}},
      {"vcd2bin", {"missing.vcd"}},
      {"vcd2bin", {"-o", "folder", "folder"}},
      {"bincmp", {"missing.TXT", "folder"}},
      {"net2dfile", {"missing.blif"}}};
  for (const auto& [program, args] : cases) {
    const TprogramRun onLinux = runLinux(program, args, dirs.linux.path());
    const TprogramRun onWindows = runWindows(program, args, dirs.windows.path());
    EXPECT_EQ(onWindows.status, onLinux.status) << program << " " << args.front();
    EXPECT_EQ(onWindows.out, onLinux.out) << program << " " << args.front();
    EXPECT_TRUE(onWindows.err.starts_with(program + ": ")) << onWindows.err;
  }
}

}  // namespace
