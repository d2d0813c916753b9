#include "lexemeListU.h"

#include <algorithm>

void pushLexeme(TlexemeList& list, std::string_view text) {
  list.push_front(Tlexeme{text});
}

void splitLexemes(TlexemeList& list, std::string_view line) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != ' ' && line[i] != '=') continue;
    pushLexeme(list, line.substr(start, i - start));
    start = i + 1;
    if (line[i] == '=') pushLexeme(list, line.substr(i, 1));
  }
  if (start < line.size()) pushLexeme(list, line.substr(start));
}

void reverseLexemes(TlexemeList& list) {
  std::reverse(list.begin(), list.end());
}

void freeLexemes(TlexemeList& list) {
  TlexemeList().swap(list);
}

namespace {

constexpr bool isSeparator(char c) {
  return c == ' ' || c == '=';
}

// The first separator at or after `from`, or the line's end. Most lexemes are a few bytes, looked
// at a byte at a time; past those, a long lexeme is passed over a block at a time, each block
// tested whole with no branch per byte, which the compiler turns into vector compares.
std::size_t separatorAt(std::string_view line, std::size_t from) {
  constexpr std::size_t shortLexeme = 16, block = 32;
  std::size_t i = from;
  for (const std::size_t quick = std::min(line.size(), from + shortLexeme); i < quick; ++i)
    if (isSeparator(line[i])) return i;
  for (; i + block <= line.size(); i += block) {
    unsigned char any = 0;
    for (std::size_t k = 0; k < block; ++k)
      any |= static_cast<unsigned char>((line[i + k] == ' ') | (line[i + k] == '='));
    if (any) break;
  }
  while (i < line.size() && !isSeparator(line[i])) ++i;
  return i;
}

}  // namespace

void TlineCursor::advance() {
  if (equalsNext_) {
    text_ = line_.substr(start_ - 1, 1);
    equalsNext_ = false;
    return;
  }
  if (start_ >= line_.size()) {  // a separator at the very end closes no empty lexeme
    atEnd_ = true;
    text_ = {};
    return;
  }
  const std::size_t i = separatorAt(line_, start_);
  text_ = line_.substr(start_, i - start_);
  equalsNext_ = i < line_.size() && line_[i] == '=';
  start_ = i + 1;
}

std::size_t lexemeBound(std::string_view line) {
  // One pass over the line rather than one a separator: a long line is read from memory once.
  std::size_t bound = 1;
  for (char c : line) bound += static_cast<std::size_t>(c == ' ') + 2 * std::size_t{c == '='};
  return bound;
}
