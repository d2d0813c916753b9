// Fuzz target for parse plus evaluation: the fast engine must write the same OFile.TXT bytes and
// the same not-found reports, in the same order, as the reference evaluator.
//
// Input: byte 0 picks how often the bits of every input line are repeated, so that short inputs
// also reach across words and blocks, and how many threads the engine runs on and how finely it
// cuts positions and files between them; the rest is IFile.TXT up to the first NUL byte and
// DFile.TXT after it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "engineHarness.h"
#include "fuzzSupport.h"

namespace {

// Every line's bits (its bytes after the first "=") repeated `times` times.
std::string stretched(std::string_view ifile, std::size_t times) {
  std::string out;
  while (!ifile.empty()) {
    std::size_t end = std::min(ifile.find('\r'), ifile.size());
    std::string_view line = ifile.substr(0, end);
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      out += line;
    } else {
      out += line.substr(0, equals + 1);
      for (std::size_t i = 0; i < times; ++i) out += line.substr(equals + 1);
    }
    ifile.remove_prefix(end);
    if (!ifile.empty()) {
      out += '\r';
      ifile.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::size_t repeats[] = {1, 2, 3, 70, 150, 1000};
  static constexpr unsigned threads[] = {1, 2, 3, 7};
  std::size_t times = repeats[data[0] % std::size(repeats)];
  const unsigned choice = data[0] / std::size(repeats);
  // Forced onto threads however small the job, cut at odd words and bytes, every third job's lines
  // compiled from their bytes.
  TengineOptions options{threads[choice % std::size(threads)], 0, 1 + 2 * (choice % 5),
                         3 + 4 * (choice % 7)};
  if (choice % 3 == 0) options.postfixLineBytes = 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t split = std::min(bytes.find('\0'), bytes.size());
  std::string ifile = stretched(bytes.substr(0, split), times);
  std::string dfile(bytes.substr(std::min(split + 1, bytes.size())));
  // The reference walks the environment for every leaf at every position: keep it quick.
  if (ifile.size() * (dfile.size() + 1) > (std::size_t{1} << 22)) return 0;

  TjobOutput reference = runReference(ifile, dfile), fast = runFast(ifile, dfile, options);
  if (fast == reference) return 0;
  std::fprintf(stderr, "IFile: %zu bytes, DFile: %zu bytes, %u threads\n", ifile.size(),
               dfile.size(), options.threads);
  std::fprintf(stderr, "OFile %s, console %s\n", fast.ofile == reference.ofile ? "same" : "differs",
               fast.console == reference.console ? "same" : "differs");
  fuzzFailure("engine_fuzz", "the fast engine differs from the reference");
}
