#include "bitRunnerU.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "engineHarness.h"
#include "runFrameU.h"
#include "testFiles.h"

namespace {

void expectSameAsReference(const std::string& ifile, const std::string& dfile,
                           const TengineOptions& options = {}) {
  TjobOutput reference = runReference(ifile, dfile), fast = runFast(ifile, dfile, options);
  ASSERT_EQ(reference.ofile, fast.ofile) << "IFile:\n" << ifile << "\nDFile:\n" << dfile;
  ASSERT_EQ(reference.console, fast.console) << "IFile:\n" << ifile << "\nDFile:\n" << dfile;
}

// Random jobs against the reference, each row a way of running them. Cut rows force every job
// onto threads however small it is, with ranges of positions that cut blocks and runs of 64
// positions at odd places, and files read and written in slices of odd sizes: reports, "="
// targets and all must come out as on the reference. Postfix rows compile every line from its
// bytes, as long lines are; node rows parse every line into nodes first, as mid-sized lines are.
struct TrandomRuns {
  const char* name;
  std::uint64_t seed;
  int jobs;
  std::size_t positions;  // the longest input of a job; every tenth is ten times longer when cut
  std::vector<unsigned> threads;
  bool cut;
  bool postfix = false;
  bool nodes = false;
};

// Shown by its name in test listings, not as bytes.
void PrintTo(const TrandomRuns& runs, std::ostream* out) {
  *out << runs.name;
}

class BitRunnerRandom : public testing::TestWithParam<TrandomRuns> {};

TengineOptions optionsFor(const TrandomRuns& runs, int job, unsigned threads) {
  TengineOptions options{.threads = threads};
  if (runs.postfix) options.postfixLineBytes = 0;
  if (runs.nodes) options.shortLineBytes = 0;
  if (!runs.cut) return options;
  const auto cut = static_cast<std::size_t>(job);
  options.workPerThread = 0;
  options.rangeWords = 1 + 2 * ((cut + threads) % 5);
  options.sliceBytes = 7 + 2 * (cut % 13);
  return options;
}

TEST_P(BitRunnerRandom, AgreesWithReference) {
  const TrandomRuns& runs = GetParam();
  std::mt19937_64 random(runs.seed);
  for (int i = 0; i < runs.jobs; ++i) {
    const bool longer = runs.cut && i % 10 == 0;
    TrandomJob job = randomJob(random, longer ? 10 * runs.positions : runs.positions);
    TjobOutput reference = runReference(job.ifile, job.dfile);
    for (unsigned threads : runs.threads) {
      TjobOutput fast = runFast(job.ifile, job.dfile, optionsFor(runs, i, threads));
      ASSERT_EQ(fast.ofile, reference.ofile) << "job " << i << ", " << threads << " threads\n"
                                             << job.ifile << "\n"
                                             << job.dfile;
      ASSERT_EQ(fast.console, reference.console) << "job " << i << ", " << threads << " threads";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BitRunnerRandom,
    testing::Values(TrandomRuns{"EveryThreadCountAndCut", 11, 300, 2000, {1, 2, 3, 7}, true},
                    TrandomRuns{"ManySmallJobs", 20261222, 4000, 200, {1}, false},
                    TrandomRuns{"AcrossBlocks", 7, 40, 20000, {1}, false},
                    TrandomRuns{"EveryLineFromItsBytes", 12, 2000, 300, {1, 3}, true, true},
                    TrandomRuns{"EveryLineFromItsNodes", 13, 1000, 300, {1, 3}, true, false, true}),
    [](const testing::TestParamInfo<TrandomRuns>& info) { return info.param.name; });

// More than 8 missing leaves reached in one word take the sorted path, whose text goes out
// position by position: leaves reached at scattered positions, on one thread and cut over three.
TEST(BitRunner, AgreesWithReferenceOnManyMissingLeavesInOneWord) {
  std::mt19937_64 random(5);
  std::string ifile, dfile = "X=Q0";
  for (char name : std::string("ABCD")) {
    ifile += std::string(1, name) + "=";
    for (int p = 0; p < 300; ++p) ifile += "01"[random() % 2];
    ifile += "\r\n";
  }
  for (int leaf = 1; leaf < 40; ++leaf)
    dfile += std::string(leaf % 2 ? " OR " : " AND ") + "ABCD"[leaf % 4] + " AND Q" +
             std::to_string(leaf % 13);
  dfile += "\r\nY=X OR Q1 OR Q2 OR Q3 OR Q4 OR Q5 OR Q6 OR Q7 OR Q8 OR Q9 OR A\r\n";
  expectSameAsReference(ifile, dfile);
  expectSameAsReference(ifile, dfile, TengineOptions{3, 0, 1, 0});
  expectSameAsReference(ifile, dfile, TengineOptions{.threads = 3, .postfixLineBytes = 0});
}

// Wide definitions read a few names thousands of times each: inputs, results that shadow inputs,
// a name defined only further down and one never defined; each leaf must find what the
// reference finds where its line stands, also after a later line shadows a name again.
TEST(BitRunner, AgreesWithReferenceOnWideDefinitionsOfFewNames) {
  std::mt19937_64 random(6);
  std::string ifile;
  for (char name : std::string("ABC")) {
    ifile += std::string(1, name) + "=";
    for (int p = 0; p < 200; ++p) ifile += "01"[random() % 2];
    ifile += "\r\n";
  }
  const auto wide = [&random] {
    const std::vector<std::string> names = {"A", "B", "C", "M", "L", "A"};
    std::string text = "A";
    for (int leaf = 0; leaf < 3000; ++leaf) {
      text += random() % 2 ? " AND " : " OR ";
      const std::string& name = names[random() % names.size()];
      text += random() % 5 ? name : "NOT( " + name + " )";
    }
    return text;
  };
  const std::string dfile = "A=B AND NOT( C )\r\nW=" + wide() + "\r\nB=W OR A\r\nV=" + wide() +
                            "\r\nL=V\r\nU=" + wide() + "\r\n";
  expectSameAsReference(ifile, dfile);
  expectSameAsReference(ifile, dfile, TengineOptions{.postfixLineBytes = 0});
}

// A few names defined over and over, inputs among them, read between their definitions: each leaf
// must see the definition above its line, past the points where batches end because one name was
// defined too often in them, the first batch's and those staged beside the compiling of the one
// before. Targets that hold "=" and names no leaf can read come along.
TEST(BitRunner, AgreesWithReferenceOnNamesDefinedOverAndOver) {
  const std::string ifile = "A=0110100110010110011\r\nX=1100\r\nB=10101010101010101010101\r\n";
  std::mt19937_64 random(9);
  const std::vector<std::string> names = {"X", "Y", "A", "Q"},
                                 forms = {"%=% AND NOT( % )", "%=% OR %", "%=NOT( % )",     "%=%",
                                          "Z=% AND %",        "(=) OR %", "LONGNAME=% OR %"};
  std::string dfile;
  for (int line = 0; line < 3000; ++line) {
    for (char c : forms[random() % forms.size()])
      dfile += c == '%' ? names[random() % names.size()] : std::string(1, c);
    dfile += "\r\n";
  }
  for (unsigned threads : {1u, 3u})
    expectSameAsReference(ifile, dfile, TengineOptions{.threads = threads, .workPerThread = 0});
}

// Batches of thousands of definitions of a few thousand names, inputs among them: the next batch
// pushes its results while the one before compiles, so a leaf may meet a name that a later line
// defines or shadows just then, and must still see it as its own line does.
TEST(BitRunner, AgreesWithReferenceAcrossBatchesStagedWhileOthersCompile) {
  std::mt19937_64 random(14);
  const auto name = [&random] { return std::to_string(random() % 600) + "N"; };
  std::string ifile, dfile;
  for (int input = 0; input < 600; input += 4) {
    ifile += std::to_string(input) + "N=";
    ifile += "01"[random() % 2];
    ifile += "\r\n";
  }
  // Lines of 30 leaves, so that batches end by their nodes: a few thousand lines each.
  for (int line = 0; line < 12000; ++line) {
    dfile += name() + "=" + name();
    for (int leaf = 1; leaf < 30; ++leaf)
      dfile += (leaf % 3 ? " AND NOT( " : " OR ( ") + name() + " )";
    dfile += "\r\n";
  }
  for (unsigned threads : {1u, 4u})
    expectSameAsReference(ifile, dfile, TengineOptions{.threads = threads, .workPerThread = 0});
}

// Deep programs run with tiny blocks; missing leaves deep down need a deep reach stack.
TEST(BitRunner, AgreesWithReferenceOnDeepDefinitions) {
  std::string ifile =
      "A=0101100111010001110101011110000101001110101011100011010101110100101011\r\n"
      "B=1100101\r\n";
  const int depth = 20000;
  std::string nested, notChain, rightDeep;
  for (int i = 0; i < depth; ++i) nested += "( ";
  nested += "A";
  for (int i = 0; i < depth; ++i) nested += " )";
  for (int i = 0; i < depth; ++i) notChain += "NOT( ";
  notChain += "Q";
  for (int i = 0; i < depth; ++i) notChain += " )";
  for (int i = 0; i < depth; ++i) rightDeep += (i % 2 ? "B OR ( " : "A AND ( ");
  rightDeep += "Q";
  for (int i = 0; i < depth; ++i) rightDeep += " )";
  expectSameAsReference(ifile, "X=" + nested + "\r\nY=" + notChain + "\r\nZ=" + rightDeep + "\r\n");
}

// An input cut or rewritten while the engine reads it, on each of its read paths: the job fails
// with the error for a changed input before the run, so no report reaches the console and the
// result file stays as it was. Grown inputs give the results of the files as opened.
TEST(BitEngine, AJobWhoseInputChangesWhileReadFailsBeforeTheRun) {
  std::string ifile, dfile;
  for (int i = 0; i < 64; ++i) {
    ifile.append("S").append(std::to_string(i)).append("=");
    for (int b = 0; b < 2000; ++b) ifile += "01"[(b * 5 + i) % 7 < 3];
    ifile += "\r\n";
  }
  for (int i = 0; i < 300; ++i)
    dfile.append("R")
        .append(std::to_string(i))
        .append("=S")
        .append(std::to_string(i % 64))
        .append(" AND NOT( S")
        .append(std::to_string((i * 7 + 3) % 64))
        .append(" )\r\n");
  const TjobOutput unchanged = runReference(ifile, dfile);
  struct Tpath {
    const char* name;
    char file;  // the first byte of the file changed: 'S' for IFile.TXT, 'R' for DFile.TXT
    TengineOptions options;
  };
  const Tpath paths[] = {
      {"IFile.TXT in one stream", 'S', {.threads = 3}},
      {"IFile.TXT mapped at offsets", 'S', {.threads = 3, .workPerThread = 0, .sliceBytes = 4096}},
      {"DFile.TXT", 'R', {.threads = 3, .workPerThread = 0}},
  };
  for (const Tpath& path : paths) {
    for (Tchange change :
         {Tchange::cut200, Tchange::cutToHalf, Tchange::rewritten, Tchange::grown}) {
      SCOPED_TRACE(testing::Message() << path.name << " " << changeName(change));
      TengineOptions options = path.options;
      const auto changeFirst = changeBeforeRead(2, change);
      unsigned reads = 0;
      options.beforeRead = [&](int fd) {
        char first = 0;
        if (readAt(fd, &first, 1, 0) == 1 && first == path.file && ++reads <= 2) changeFirst(fd);
      };
      TmemFile console, ofile, warningFile;
      writeAt(ofile.fd(), "OLD\r\n", 5, 0);
      auto create = [&] {
        if (!releaseReserved(ofile.fd(), 0, 0)) throw std::runtime_error("cut failed");
        return duplicateDescriptor(ofile.fd());
      };
      TjobFiles files{[&] { return memFileWith(ifile); }, [&] { return memFileWith(dfile); },
                      create, "DFile.TXT", 1 << 12};
      TbitEngine engine(options);
      TtextWriter consoleWriter(console.fd()), warnings(warningFile.fd(), false);
      try {
        runJob(files, engine, consoleWriter, warnings);
        EXPECT_FALSE(failsTheRead(change)) << "ran without a failure";
        // Compared whole: a diff of files this long would take the test's memory.
        EXPECT_TRUE(console.bytes() == unchanged.console) << console.bytes().size();
        EXPECT_TRUE(ofile.bytes() == unchanged.ofile) << ofile.bytes().size();
      } catch (const EInOutError& error) {
        EXPECT_TRUE(failsTheRead(change));
        EXPECT_EQ(error.errnoValue, inputChangedError());
        consoleWriter.flush();
        EXPECT_EQ(console.bytes(), "");
        EXPECT_EQ(ofile.bytes(), "OLD\r\n");
      }
      EXPECT_GE(reads, 2u) << "the file was read in fewer pieces than the test needs";
    }
  }
}

}  // namespace
