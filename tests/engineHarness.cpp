/*
 * Runs a job, given as the texts of its two input files, through either of two evaluators, and
 * makes up random jobs to feed them. runJob puts the texts into memory files and collects the
 * result and the console text, so runReference and runFast differ only in the steps they pass to
 * it. Tgenerator writes the random texts, mixing well-formed lines with damaged ones.
 */
#include "engineHarness.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "binStreamsU.h"
#include "bitEngineU.h"
#include "memFiles.h"
#include "packedStreamsU.h"
#include "parseTreeU.h"

namespace {

// Closes the descriptor after reading, so each one can be passed only once.
std::string contents(int fd) {
  std::string bytes = fileBytes(fd);
  ::close(fd);
  return bytes;
}

// Small buffers keep a job cheap and make long lines cross reads; a writer needs room for the
// 64 KiB that writeBitText reserves at once.
constexpr std::size_t readerCapacity = 1 << 12, writerCapacity = 1 << 16;

// Runs `job(inputFile, definitionFile, console, ofile, warnings)` on memory files.
template <class Job>
TjobOutput runJob(const std::string& ifile, const std::string& dfile, Job job) {
  int consoleFd = memFileWith(""), ofileFd = memFileWith(""), warningsFd = memFileWith("");
  {
    TtextReader inputs(memFileWith(ifile), readerCapacity),
        definitions(memFileWith(dfile), readerCapacity);
    TtextWriter console(consoleFd, true, nullptr, writerCapacity),
        ofile(ofileFd, true, nullptr, writerCapacity),
        warnings(warningsFd, false, nullptr, writerCapacity);
    job(inputs, definitions, console, ofile, warnings);
    // Buffered text must reach the memory files before contents() reads them back. The warnings
    // are not part of the returned output, so their file is simply closed.
    console.flush();
    ofile.flush();
  }
  ::close(warningsFd);
  return {contents(ofileFd), contents(consoleFd)};
}

}  // namespace

TjobOutput runReference(const std::string& ifile, const std::string& dfile) {
  return runJob(ifile, dfile, [](auto& in, auto& def, auto& console, auto& out, auto& warnings) {
    TbinStreamList inputs = readStreams(in);
    TtreeList definitions;
    readDefinitions(def, "DFile.TXT", definitions, warnings);
    writeStreams(out, runDefinitions(inputs, definitions, console));
  });
}

TjobOutput runFast(const std::string& ifile, const std::string& dfile) {
  return runJob(ifile, dfile, [](auto& in, auto& def, auto& console, auto& out, auto& warnings) {
    TpackedInputs inputs = readPackedStreams(in, maxLeafName);
    TtreeList definitions;
    readDefinitions(def, "DFile.TXT", definitions, warnings);
    writePackedStreams(out, runPackedDefinitions(inputs, definitions, console));
  });
}

namespace {

// Builds the text of one job from nested random choices. Names of earlier targets are remembered,
// so that later definitions can refer to earlier results as well as to inputs and to names that do
// not exist.
class Tgenerator {
 public:
  Tgenerator(std::mt19937_64& random, std::size_t maxLength)
      : random_(random), maxLength_(maxLength) {}

  TrandomJob job() {
    TrandomJob job;
    // Gives 0 to 6 input lines; zero comes up both from the one-in-eight case and from pick(7)
    // itself.
    std::size_t inputs = pick(8) == 0 ? 0 : pick(7);
    for (std::size_t i = 0; i < inputs; ++i) job.ifile += inputLine() + lineEnd();
    std::size_t definitions = 1 + pick(8);
    for (std::size_t d = 0; d < definitions; ++d) {
      job.dfile += definitionLine();
      job.dfile += lineEnd();
      // About one time in four the latest target joins the names to draw from. It does so even
      // when its line came out damaged, so a later reference may find nothing defined.
      if (!lastTarget_.empty() && chance(4)) targets_.push_back(lastTarget_);
    }
    if (chance(10)) job.ifile += '\x1a' + inputLine();  // nothing after Ctrl-Z counts
    return job;
  }

 private:
  // Returns 0 to n - 1, so pick(7) is at most 6. `n` must not be 0, because n - 1 would wrap
  // around to the largest size.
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
    // Once a target has been remembered, about a third of the names come from that list.
    if (!targets_.empty() && chance(3)) return oneOf(targets_);
    return oneOf(names);
  }

  std::string inputLine() {
    std::string line = name();
    if (chance(10)) line.insert(line.begin(), ' ').operator+=(' ');  // spaces around the name
    if (chance(20)) return line;  // no "=": a name and empty bits
    line += '=';
    // One line in six may have up to maxLength_ bytes after the "="; the others stay below 70,
    // which keeps most jobs small.
    std::size_t length = chance(6) ? pick(maxLength_ + 1) : pick(70);
    // Ten of these twenty bytes are 0 or 1, so about half of a noisy line is bits. The tab, the
    // newline and the bytes outside ASCII test how the readers treat everything else.
    static const std::string bytes = "0000011111 =-9.\t\n\x80\xff\x01";
    bool plain = chance(2);
    for (std::size_t i = 0; i < length; ++i)
      line += plain ? "01"[pick(2)] : bytes[pick(bytes.size())];
    return line;
  }

  std::string operand(int depth) {
    // Each nested call raises `depth`, so at depth 5 a name is certain and the recursion ends.
    if (depth > 4 || chance(3)) return name();
    switch (pick(4)) {
      case 0:
        return "NOT( " + expression(depth + 1) + " )";
      case 1:
        return "( " + expression(depth + 1) + " )";
      default:
        return operand(depth + 1) + (chance(2) ? " AND " : " OR ") + operand(depth + 1);
    }
  }

  // Joins one to three operands without brackets, so AND and OR can stand side by side and both
  // evaluators must group them alike.
  std::string expression(int depth) {
    std::string text = operand(depth);
    for (std::size_t n = pick(3); n > 0; --n)
      text += (chance(2) ? " AND " : " OR ") + operand(depth);
    return text;
  }

  std::string definitionLine() {
    std::string target = chance(12) ? "(=)" : name();
    // Only the first five characters are remembered: after a target LONGNAME, later lines may
    // refer to LONGN. The target "(=)" is not remembered, and the previous one stays.
    if (target != "(=)") lastTarget_ = target.substr(0, 5);
    // Seven draws in twelve give the ordinary form, target, "=" and expression; the other five
    // each give an unusual shape.
    switch (pick(12)) {
      case 0:
        return target + " AND " + expression(0);  // a root operator without "="
      case 1:
        return "NOT( " + target + " )";
      case 2:
        return target + "=" + expression(0) + "=" + name();
      case 3: {  // cut short, or with noise the parse stops at
        std::string line = target + "=" + expression(0);
        // The cut can fall anywhere, from an empty line to the whole line unchanged.
        return chance(2) ? line.substr(0, pick(line.size() + 1)) : line + " and  X";
      }
      case 4:
        return "(=) OR " + expression(0);  // the target is the leaf "="
      default:
        return target + "=" + expression(0);
    }
  }

  // The engine belongs to the caller and advances with each draw, so repeated calls of randomJob
  // continue one sequence. It must outlive the generator.
  std::mt19937_64& random_;
  std::size_t maxLength_;
  std::vector<std::string> targets_;
  std::string lastTarget_;
};

}  // namespace

TrandomJob randomJob(std::mt19937_64& random, std::size_t maxLength) {
  return Tgenerator(random, maxLength).job();
}
