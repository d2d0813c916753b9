// Fuzz target for the VCD reader and the signals taken from a dump: any input ends in signals or
// in a dump or take error, never a crash, and reading in pieces of any size gives the same answer
// as reading it whole.
//
// Input: byte 0 picks the size of the pieces (1 to 256 bytes), so that words fall across reads;
// byte 1 picks the positions (per time stamp, or a period of 1 to 3 with an offset of 0 to 2) and
// whether only the scope "t" is taken; the rest is the dump.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzzSupport.h"
#include "vcdReaderU.h"
#include "vcdSignalsU.h"

namespace {

// The whole outcome of a take as text: every signal, or the error with its line.
std::string outcome(std::string_view dump, std::size_t piece, const TvcdTake& take) {
  std::size_t at = 0;
  TvcdReader reader([&](char* into, std::size_t count) {
    std::size_t n = std::min({count, piece, dump.size() - at});
    std::memcpy(into, dump.data() + at, n);
    at += n;
    return n;
  });
  try {
    TvcdSignals signals = readVcdSignals(reader, take);
    std::string text = std::to_string(signals.unknownBits) + "\n";
    for (std::size_t i = 0; i < signals.names.size(); ++i) {
      if (signals.bits[i].size() != signals.bits[0].size())
        fuzzFailure("vcdReader_fuzz", "signals of different lengths");
      text.append(signals.names[i]).append("=").append(signals.bits[i]).append("\n");
    }
    return text;
  } catch (const TvcdError& error) {
    return "dump error at " + std::to_string(error.line) + ": " + error.message;
  } catch (const TtakeError& error) {
    return "take error: " + error.message;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const unsigned mode = data[1];
  std::string_view dump(reinterpret_cast<const char*>(data) + 2, size - 2);

  TvcdTake take;
  take.mostBytes = 1 << 24;  // what the fuzzer's memory allows
  if (mode & 1) {
    take.period = std::to_string(1 + (mode >> 1) % 3);
    take.offset = std::to_string((mode >> 3) % 3);
  }
  if (mode & 0x20) take.scope = "t";
  if (outcome(dump, piece, take) != outcome(dump, SIZE_MAX, take))
    fuzzFailure("vcdReader_fuzz", "the pieces read change the outcome");
  return 0;
}
