// End-to-end: runs the built program in fresh scratch directories and checks its exit status,
// standard output, standard error and OFile.TXT byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "programRun.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Adds the result file to the status and output that TprogramRun carries. Keeping it optional
// separates a missing file from an empty one, which EmptyDefinitionFileGivesAnEmptyResultFile
// depends on.
struct TrunResult : TprogramRun {
  std::optional<std::string> ofile;  // none when OFile.TXT is absent or not a file
};

// Runs the program with `dir` as its directory, so the caller must have written the input files
// there first.
TrunResult runIn(const TscratchDir& dir, const std::vector<std::string>& args = {}) {
  // Braced initialisers are evaluated left to right, so the program has finished before OFile.TXT
  // is read. Passing the two as ordinary function arguments would lose that order.
  return {runProgram({BINEVAL_PATH, args, dir.path()}), dir.read("OFile.TXT")};
}

// One row of the table below: the two input files, then what the run must leave in OFile.TXT,
// standard output and standard error.
struct RunCase {
  const char* name;
  // Only `err` has a default, so rows that expect no warnings can end at `out`. A row with a NUL
  // byte inside needs the `s` suffix on its literal, since a string built from a plain literal
  // stops at the first NUL.
  std::string ifile, dfile, ofile, out, err = "";
};

class Runs : public testing::TestWithParam<RunCase> {};

// Each row gets a directory of its own, so no result file can carry over from another row.
TEST_P(Runs, WriteTheseResults) {
  const RunCase& c = GetParam();
  TscratchDir dir;
  dir.write("IFile.TXT", c.ifile);
  dir.write("DFile.TXT", c.dfile);
  TrunResult result = runIn(dir);
  EXPECT_EQ(result.status, 0);
  // An absent file compares unequal to every string, so a row that expects "" still requires
  // OFile.TXT to exist.
  EXPECT_EQ(result.ofile, c.ofile);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

// The standard error line for a name that no input holds and no line defines. Lines count from 1,
// and each name is noted once, at the first line that reads it, however many positions report it
// on standard output.
std::string notDefined(int line, const char* name) {
  return "bineval: DFile.TXT:"s + std::to_string(line) + ": '" + name +
         "' is not defined and reads as 0\n";
}

// Expected for a file that has LF but no CR. A single CR LF is enough to silence it, as
// LfAndCrLineEndsGetNoNote shows.
std::string lfNote(const char* file) {
  return "bineval: "s + file +
         ": its lines end in LF alone, and bineval ends lines at CR (CR LF), so it reads the "
         "whole file as one line\n";
}

// Gives one line per list entry in the order given, so a name is repeated once for each position
// at which it is looked up and missed.
std::string reports(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* name : names) out.append("  ERROR: ").append(name).append(" not found!\r\n");
  return out;
}

// Results are written last definition first, while reports follow definition order, then
// positions, then evaluation order. With A=10, `X=P OR A AND Q` reports P and Q at the first
// position, but only P at the second, where A is 0 and Q is not reached; `Y=NOT( R )` then adds R
// twice. Short inputs are filled with zeros on the right: B gives 110 and becomes 11000000 beside
// the eight positions of A. Without any positions nothing is evaluated, so there are no reports,
// yet undefined names are still noted on standard error.
INSTANTIATE_TEST_SUITE_P(
    Table, Runs,
    testing::Values(
        RunCase{"ShorterInputsReadAsZero", "A=01\r\nB=0111\r\n", "C=A OR B\r\n", "C=0111\r\n", ""},
        RunCase{"OrSkipsTheRightAfterATrueLeft", "A=10\r\n", "X=A OR Q\r\n", "X=10\r\n",
                reports({"Q"}), notDefined(1, "Q")},
        RunCase{"AndWithAMissingLeftReportsAtEveryPosition", "A=10\r\n", "X=Q AND A\r\n",
                "X=00\r\n", reports({"Q", "Q"}), notDefined(1, "Q")},
        RunCase{"AndReachesTheRightOnlyAfterATrueLeft", "A=0110\r\n", "X=A AND Q\r\n", "X=0000\r\n",
                reports({"Q", "Q"}), notDefined(1, "Q")},
        RunCase{"ReportsFollowDefinitionsPositionsAndEvaluationOrder", "A=10\r\n",
                "X=P OR A AND Q\r\nY=NOT( R )\r\n", "Y=11\r\nX=00\r\n",
                reports({"P", "Q", "P", "R", "R"}),
                notDefined(1, "P") + notDefined(1, "Q") + notDefined(2, "R")},
        RunCase{"NoInputsGiveNamesAlone", "", "X=A AND Q\r\nY=NOT( Q )\r\n", "Y=\r\nX=\r\n", "",
                notDefined(1, "A") + notDefined(1, "Q")},
        RunCase{"OnlyEmptyInputsGiveNamesAlone", "A=\r\n\r\n", "X=A OR Q\r\n", "X=\r\n", "",
                notDefined(1, "Q")},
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
                "LONGN=01\r\n", reports({"CLOCK", "CLOCK"}),
                "bineval: DFile.TXT:1: name 'LONGNAME' is read as 'LONGN'\n"
                "bineval: DFile.TXT:1: name 'CLOCK1' is read as 'CLOCK'\n" +
                    notDefined(1, "CLOCK")},
        RunCase{"LongNameFindsTheFiveByteInput", "CLOCK1=00\r\nCLOCK=10\r\nB=01\r\n",
                "LONGNAME=CLOCK1 OR B\r\n", "LONGN=11\r\n", "",
                "bineval: DFile.TXT:1: name 'LONGNAME' is read as 'LONGN'\n"
                "bineval: DFile.TXT:1: name 'CLOCK1' is read as 'CLOCK'\n"},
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
                "bineval: DFile.TXT:6: no target name; line ignored\n"},
        // Files saved with LF line ends read as one line each, as ever, with a note.
        RunCase{"LfLineEndsInDFileGetANote", "A=01\r\n", "X=A\nY=A\n", "", "",
                "bineval: DFile.TXT:1: no target name; line ignored\n" + lfNote("DFile.TXT")},
        RunCase{"LfLineEndsInIFileGetANote", "A=01\nB=10\n", "X=A\r\n", "X=01011100\r\n", "",
                lfNote("IFile.TXT")},
        RunCase{"LfAndCrLineEndsGetNoNote", "A=01\nB=10\r\n", "X=A\r\n", "X=0101110\r\n", ""},
        // Standard output and OFile.TXT as ever; standard error names what was read otherwise.
        RunCase{"PartlyIgnoredLinesAreNamedOnStandardError", "A=01\r\nB=11\r\nCarry=10\r\n",
                "X=A and B\r\nY=( A AND B C\r\nZ=Carry1 OR Carry2\r\nW=Carry1 AND NOT( A  )\r\n"
                "V=A \xff\0\nB\r\nX = A\r\n"s,
                "V=01\r\nW=10\r\nZ=10\r\nY=01\r\nX=01\r\n", "",
                "bineval: DFile.TXT:1: reading stops at 'and'; the rest of the line is ignored\n"
                "bineval: DFile.TXT:2: a group is closed by 'C' instead of ')'\n"
                "bineval: DFile.TXT:3: name 'Carry1' is read as 'Carry'\n"
                "bineval: DFile.TXT:3: name 'Carry2' is read as 'Carry'\n"
                "bineval: DFile.TXT:4: a group is closed by an empty lexeme (from two spaces in a "
                "row or a space beside '=') instead of ')'\n"
                "bineval: DFile.TXT:4: reading stops at ')'; the rest of the line is ignored\n"
                "bineval: DFile.TXT:5: reading stops at '\\xff\\x00\\x0aB'; the rest of the line "
                "is ignored\n"
                "bineval: DFile.TXT:6: no target name; line ignored\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The old file is longer than the new one, so a leftover tail would show in the comparison. With
// NOT( B ) = 1010, S is 0011 AND 1010 = 0010, and T is 0010 OR 0101 = 0111. Even `--help` only
// counts towards the 3 ignored arguments.
TEST(Run, ReplacesAnOldResultFileAndIgnoresArguments) {
  TscratchDir dir;
  dir.write("IFile.TXT", "A=0011\r\nB=0101\r\n");
  dir.write("DFile.TXT", "S=A AND NOT( B )\r\nT=S OR B\r\n");
  dir.write("OFile.TXT", "old contents that are longer than the new ones\r\n");
  TrunResult result = runIn(dir, {"--help", "-x", "nonsense"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.ofile, "T=0111\r\nS=0010\r\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "bineval: takes no arguments and ignores the 3 given; it reads IFile.TXT and DFile.TXT "
            "and writes OFile.TXT in the current directory (see man bineval)\n");
}

// Every folder under examples/ with an OFile.expected.
std::vector<std::string> exampleNames() {
  std::vector<std::string> names;
  // The iterator throws if the directory can't be opened, so a wrong EXAMPLES_DIR does not pass as
  // an empty list.
  for (const fs::directory_entry& entry : fs::directory_iterator(EXAMPLES_DIR))
    if (fs::exists(entry.path() / "OFile.expected")) names.push_back(entry.path().filename());
  // Directory iteration has no specified order; sorting keeps the order of the tests the same from
  // run to run.
  std::sort(names.begin(), names.end());
  return names;
}

class Examples : public testing::TestWithParam<std::string> {};

TEST_P(Examples, GiveTheExpectedResultFile) {
  const fs::path example = fs::path(EXAMPLES_DIR) / GetParam();
  TscratchDir dir;
  // `value()` throws when there is nothing to read, so an example lacking an input file fails here
  // instead of running on empty input.
  dir.write("IFile.TXT", readFile(example / "IFile.TXT").value());
  dir.write("DFile.TXT", readFile(example / "DFile.TXT").value());
  TrunResult result = runIn(dir);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  // Examples must run without any warning, so one with an undefined or overlong name does not
  // belong in that folder.
  EXPECT_EQ(result.err, "");
  // exampleNames picks only folders that hold OFile.expected, so there is an expected result to
  // compare with.
  EXPECT_EQ(result.ofile, readFile(example / "OFile.expected"));
}

// Folder names must stay distinct after the replacement: `a-b` and `a_b` would both become `a_b`,
// and GoogleTest needs unique names within a suite.
INSTANTIATE_TEST_SUITE_P(All, Examples, testing::ValuesIn(exampleNames()), [](const auto& info) {
  std::string name = info.param;  // test names take [A-Za-z0-9_] only
  // Changes the copy in `name`, leaving the parameter as the real folder name. The cast is needed
  // because isalnum is undefined for negative char values other than EOF.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
