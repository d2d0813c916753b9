#include "bitEngineU.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <unordered_set>

namespace {

// Reading, splitting and parsing a definition line costs about this many word steps a byte.
constexpr std::size_t parseStepsPerByte = 128;
// Rendering results as text is this many times cheaper a byte than a word step.
constexpr std::size_t renderBytesPerStep = 32;
// Bytes of a file per task when reading at offsets, and per chunk of rendered results: a chunk
// stays small enough to be written from cache.
constexpr std::size_t readSliceBytes = std::size_t{1} << 20;
// Under a memory limit, smaller: every thread maps two slices at a time.
constexpr std::size_t limitedReadSliceBytes = std::size_t{256} << 10;
constexpr std::size_t writeChunkBytes = std::size_t{256} << 10;
// From this many definitions on, the heap that reading them freed is given back before the run.
constexpr std::size_t manyDefinitions = std::size_t{1} << 16;

// The size of a regular file, else 0: only then does its size tell how much there is to read.
std::size_t regularFileSize(const TfileStatus& status) {
  return status.regular ? static_cast<std::size_t>(status.size) : 0;
}

// The lines of the file's first bytes, how many bytes they took, how many of the whole ones open
// with a lexeme that more follow (as a definition's target does), and, when asked, whether the
// text before the first "=" of a line is another's: a signal file's names repeating.
struct TfileSample {
  std::size_t bytes = 0, lines = 0, opened = 0;
  bool repeatsNames = false;
  // Whether the lines are long enough that reading the file at offsets pays: a file of short
  // lines costs its records rather than its bytes, and one stream reads it leaner.
  bool longLines() const { return lines > 0 && bytes / lines >= std::size_t{1} << 12; }
  // How many of `perSample` in the sample the whole file holds if the rest is like its start.
  std::size_t scaled(std::size_t size, std::size_t perSample) const {
    return bytes > 0 ? static_cast<std::size_t>(double(size) / double(bytes) * double(perSample))
                     : 0;
  }
};

TfileSample sampleLines(int fd, bool names) {
  constexpr std::size_t sample = std::size_t{1} << 16;
  auto bytes = std::make_unique_for_overwrite<char[]>(sample);
  const std::size_t size = readAt(fd, bytes.get(), sample, 0);
  if (size == 0) return {};
  const std::string_view text(bytes.get(), size);
  std::size_t lines = 0;
  std::unordered_set<std::string_view> seen;
  bool repeats = false;
  std::size_t opened = 0;
  for (std::size_t at = 0; at <= size; ++lines) {
    const std::size_t end = at + lineBreakAt(text.data() + at, size - at);
    if (end < size) {  // a whole line
      const std::string_view line = text.substr(at, end - at);
      // From past the LF of a CR LF before it, as the reader takes the line.
      const std::size_t from = line.starts_with('\n') ? 1 : 0,
                        separator = line.find_first_of(" =", from);
      opened += separator > from && separator != std::string_view::npos;
      if (names) repeats = repeats || !seen.insert(line.substr(0, line.find('='))).second;
    }
    at = end + 1;
  }
  return {size, lines, opened, repeats};
}

}  // namespace

TpackedInputs TbitEngine::readInputs(const TopenFile& open, std::size_t readCapacity,
                                     std::string_view fileName, TtextWriter& warnings) {
  TtextReader file(open, readCapacity, options_.beforeRead);
  // A large regular file is read at its offsets on several threads; anything else, and a file
  // too small to gain from threads, in one stream.
  const std::size_t size = regularFileSize(file.opened());
  unsigned threads = size > 0 ? threadsFor(size) : 1;
  const TfileSample sample = size > 0 ? sampleLines(file.descriptor(), true) : TfileSample{};
  if (threads > 1 && options_.workPerThread > 0 && !sample.longLines()) threads = 1;
  // Room for the records as the file's start foretells them, unless memory is limited, where a
  // wrong guess could take address space that the run needs.
  const TlinesForetold foretold{options_.threadBudget.limit ? 0 : sample.scaled(size, sample.lines),
                                !sample.repeatsNames, &pool_};
  TpackedInputs inputs =
      threads > 1 ? readPackedStreams(file.descriptor(), maxLeafName, pool_, threads, sliceBytes(),
                                      options_.beforeRead, !options_.threadBudget.limit)
                  : readPackedStreams(file, maxLeafName, foretold);
  noteLfLineEnds(file.descriptor(), fileName, inputs.size() > 1, warnings);
  file.close();
  return inputs;
}

std::size_t TbitEngine::sliceBytes() const {
  if (options_.sliceBytes) return options_.sliceBytes;
  return options_.threadBudget.limit ? limitedReadSliceBytes : readSliceBytes;
}

TcompactTrees TbitEngine::readDefinitions(const TopenFile& open, std::size_t readCapacity,
                                          const std::string& fileName, const TpackedInputs& inputs,
                                          TtextWriter& warnings) {
  TtextReader file(open, readCapacity, options_.beforeRead);
  const std::size_t size = regularFileSize(file.opened());
  const unsigned threads = size > 0 ? threadsFor(size * parseStepsPerByte) : 1;
  TcompactTrees definitions;
  definitions.takePostfixFrom(options_.postfixLineBytes, options_.shortLineBytes);
  // Room for the trees' bytes, as many as the file's (a leaf takes a byte more than its name, an
  // operator fewer), and a table slot a line, as many as the file's first short lines foretell and
  // a quarter more (later lines name later nets, with longer names), so that neither is copied as
  // it grows, which would hold both copies at once. Room never written costs no memory.
  // Not for a file that starts with one long line, nor under a memory limit. The names' table is
  // faulted in at once, so it is sized for the lines that open as definitions do, and trusted
  // with at most one for every 16 bytes: a file of lines that define nothing takes no room.
  std::size_t expectedNames = 0;
  if (size > 0 && !options_.threadBudget.limit) {
    const TfileSample sample = sampleLines(file.descriptor(), false);
    if (sample.lines > 1) {
      const std::size_t expectedLines = sample.scaled(size, sample.lines);
      definitions.reserve(size + size / 4, expectedLines + expectedLines / 4);
      expectedNames = std::min(sample.scaled(size, sample.opened), size / 16);
    }
  }
  ::readDefinitions(
      file, fileName, definitions, warnings, pool_, threads,
      [&inputs](std::string_view name) {
        return name.size() <= maxLeafName && inputs.find(nameKey(name)) >= 0;
      },
      expectedNames);
  noteLfLineEnds(file.descriptor(), fileName, definitions.size() > 1, warnings);
  file.close();
  // The name tables of many definitions are freed by now, and the run need not carry them. A few
  // definitions free little, and the run would only fault in again what trimming gave back.
  if (definitions.size() >= manyDefinitions) trimHeap();
  return definitions;
}

void TbitEngine::writeResults(const TopenFile& create, const Tresults& results) {
  // Text renders some times faster than the file takes it, so a few threads keep the writer busy.
  TresultWriter writer(
      results.list,
      [this](std::uint64_t size) {
        return threadsFor(static_cast<std::size_t>(size / renderBytesPerStep));
      },
      options_.sliceBytes ? options_.sliceBytes : writeChunkBytes, &pool_);
  TtextWriter file = TtextWriter::createWith(create);
  writer.write(file, pool_);
  file.close();
}
