// vcdReaderU: a Value Change Dump read in one streaming pass: its declarations (scopes, variables
// and the time scale), then its time stamps and value changes, one at a time as they come.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A dump that cannot be read, told at a line (from 1).
struct TvcdError {
  std::uint64_t line;
  std::string message;
};

// The widest variable read: its values are whole words of the dump, kept in memory.
inline constexpr std::uint32_t maxVcdWidth = 1 << 20;

// One declared variable. Its value characters stand, left to right, for the indexes left,
// left -/+ 1, ..., right; without a declared range a vector runs from width - 1 down to 0.
struct TvcdVariable {
  std::string type;   // wire, reg, integer, real, ...
  std::string scope;  // the scopes it is declared in, joined by ".": "tb.dut"
  std::string name;   // the reference without its index range
  std::uint32_t width = 1;
  bool ranged = false;  // declared with an index range or a bit select
  std::int64_t left = 0, right = 0;
  std::uint32_t code = 0;  // the number of its identifier code: variables may share one
  bool real = false;       // real and realtime hold numbers, not bits

  // The index that the value character at `k` (from the left) stands for.
  std::int64_t indexAt(std::uint32_t k) const { return left >= right ? left - k : left + k; }
};

// A time scale: `number` (1, 10 or 100) units of 10^exponent seconds.
struct TvcdTimescale {
  std::uint32_t number = 1;
  int exponent = -9;
};

struct TvcdHeader {
  std::optional<TvcdTimescale> timescale;
  std::vector<TvcdVariable> variables;  // in declaration order
  std::uint32_t codeCount = 0;          // codes are numbered from 0 in the order declared
};

// What the dump holds next: a time stamp, or a value of the variables of one code. A value is its
// characters as written, each 0, 1, x or z (lower-cased), at most the code's width and at least
// one; real values come without characters.
struct TvcdChange {
  enum class Tkind { time, value, real } kind = Tkind::time;
  std::uint64_t time = 0;
  std::uint32_t code = 0;
  std::string_view bits;  // valid until the next call
};

class TvcdReader {
 public:
  // Reads the dump through `read(into, count)`, which gives at most `count` bytes and 0 at the end.
  using Tsource = std::function<std::size_t(char* into, std::size_t count)>;
  explicit TvcdReader(Tsource read);

  // Reads the declarations up to $enddefinitions. Throws TvcdError.
  TvcdHeader readHeader();
  // The next time stamp or value after the header; false at the end of the dump. Throws TvcdError
  // for what no dump holds: an unknown code, a bad value, a time stamp that goes back.
  bool next(TvcdChange& change);
  std::uint64_t line() const { return line_; }  // of the last word read

 private:
  bool nextWord(std::string_view& word);
  std::string_view wordOrFail(std::string_view what);
  void skipSection(std::string_view keyword);
  std::string sectionText(std::string_view keyword);
  void declare(TvcdHeader& header, const std::vector<std::string>& scopes);
  std::uint32_t codeNumber(std::string_view code, bool declare);
  [[noreturn]] void fail(const std::string& message) const;

  Tsource read_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool physicalEnd_ = false;
  std::uint64_t line_ = 1;
  static constexpr std::uint32_t noCode = UINT32_MAX;
  static constexpr std::size_t codeBytes = 94;  // "!" to "~"
  // Codes of one or two bytes, the most common by far, in a table; longer ones in a map; and the
  // one-byte codes of variables that hold bits, for the values read where they stand.
  std::vector<std::uint32_t> shortCodes_;
  std::array<std::uint32_t, codeBytes> bitCodes_;
  std::unordered_map<std::string, std::uint32_t> longCodes_;
  std::vector<std::uint32_t> widthOfCode_;
  std::vector<std::uint8_t> realCode_;
  std::uint32_t codeCount_ = 0;
  std::optional<std::uint64_t> lastTime_;
  std::string value_;
};

// The bit that a value character reads as: '1' for 1, '0' for 0, x and z. Of the four, only 1
// has its low bit set, so no branch is taken on the values.
inline char bitOf(char value) {
  return static_cast<char>('0' | (value & 1));
}

// Whether the value character is x or z: the two at 64 and above.
inline unsigned isUnknownBit(char value) {
  return static_cast<unsigned char>(value) >> 6;
}

// Parses a time such as "10", "10ns" or "2.5us" against the time scale: the count of the dump's
// time units it is. Without a unit it is that count already. Throws std::invalid_argument with
// the reason.
std::uint64_t timeInUnits(std::string_view text, const std::optional<TvcdTimescale>& timescale);
