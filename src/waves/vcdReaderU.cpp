/*
 * Turns the bytes of a value change dump, pulled from the caller's read function into one buffer,
 * into a header of variables and then into one change for each call. readHeader has to run before
 * next, since the declarations fill the tables of numbers, widths and kinds by which next looks up
 * identifier codes. Both walk the dump word by word, and a view of a word or value holds only
 * until more is read. What they refuse ends in a TvcdError that carries the line reached.
 * timeInUnits stands beside the reader and turns a time written with a unit into a count of the
 * dump's own units.
 */
#include "vcdReaderU.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// The starting size of the buffer; nextWord enlarges it only when a single word fills it.
constexpr std::size_t bufferBytes = 1 << 20;
// A value of the widest variable, with its letter and some slack: no word of a dump is longer.
constexpr std::size_t longestWord = maxVcdWidth + 64;

// The bytes that separate words, looked up rather than compared: most bytes of a dump are
// looked at once here.
constexpr auto spaceBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned char byte : {' ', '\n', '\t', '\r', '\v', '\f'}) table[byte] = true;
  return table;
}();

// What a value character needs: nothing (0, 1, x, z), lower-casing (X, Z), or refusing.
constexpr unsigned upperValue = 1, badValue = 2;
// The classes are separate bits, so those of a whole value can be or-ed together: the result is 0
// exactly when no character needs a second look.
constexpr auto valueClass = [] {
  std::array<unsigned char, 256> table{};
  // Every byte starts out refused, and only the six characters set below are let through.
  table.fill(badValue);
  for (unsigned char byte : {'0', '1', 'x', 'z'}) table[byte] = 0;
  for (unsigned char byte : {'X', 'Z'}) table[byte] = upperValue;
  return table;
}();

// The cast keeps bytes from 128 up from becoming negative indexes where char is signed.
inline bool isSpace(char byte) {
  return spaceBytes[static_cast<unsigned char>(byte)];
}

// A word as an error message shows it: at most 40 bytes, odd ones as "?".
std::string shown(std::string_view word) {
  std::string text(word.substr(0, 40));
  for (char& byte : text)
    if (byte < '!' || byte > '~') byte = '?';
  if (word.size() > 40) text += "...";
  return text;
}

std::string quoted(std::string_view word) {
  std::string text(1, '\'');
  text += shown(word);
  text += '\'';
  return text;
}

// The whole text has to be digits: "", "12a", "-1" and a number past 64 bits all give nullopt.
std::optional<std::uint64_t> parseNumber(std::string_view digits) {
  std::uint64_t value = 0;
  if (digits.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Like parseNumber but signed, since a range may run below zero, as in a[3:-4].
std::optional<std::int64_t> parseIndex(std::string_view digits) {
  std::int64_t value = 0;
  if (digits.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The unit as a power of ten of a second, matched in lower case only.
std::optional<int> unitExponent(std::string_view unit) {
  static constexpr std::pair<std::string_view, int> units[] = {
      {"s", 0}, {"ms", -3}, {"us", -6}, {"ns", -9}, {"ps", -12}, {"fs", -15}};
  for (const auto& [name, exponent] : units)
    if (unit == name) return exponent;
  return std::nullopt;
}

// "1ns", "10 ps" and the like, the words of a $timescale section run together.
std::optional<TvcdTimescale> parseTimescale(std::string_view text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // With no leading digit the number part is empty and parseNumber refuses it. "10ps" splits into
  // 10 and "ps", giving {10, -12}.
  std::optional<std::uint64_t> number = parseNumber(text.substr(0, digits));
  std::optional<int> exponent = unitExponent(text.substr(digits));
  if (!number || !exponent || (*number != 1 && *number != 10 && *number != 100))
    return std::nullopt;
  return TvcdTimescale{static_cast<std::uint32_t>(*number), *exponent};
}

}  // namespace

// shortCodes_ holds the one-byte codes first and then a slot for every pair of code bytes;
// codeNumber computes its slots by this layout.
TvcdReader::TvcdReader(Tsource read)
    : read_(std::move(read)),
      buffer_(bufferBytes),
      shortCodes_(codeBytes + codeBytes * codeBytes, noCode) {
  bitCodes_.fill(noCode);
}

// Does not return, so code after a failed check may rely on the check. line_ grows only as
// newlines before a word are skipped, so an error names the line of the word read last, not the
// one after it.
void TvcdReader::fail(const std::string& message) const {
  throw TvcdError{line_, message};
}

// Gives false only when the input ends before another word starts; a last word with no space after
// it still counts. The view points into the buffer, so the next call may overwrite it.
bool TvcdReader::nextWord(std::string_view& word) {
  for (;;) {  // the spaces before the word
    while (pos_ < end_ && isSpace(buffer_[pos_])) line_ += buffer_[pos_++] == '\n';
    if (pos_ < end_) break;
    if (physicalEnd_) return false;
    // Every byte held has been skipped by now, so the buffer can be filled again from its start.
    pos_ = end_ = 0;
    end_ = read_(buffer_.data(), buffer_.size());
    // A read of 0 bytes means the end of the input, and it is remembered so that the source is not
    // asked again.
    physicalEnd_ = end_ == 0;
  }
  std::size_t start = pos_;
  for (;;) {
    while (pos_ < end_ && !isSpace(buffer_[pos_])) ++pos_;
    // A word is complete only when a space follows it or the input has ended. Otherwise "#12"
    // could be the first half of "#1234".
    if (pos_ < end_ || physicalEnd_) break;
    // The word runs to the end of what is read: move it to the front and read on.
    std::size_t have = pos_ - start;
    if (have >= longestWord) fail("a word of more than " + std::to_string(longestWord) + " bytes");
    if (start > 0) std::memmove(buffer_.data(), buffer_.data() + start, have);
    // Since have is below longestWord here, the new size is above have. The read below thus has
    // room for at least one byte, and its 0 can only mean the end.
    if (have == buffer_.size()) buffer_.resize(std::min(buffer_.size() * 2, longestWord + 1));
    start = 0;
    pos_ = end_ = have;
    std::size_t n = read_(buffer_.data() + end_, buffer_.size() - end_);
    end_ += n;
    physicalEnd_ = n == 0;
  }
  word = std::string_view(buffer_.data() + start, pos_ - start);
  return true;
}

std::string_view TvcdReader::wordOrFail(std::string_view what) {
  std::string_view word;
  if (!nextWord(word)) fail("the dump ends inside " + std::string(what));
  return word;
}

// The keyword is copied: reading on may move the bytes it was read from.
void TvcdReader::skipSection(std::string_view keyword) {
  const std::string section(keyword);
  while (wordOrFail(section) != "$end") {
  }
}

// The words are joined without spaces, so "1 ns" and "1ns" both come out as "1ns".
std::string TvcdReader::sectionText(std::string_view keyword) {
  const std::string section(keyword);
  std::string text;
  for (std::string_view word; (word = wordOrFail(section)) != "$end";) text += word;
  return text;
}

// Codes are numbered from 0 in the order they are first declared, and declaring one again gives
// its old number. Without declare, an unknown code gives noCode and changes nothing. The code must
// not be empty, as its first byte is looked at.
std::uint32_t TvcdReader::codeNumber(std::string_view code, bool declare) {
  auto index = [](char byte) { return static_cast<std::size_t>(byte - '!'); };
  if (code.size() == 1 && code[0] >= '!' && code[0] <= '~' && !declare)
    return shortCodes_[index(code[0])];  // the common case, before the general one
  bool printable =
      std::all_of(code.begin(), code.end(), [](char b) { return b >= '!' && b <= '~'; });
  if (printable && code.size() <= 2) {
    // One-byte codes take slots 0 to codeBytes - 1 and pairs follow: "!!" lands at codeBytes, and
    // a pair starting with the next byte begins codeBytes further on.
    std::size_t slot =
        code.size() == 1 ? index(code[0]) : codeBytes + index(code[0]) * codeBytes + index(code[1]);
    std::uint32_t& number = shortCodes_[slot];
    if (number == noCode && declare) number = codeCount_++;
    return number;
  }
  // Codes of three bytes or more, or with a byte outside '!' to '~', are kept in the map; they
  // share one count with the short ones.
  auto found = longCodes_.find(std::string(code));
  if (found != longCodes_.end()) return found->second;
  if (!declare) return noCode;
  longCodes_.emplace(code, codeCount_);
  return codeCount_++;
}

// $var TYPE WIDTH CODE REFERENCE [RANGE] $end, the range also inside the reference: a[7:0], a[3].
void TvcdReader::declare(TvcdHeader& header, const std::vector<std::string>& scopes) {
  // The words are copied because each view is lost once the next word is read.
  std::vector<std::string> words;
  for (std::string_view word; (word = wordOrFail("$var")) != "$end";) words.emplace_back(word);
  if (words.size() < 4) fail("a $var with " + std::to_string(words.size()) + " words, not 4 or 5");
  TvcdVariable variable;
  variable.type = words[0];
  variable.real = variable.type == "real" || variable.type == "realtime";
  std::optional<std::uint64_t> width = parseNumber(words[1]);
  if (!width || *width == 0)
    fail("$var " + shown(words[3]) + " has width '" + shown(words[1]) + "'");
  if (*width > maxVcdWidth)
    fail("$var " + shown(words[3]) + " is " + words[1] + " bits wide; at most " +
         std::to_string(maxVcdWidth) + " are read");
  variable.width = static_cast<std::uint32_t>(*width);
  // A range written apart is joined on, so "a [7:0]" is handled just like "a[7:0]".
  std::string reference = words[3];
  for (std::size_t i = 4; i < words.size(); ++i) reference += words[i];
  std::string_view range;
  if (std::size_t open = reference.find('[');
      open != std::string::npos && reference.back() == ']') {
    range = std::string_view(reference).substr(open + 1, reference.size() - open - 2);
    variable.name = reference.substr(0, open);
  } else {
    variable.name = reference;
  }
  if (variable.name.empty()) fail("a $var without a name");
  // Without a range the bits count down to 0, so a width of 8 gives 7 to 0. A real variable keeps
  // these values even if a range is written.
  variable.left = variable.width - 1;
  variable.right = 0;
  if (!range.empty() && !variable.real) {
    std::size_t colon = range.find(':');
    std::optional<std::int64_t> left = parseIndex(range.substr(0, colon));
    std::optional<std::int64_t> right =
        colon == std::string_view::npos ? left : parseIndex(range.substr(colon + 1));
    if (!left || !right) fail("$var " + shown(reference) + " has an index range it cannot read");
    // The distance is taken from the larger index, so both directions are accepted: [7:0] and
    // [0:7] each span 7 and need a width of 8, while [3] spans 0 and needs 1.
    std::uint64_t span =
        static_cast<std::uint64_t>(*left >= *right ? *left - *right : *right - *left);
    if (span + 1 != variable.width)
      fail("$var " + shown(reference) + " is " + words[1] + " bits wide, not as its range says");
    variable.ranged = true;
    variable.left = *left;
    variable.right = *right;
  }
  for (std::size_t i = 0; i < scopes.size(); ++i)
    variable.scope.append(i ? "." : "").append(scopes[i]);
  variable.code = codeNumber(words[2], true);
  // widthOfCode_ and realCode_ gain one entry for each new number, so a number equal to their size
  // has just been handed out. Both must be pushed together to keep this true.
  if (variable.code == widthOfCode_.size()) {
    widthOfCode_.push_back(variable.width);
    realCode_.push_back(variable.real);
    // Only one-byte codes of variables that are not real go in here, which lets the quick paths in
    // next skip the check of the kind.
    if (words[2].size() == 1 && words[2][0] >= '!' && words[2][0] <= '~' && !variable.real)
      bitCodes_[static_cast<std::size_t>(words[2][0] - '!')] = variable.code;
  } else if (widthOfCode_[variable.code] != variable.width ||
             realCode_[variable.code] != variable.real) {
    // Variables may share a code, but values are checked by code alone, so one width and one kind
    // must fit them all.
    fail("$var " + shown(reference) + " shares code '" + shown(words[2]) +
         "' with a variable of another width or type");
  }
  header.variables.push_back(std::move(variable));
}

TvcdHeader TvcdReader::readHeader() {
  TvcdHeader header;
  std::vector<std::string> scopes;
  for (;;) {
    std::string_view word;
    if (!nextWord(word)) fail("the dump ends before $enddefinitions");
    if (word == "$enddefinitions") {
      // Reading through the closing $end leaves the position at the first value, where next takes
      // over.
      skipSection(word);
      break;
    }
    if (word == "$scope") {
      std::vector<std::string> words;
      for (std::string_view part; (part = wordOrFail("$scope")) != "$end";)
        words.emplace_back(part);
      if (words.size() != 2) fail("a $scope that is not 'TYPE NAME'");
      // Only the name is kept; the stack of open scopes gives each variable its dotted path.
      scopes.push_back(words[1]);
    } else if (word == "$upscope") {
      if (scopes.empty()) fail("$upscope outside every scope");
      scopes.pop_back();
      skipSection(word);
    } else if (word == "$var") {
      declare(header, scopes);
    } else if (word == "$timescale") {
      std::string text = sectionText(word);
      header.timescale = parseTimescale(text);
      if (!header.timescale) fail("$timescale '" + shown(text) + "' is not 1, 10 or 100 s to fs");
    } else if (word.starts_with('$')) {
      skipSection(word);  // $date, $version, $comment and the like say nothing about values
    } else {
      fail(quoted(word) + " where a declaration should stand");
    }
  }
  header.codeCount = codeCount_;
  return header;
}

// Gives false at the end of the dump. change.bits points into the buffer or value_, so it holds
// only until the next call, and it may be shorter than the variable.
bool TvcdReader::next(TvcdChange& change) {
  for (;;) {
    // Most of a dump is scalar values of one-byte codes, "1!": read where they stand when the
    // buffer holds them whole, and through the general path below otherwise.
    const char* bytes = buffer_.data();
    std::size_t pos = pos_;
    while (pos < end_ && isSpace(bytes[pos])) line_ += bytes[pos++] == '\n';
    // Stored before either quick path is tried, so that nextWord goes on from here and no newline
    // is counted twice.
    pos_ = pos;
    if (end_ - pos >= 3 && isSpace(bytes[pos + 2])) {
      // '0' and '1' differ in the low bit only: one compare, no branch on the value itself.
      const char value = bytes[pos];
      // A byte below '!' wraps round to a large number, a space to 255, so one comparison rejects
      // bytes on both sides of the range.
      const auto code = static_cast<unsigned char>(bytes[pos + 1] - '!');
      if ((value | 1) == '1' && code < codeBytes && bitCodes_[code] != noCode) {
        change.kind = TvcdChange::Tkind::value;
        change.code = bitCodes_[code];
        change.bits = std::string_view(bytes + pos, 1);
        // The space after the code is left unread, so that a newline there is counted by the next
        // call.
        pos_ = pos + 2;
        return true;
      }
    }
    // And vectors "b0101 !" of plain bits, the way testbenches dump buses.
    if (pos < end_ && bytes[pos] == 'b') {
      std::size_t at = pos + 1;
      unsigned odd = 0;
      for (; at < end_ && !isSpace(bytes[at]); ++at)
        odd |= valueClass[static_cast<unsigned char>(bytes[at])];
      // Only blanks are passed over below. A newline before the code leaves the value to the
      // general path, which counts lines.
      const std::size_t bitsEnd = at;
      while (at < end_ && bytes[at] == ' ') ++at;
      // When the buffer ends here, the byte at pos is read instead to stay within bounds; the test
      // of at + 1 below then turns the value down.
      const auto code = static_cast<unsigned char>(bytes[at < end_ ? at : pos] - '!');
      // If one condition fails, nothing has been consumed, and the general path reads the same
      // bytes again and reports what is wrong. For "b0101 !" at pos 0, bitsEnd is 5 and at is 6,
      // which gives 4 bits.
      if (odd == 0 && bitsEnd > pos + 1 && at > bitsEnd && at + 1 < end_ &&
          isSpace(bytes[at + 1]) && code < codeBytes && bitCodes_[code] != noCode &&
          bitsEnd - pos - 1 <= widthOfCode_[bitCodes_[code]]) {
        change.kind = TvcdChange::Tkind::value;
        change.code = bitCodes_[code];
        change.bits = std::string_view(bytes + pos + 1, bitsEnd - pos - 1);
        pos_ = at + 1;
        return true;
      }
    }
    std::string_view word;
    if (!nextWord(word)) return false;
    const char first = word[0];
    if (first == '#') {
      std::optional<std::uint64_t> time = parseNumber(word.substr(1));
      if (!time) fail("time stamp '" + shown(word) + "' is not a whole number");
      // The same time may be stamped again; only a step backwards is refused.
      if (lastTime_ && *time < *lastTime_)
        fail("time stamp " + std::string(word) + " comes after #" + std::to_string(*lastTime_));
      lastTime_ = *time;
      change.kind = TvcdChange::Tkind::time;
      change.time = *time;
      return true;
    }
    if (first == '$') {
      // The value sections hold ordinary values; their closing $end stands alone.
      if (word == "$comment")
        skipSection(word);
      else if (word != "$dumpvars" && word != "$dumpall" && word != "$dumpon" &&
               word != "$dumpoff" && word != "$end")
        fail(quoted(word) + " among the values");
      continue;
    }
    std::string_view code;
    std::string_view bits;
    bool real = false;
    if (first == 'b' || first == 'B' || first == 'r' || first == 'R') {
      real = first == 'r' || first == 'R';
      // The digits are copied first because reading the code may move or overwrite the buffer.
      value_.assign(word.substr(1));
      code = wordOrFail("a value");
      bits = value_;
      word = {};  // gone with the bytes it was read from
    } else {
      code = word.substr(1);
      // Value and code stand in one word, and nothing more is read before returning, so views into
      // the buffer are enough.
      bits = word.substr(0, 1);
      if (code.empty()) fail("value '" + shown(word) + "' has no identifier code");
    }
    std::uint32_t number = codeNumber(code, false);
    if (number == noCode) fail("unknown identifier code '" + shown(code) + "'");
    if (real != realCode_[number])
      fail(std::string(real ? "a real value" : "a bit value") + " for code '" + shown(code) +
           "', declared " + (real ? "with bits" : "real"));
    change.code = number;
    if (real) {
      // The number itself is not parsed or passed on; the caller learns only that this code
      // changed.
      change.kind = TvcdChange::Tkind::real;
      change.bits = {};
      return true;
    }
    if (bits.empty()) fail("an empty value for code '" + shown(code) + "'");
    if (bits.size() > widthOfCode_[number])
      fail("a value of " + std::to_string(bits.size()) + " bits for code '" + shown(code) +
           "' of " + std::to_string(widthOfCode_[number]));
    // Values are kept lower-cased, so that readers look for four characters only. One pass
    // without branches finds whether anything needs a second look.
    unsigned odd = 0;
    for (char c : bits) odd |= valueClass[static_cast<unsigned char>(c)];
    if (odd != 0) {
      // A scalar still lies in the buffer and is copied so it can be changed; a vector is in
      // value_ already. Either way value_ then holds exactly the bits, which the loop below relies
      // on.
      if (bits.data() != value_.data()) {
        value_.assign(bits);
        bits = value_;
      }
      for (char& c : value_) {
        if (valueClass[static_cast<unsigned char>(c)] == badValue)
          fail("value " + quoted(word.empty() ? std::string(1, 'b').append(bits) : word) +
               " holds " + quoted(std::string_view(&c, 1)));
        if (c == 'X' || c == 'Z') c = static_cast<char>(c + ('a' - 'A'));
      }
    }
    change.kind = TvcdChange::Tkind::value;
    change.bits = bits;
    return true;
  }
}

// A plain number is taken as already in the dump's units and needs no timescale. With a unit, both
// times are compared in femtoseconds: "10ns" is 10000000, and in a dump of 100ps units, 100000
// each, it becomes 100.
std::uint64_t timeInUnits(std::string_view text, const std::optional<TvcdTimescale>& timescale) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  std::optional<std::uint64_t> number = parseNumber(text.substr(0, digits));
  if (!number) throw std::invalid_argument(quoted(text) + " is not a whole number of time");
  std::string_view unit = text.substr(digits);
  if (unit.empty()) return *number;
  std::optional<int> exponent = unitExponent(unit);
  if (!exponent) throw std::invalid_argument(quoted(unit) + " is not one of s, ms, us, ns, ps, fs");
  if (!timescale)
    throw std::invalid_argument("the dump has no $timescale, so '" + shown(text) +
                                "' cannot be told in its units; give a plain number");
  // Both in femtoseconds; a time no dump unit divides is refused, not rounded.
  auto femto = [](std::uint64_t value, int exp) -> std::optional<std::uint64_t> {
    for (int e = exp; e > -15; --e) {
      // Tested before multiplying, since an unsigned overflow would wrap silently to a wrong time.
      if (value > UINT64_MAX / 10) return std::nullopt;
      value *= 10;
    }
    return value;
  };
  std::optional<std::uint64_t> time = femto(*number, *exponent);
  // The largest unit parseTimescale accepts, 100 s, is 10 to the 17th femtoseconds and fits 64
  // bits, so this result is present for a timescale read from a header.
  std::uint64_t unitTime = *femto(timescale->number, timescale->exponent);
  if (!time) throw std::invalid_argument(quoted(text) + " is too long a time");
  // With units of 10ps, "30ps" gives 3, while "15ps" leaves 5000 femtoseconds over and is refused.
  if (*time % unitTime != 0)
    throw std::invalid_argument(quoted(text) + " is no whole number of the dump's units");
  return *time / unitTime;
}
