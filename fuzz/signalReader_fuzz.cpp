// Fuzz target for the signal-file reader: the text-record reader must give exactly the records
// that the line rules give, and the packed reader must agree with it on the longest length and
// on the truth bits of every name a leaf can reach.
//
// Input: byte 0 picks the size of the pieces the file is read in (1 to 256 bytes), so that lines,
// CR LF pairs and Ctrl-Z bytes fall across reads; the rest is the file.
#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binStreamsU.h"
#include "fuzzSupport.h"
#include "packedStreamsU.h"
#include "parseTreeU.h"
#include "textFilesU.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fuzzFailure("signalReader_fuzz", what);
}

// Reads `bytes` from an in-memory file with `read(TtextReader&)`, `piece` bytes per read.
template <class Read>
auto readInPieces(std::string_view bytes, std::size_t piece, Read read) {
  TtextReader file(memoryFile(bytes), piece);
  return read(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = std::size_t{data[0]} + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string> lines = expectedLines(bytes);
  TbinStreamList records =
      readInPieces(bytes, piece, [](TtextReader& file) { return readStreams(file); });
  // The list holds the last line first.
  auto record = records.begin();
  for (auto line = lines.rbegin(); line != lines.rend(); ++line, ++record) {
    if (record == records.end()) fail("readStreams lost a line");
    TstreamLine halves = splitStreamLine(*line);
    if (record->name != halves.name || record->bits != halves.bits) fail("readStreams record");
  }
  if (record != records.end()) fail("readStreams made up a line");

  TpackedInputs packed = readInPieces(
      bytes, piece, [](TtextReader& file) { return readPackedStreams(file, maxLeafName); });
  if (packed.longest != longestStream(records)) fail("longest length");
  std::map<std::string_view, const TbinStream*> reachable;  // the record a lookup finds
  for (const TbinStream& r : records)
    if (r.name.size() <= maxLeafName) reachable.try_emplace(r.name, &r);
  if (reachable.size() != packed.size()) fail("reachable record count");
  for (const auto& [name, record] : reachable) {
    const std::int64_t found = packed.find(nameKey(name));
    if (found < 0) fail("reachable record not found");
    const std::span<const Tword> words = packed.words(static_cast<std::size_t>(found));
    const std::string& bits = record->bits;
    if (words.size() != (bits.size() + wordBits - 1) / wordBits) fail("packed word count");
    for (std::size_t i = 0; i < bits.size(); ++i)
      if (((words[i / wordBits] >> (i % wordBits)) & 1) != isTrueBit(bits[i])) fail("packed bit");
    if (auto rest = bits.size() % wordBits; rest != 0 && words.back() >> rest != 0)
      fail("packed bits past the end");
  }
  return 0;
}
