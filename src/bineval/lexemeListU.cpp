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
