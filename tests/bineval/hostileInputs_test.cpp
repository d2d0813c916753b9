// Hostile inputs in memory: deep nesting, long chains, many signals and definitions, odd bytes,
// lines of separators only, files without a line end, long lines. Each job must give exactly
// the expected OFile.TXT bytes and reports, and the fast engine must agree with the reference
// wherever the reference can run it in reasonable time.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "engineHarness.h"
#include "parseTreeU.h"
#include "testFiles.h"
#include "textFilesU.h"

namespace {

constexpr std::size_t million = 1000000;

std::string report(std::string_view name) {
  return "  ERROR: " + std::string(name) + " not found!\r\n";
}

struct TdeepCase {
  const char* name;
  std::string (*definition)();
  const char* ofile;
  std::string (*console)();
};

void PrintTo(const TdeepCase& job, std::ostream* out) {
  *out << job.name;
}

class DeepDefinitions : public ::testing::TestWithParam<TdeepCase> {};

// The inputs of every deep case: A = 0110, B = 1100.
const char* const deepInputs = "A=0110\r\nB=1100\r\n";

TEST_P(DeepDefinitions, GiveTheExpectedResultAndAgreeWithTheReference) {
  const TdeepCase& job = GetParam();
  std::string dfile = job.definition() + "\r\n";
  TjobOutput fast = runFast(deepInputs, dfile);
  EXPECT_EQ(fast.ofile, job.ofile);
  EXPECT_EQ(fast.console, job.console());
  EXPECT_EQ(fast, runReference(deepInputs, dfile));
}

std::string noReports() {
  return "";
}

INSTANTIATE_TEST_SUITE_P(
    , DeepDefinitions,
    ::testing::Values(
        TdeepCase{"MillionNestedGroups",
                  [] { return "X=" + repeat("( ", million) + "A" + repeat(" )", million); },
                  "X=0110\r\n", noReports},
        TdeepCase{"MillionUnclosedGroups", [] { return "X=" + repeat("( ", million) + "B"; },
                  "X=1100\r\n", noReports},
        TdeepCase{"MillionAndOneNotGroups",
                  [] { return "X=" + repeat("NOT( ", million + 1) + "A" + repeat(" )", million); },
                  "X=1001\r\n", noReports},
        // Reached at every position, through a million negations.
        TdeepCase{"MillionNotGroupsOverAMissingName",
                  [] { return "X=" + repeat("NOT( ", million) + "Q" + repeat(" )", million); },
                  "X=0000\r\n", [] { return repeat(report("Q"), 4); }},
        // Q is reached where A is 1; the first Q ends every AND after it.
        TdeepCase{"MillionOperandAndChain", [] { return "X=A" + repeat(" AND Q", million - 1); },
                  "X=0000\r\n", [] { return repeat(report("Q"), 2); }},
        // Every OR is reached at positions where all before it are 0: Q once per position.
        TdeepCase{"MillionOperandOrChain", [] { return "X=Q" + repeat(" OR A", million - 1); },
                  "X=0110\r\n", [] { return repeat(report("Q"), 4); }},
        // Right-deep: A AND ( B OR ( A AND ( B OR ... Q ) ) ), half a million groups.
        TdeepCase{"HalfMillionRightDeepGroups",
                  [] {
                    return "X=" + repeat("A AND ( B OR ( ", million / 4) + "Q" +
                           repeat(" ) )", million / 4);
                  },
                  "X=0100\r\n", [] { return report("Q"); }},
        // A definition line that ends inside a million open groups gives no definition.
        TdeepCase{"MillionNotGroupsEndingEarly",
                  [] { return "X=B\r\nY=" + repeat("NOT( ", million); }, "X=1100\r\n", noReports}),
    [](const auto& info) { return std::string(info.param.name); });

// A name of at most 5 bytes for every number below 36^4.
std::string shortName(std::size_t n) {
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name = "N";
  for (int i = 0; i < 4; ++i, n /= 36) name += digits[n % 36];
  return name;
}

TEST(HostileInputs, MillionInputSignals) {
  std::string ifile;
  for (std::size_t i = 0; i < million; ++i)
    ifile += shortName(i) + "=" + (i % 2 ? "10" : "01") + "\r\n";
  ifile += shortName(7) + "=1111\r\n";  // the last line of a name is the one found
  std::string dfile = "X=" + shortName(0) + " AND " + shortName(million - 1) +
                      "\r\nY=" + shortName(7) + " AND NOT( " + shortName(million) + " )\r\n";
  TjobOutput fast = runFast(ifile, dfile);
  EXPECT_EQ(fast.ofile, "Y=1111\r\nX=0000\r\n");
  EXPECT_EQ(fast.console, repeat(report(shortName(million)), 4));
  EXPECT_EQ(fast, runReference(ifile, dfile));
}

// The reference takes time quadratic in the number of definitions, so only the fast engine runs.
// With Q missing, each line reports; with Q an input of zeros none does, and on threads each
// batch of definitions then runs beside the next one's compiling.
TEST(HostileInputs, HundredThousandDefinitions) {
  const std::size_t count = 100000;
  std::string dfile = shortName(0) + "=NOT( A )\r\n";
  for (std::size_t i = 1; i < count; ++i)
    dfile += shortName(i) + "=NOT( " + shortName(i - 1) + " ) OR Q AND A\r\n";
  std::string expected;
  for (std::size_t i = count; i-- > 0;)
    expected += shortName(i) + (i % 2 ? "=0110\r\n" : "=1001\r\n");
  // Q is reached where NOT( previous ) is 0, two positions per definition.
  const std::string reports = repeat(report("Q"), 2 * (count - 1));
  const struct {
    std::string ifile, console;
    unsigned threads;
  } runs[] = {
      {"A=0110\r\n", reports, 1}, {"A=0110\r\nQ=0000\r\n", "", 1}, {"A=0110\r\nQ=0000\r\n", "", 4}};
  for (const auto& run : runs) {
    TjobOutput fast = runFast(run.ifile, dfile, {.threads = run.threads});
    EXPECT_EQ(fast.ofile, expected) << run.ifile << " on " << run.threads << " threads";
    EXPECT_EQ(fast.console, run.console) << run.ifile << " on " << run.threads << " threads";
  }
}

// The bytes of a string literal, NUL bytes included.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

TEST(HostileInputs, NulFfAndCrBytesEverywhere) {
  // IFile lines: name NUL FF with bits NUL FF "1"; an empty line from CR CR; name "A" NUL.
  std::string ifile = bytes(
      "\0\xff=\0\xff"
      "1\r\rA\0=1\0\r");
  // The second line is empty; the third defines FF from the leaf of the empty name.
  std::string dfile = bytes("X=\0\xff AND NOT( A\0 ) OR \xff\r\r\xff= \0 \r");
  TjobOutput fast = runFast(ifile, dfile);
  EXPECT_EQ(fast.ofile, "\xff=000\r\nX=011\r\n");
  EXPECT_EQ(fast.console, report("\xff"));
  EXPECT_EQ(fast, runReference(ifile, dfile));
}

// Byte soup from the bytes and words that matter to the line rules, the split and the grammar,
// each line also compiled from its bytes.
TEST(HostileInputs, RandomByteSoupAgreesWithTheReference) {
  static const std::string_view pieces[] = {std::string_view("\0", 1),
                                            "\xff",
                                            "\r",
                                            "\n",
                                            "\r\n",
                                            "\x1a",
                                            "=",
                                            " ",
                                            "  ",
                                            "\t",
                                            "0",
                                            "1",
                                            "01",
                                            "A",
                                            "B",
                                            "Q",
                                            "LONGNAME",
                                            "(",
                                            "NOT(",
                                            ")",
                                            " AND ",
                                            " OR ",
                                            "AND",
                                            "OR"};
  std::mt19937_64 random(6);
  auto soup = [&](std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i)
      bytes += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    return bytes;
  };
  for (int i = 0; i < 3000; ++i) {
    std::string ifile = soup(40), dfile = soup(40);
    TjobOutput reference = runReference(ifile, dfile);
    ASSERT_EQ(runFast(ifile, dfile), reference) << "job " << i;
    ASSERT_EQ(runFast(ifile, dfile, {.postfixLineBytes = 0}), reference) << "job " << i;
  }
}

TEST(HostileInputs, LinesOfSeparatorsOnly) {
  TmemFile warningFile;
  TtreeList definitions;
  {
    TtextReader file(memFileWith("   \r\n===\r\n = \r\n\r\n=\r\n \r\n"));
    TtextWriter warnings(warningFile.fd(), false);
    readDefinitions(file, "DFile.TXT", definitions, warnings);
    warnings.flush();
  }
  EXPECT_TRUE(definitions.empty());
  const std::string warnings = warningFile.bytes();
  EXPECT_EQ(warnings,
            "bineval: DFile.TXT:1: no target name; line ignored\n"
            "bineval: DFile.TXT:2: expression ends early; line ignored\n"
            "bineval: DFile.TXT:3: no target name; line ignored\n"
            "bineval: DFile.TXT:5: expression ends early; line ignored\n"
            "bineval: DFile.TXT:6: no target name; line ignored\n");

  // In a signal file they are records with an empty name; the last such line is the one found.
  std::string ifile = "   \r\n===\r\n";
  TjobOutput fast = runFast(ifile, "X= A\r\n");
  EXPECT_EQ(fast.ofile, "X=11\r\n");
  EXPECT_EQ(fast, runReference(ifile, "X= A\r\n"));
}

TEST(HostileInputs, FilesWithoutALineEnd) {
  static const struct {
    const char *ifile, *dfile, *ofile;
  } jobs[] = {
      {"A=01", "X=NOT( A )", "X=10\r\n"},
      {"A=01\r", "X=NOT( A )\r", "X=10\r\n"},
      {"A=01\x1a"
       "B=1",
       "X=A OR B\x1aY=A", "X=01\r\n  ERROR: B not found!\r\n"},
      {"", "X=A", "X=\r\n"},
      {"A=0\r\nA=1", "X=A", "X=1\r\n"},
  };
  for (const auto& job : jobs) {
    SCOPED_TRACE(job.dfile);
    TjobOutput fast = runFast(job.ifile, job.dfile);
    EXPECT_EQ(fast.ofile + fast.console, job.ofile);
    EXPECT_EQ(fast, runReference(job.ifile, job.dfile));
  }
}

// Lines of a few megabytes cross many reads; the full-size ones are benchmarks.
TEST(HostileInputs, LongInputLine) {
  const std::size_t groups = 300000;
  std::string ifile = "A=" + repeat("0110 ", groups) + "\r\nB=" + repeat("1", 4 * groups) + "\r\n";
  std::string dfile = "X=A AND B\r\nY=NOT( A ) OR Q\r\n";
  TjobOutput fast = runFast(ifile, dfile);
  EXPECT_EQ(fast.ofile, "Y=" + repeat("1001", groups) + "\r\nX=" + repeat("0110", groups) + "\r\n");
  EXPECT_EQ(fast.console, repeat(report("Q"), 2 * groups));
  EXPECT_EQ(fast, runReference(ifile, dfile));
}

TEST(HostileInputs, LongDefinitionLines) {
  const std::size_t length = 3 * million;
  std::string ifile = "A=0110\r\nB=1111\r\n";
  std::string dfile = "X=A" + repeat(" AND B OR A", length / 11) + "\r\n" +  // a long expression
                      "Y=NOT( A )" + repeat(" ", length) + "AND Q\r\n" +  // a long tail of spaces
                      "Z=" + repeat("B", length) + "\r\n";                // a long name
  TjobOutput fast = runFast(ifile, dfile);
  EXPECT_EQ(fast.ofile, "Z=0000\r\nY=1001\r\nX=0110\r\n");
  EXPECT_EQ(fast.console, repeat(report("BBBBB"), 4));
  EXPECT_EQ(fast, runReference(ifile, dfile));
}

// The warnings about such lines stay short, and past the hundredth only count.
TEST(HostileInputs, WarningsAboutLongDefinitionLines) {
  const std::size_t length = 3 * million, groups = 200000, names = 300000;
  auto name = [](std::size_t i) {  // N000000, N000001, ...
    std::string text = std::to_string(million + i);
    text[0] = 'N';
    return text;
  };
  std::string dfile = "Z=" + repeat("B", length) + " " + repeat("C", length) + "\r\n" +
                      "Y=" + repeat("( A ] AND ", groups) + "A\r\nX=" + name(0);
  for (std::size_t i = 1; i < names; ++i) dfile += " OR " + name(i);
  std::string expected =
      "bineval: DFile.TXT:1: name 'BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB'... (3000000 bytes) is read as "
      "'BBBBB'\n"
      "bineval: DFile.TXT:1: reading stops at 'CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC'... (3000000 "
      "bytes); the rest of the line is ignored\n"
      "bineval: DFile.TXT:2: a group is closed by ']' instead of ')'; so are 199999 more groups on "
      "this line\n";
  for (std::size_t i = 0; i < 97; ++i)
    expected += "bineval: DFile.TXT:3: name '" + name(i) + "' is read as 'N0000'\n";
  expected += "bineval: DFile.TXT: 299903 more warnings not shown\n";

  TmemFile warningFile;
  TtreeList definitions;
  {
    TtextReader file(memFileWith(dfile));
    TtextWriter warnings(warningFile.fd(), false);
    readDefinitions(file, "DFile.TXT", definitions, warnings);
    warnings.flush();
  }
  EXPECT_EQ(std::distance(definitions.begin(), definitions.end()), 3);
  EXPECT_EQ(warningFile.bytes(), expected);
}

}  // namespace
