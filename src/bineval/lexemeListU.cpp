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
  std::size_t i = start_;
  while (i < line_.size() && line_[i] != ' ' && line_[i] != '=') ++i;
  text_ = line_.substr(start_, i - start_);
  equalsNext_ = i < line_.size() && line_[i] == '=';
  start_ = i + 1;
}

std::size_t lexemeBound(std::string_view line) {
  return 1 + static_cast<std::size_t>(std::count(line.begin(), line.end(), ' ')) +
         2 * static_cast<std::size_t>(std::count(line.begin(), line.end(), '='));
}
