/*
 * Runs one job on in-memory files with a chosen engine and makes random jobs, so a test can
 * compare what two engines give for the same input. Both run functions go through runInMemory and
 * differ in the engine object they pass. Tgenerator builds a job as text: the input lines first,
 * then the definitions, remembering some targets so that later definitions can refer back to them.
 */
#include "engineHarness.h"

#include <stdexcept>
#include <vector>

#include "binStreamsU.h"
#include "bitRunnerU.h"
#include "packedStreamsU.h"
#include "parseTreeU.h"
#include "runFrameU.h"
#include "testFiles.h"

namespace {

// Small read buffers keep a job cheap and make long lines cross reads.
constexpr std::size_t readerCapacity = 1 << 12;

// Runs the whole job on memory files, as the driver runs it on the named ones.
template <class Engine>
TjobOutput runInMemory(const std::string& ifile, const std::string& dfile, Engine&& engine) {
  TmemFile console, ofile, warnings;
  {
    // The job writes through a duplicate of ofile's descriptor, so the original stays open for
    // reading back. The inner scope ends the job's files and writers before the bytes are
    // collected.
    TjobFiles files{
        [&ifile] { return memFileWith(ifile); }, [&dfile] { return memFileWith(dfile); },
        [&ofile] { return duplicateDescriptor(ofile.fd()); }, "DFile.TXT", readerCapacity};
    TtextWriter consoleWriter(console.fd()), warningsWriter(warnings.fd(), false);
    runJob(files, engine, consoleWriter, warningsWriter);
    consoleWriter.flush();
  }
  // The warnings text is not returned, so two runs that differ just in their warnings compare
  // equal.
  return {ofile.bytes(), console.bytes()};
}

}  // namespace

TjobOutput runReference(const std::string& ifile, const std::string& dfile) {
  return runInMemory(ifile, dfile, TreferenceEngine{});
}

TjobOutput runFast(const std::string& ifile, const std::string& dfile,
                   const TengineOptions& options) {
  return runInMemory(ifile, dfile, TbitEngine(options));
}

namespace {

// Keeps a reference to the caller's random source, which must outlive it.
class Tgenerator {
 public:
  Tgenerator(std::mt19937_64& random, std::size_t maxLength)
      : random_(random), maxLength_(maxLength) {}

  TrandomJob job() {
    TrandomJob job;
    // Gives 0 to 6 input lines, and none in a quarter of jobs: 1/8 + 7/8 * 1/7.
    std::size_t inputs = pick(8) == 0 ? 0 : pick(7);
    for (std::size_t i = 0; i < inputs; ++i) job.ifile += inputLine() + lineEnd();
    std::size_t definitions = 1 + pick(8);
    for (std::size_t d = 0; d < definitions; ++d) {
      job.dfile += definitionLine();
      job.dfile += lineEnd();
      // After a "(=)" target, lastTarget_ still holds an earlier definition's name, so a target
      // can be stored twice and is then drawn more often.
      if (!lastTarget_.empty() && chance(4)) targets_.push_back(lastTarget_);
    }
    if (chance(10)) job.ifile += '\x1a' + inputLine();  // nothing after Ctrl-Z counts
    return job;
  }

 private:
  // Uniform over 0 to n - 1. n must be at least 1, since n - 1 wraps around for 0.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool chance(std::size_t oneIn) { return pick(oneIn) == 0; }
  template <class T>
  const T& oneOf(const std::vector<T>& items) {
    return items[pick(items.size())];
  }

  std::string lineEnd() { return chance(5) ? "\r" : "\r\n"; }

  std::string name() {
    static const std::vector<std::string> names = {"A",  "B",     "C",        "D", "a",
                                                   "AB", "LONGN", "LONGNAME", "Q"};
    if (!targets_.empty() && chance(3)) return oneOf(targets_);
    return oneOf(names);
  }

  std::string inputLine() {
    std::string line = name();
    if (chance(10)) line.insert(line.begin(), ' ').operator+=(' ');  // spaces around the name
    if (chance(20)) return line;  // no "=": a name and empty bits
    line += '=';
    // One line in six may reach maxLength_ bits; the others take 0 to 69, whatever maxLength_ is.
    std::size_t length = chance(6) ? pick(maxLength_ + 1) : pick(70);
    static const std::string bytes = "0000011111 =-9.\t\n\x80\xff\x01";
    // Half the lines hold plain digits. The rest draw from the 20 bytes above, ten of which are
    // digits.
    bool plain = chance(2);
    for (std::size_t i = 0; i < length; ++i)
      line += plain ? "01"[pick(2)] : bytes[pick(bytes.size())];
    return line;
  }

  std::string operand(int depth) {
    // Nested calls raise the depth, so past 4 an operand is a bare name and the recursion ends.
    if (depth > 4 || chance(3)) return name();
    switch (pick(4)) {
      case 0:
        return "NOT( " + expression(depth + 1) + " )";
      case 1:
        return "( " + expression(depth + 1) + " )";
      default:
        // No brackets are added here, so the parser has to group mixed AND and OR itself.
        return operand(depth + 1) + (chance(2) ? " AND " : " OR ") + operand(depth + 1);
    }
  }

  std::string expression(int depth) {
    std::string text = operand(depth);
    for (std::size_t n = pick(3); n > 0; --n)
      text += (chance(2) ? " AND " : " OR ") + operand(depth);
    return text;
  }

  std::string definitionLine() {
    std::string target = chance(12) ? "(=)" : name();
    // Stores at most five characters, the longest name a packed result accepts: "LONGNAME" is
    // remembered as "LONGN".
    if (target != "(=)") lastTarget_ = target.substr(0, 5);
    switch (pick(12)) {
      case 0:
        return target + " AND " + expression(0);  // a root operator without "="
      case 1:
        return "NOT( " + target + " )";
      case 2:
        return target + "=" + expression(0) + "=" + name();
      case 3: {  // cut short, or with noise the parse stops at
        std::string line = target + "=" + expression(0);
        return chance(2) ? line.substr(0, pick(line.size() + 1)) : line + " and  X";
      }
      case 4:
        return "(=) OR " + expression(0);  // the target is the leaf "="
      default:
        return target + "=" + expression(0);
    }
  }

  std::mt19937_64& random_;
  std::size_t maxLength_;
  std::vector<std::string> targets_;
  std::string lastTarget_;
};

}  // namespace

// Targets do not carry over between jobs, but the state of random does, so successive calls give
// different jobs.
TrandomJob randomJob(std::mt19937_64& random, std::size_t maxLength) {
  return Tgenerator(random, maxLength).job();
}
