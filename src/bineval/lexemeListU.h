// lexemeListU: the lexemes of one definition line, cut at spaces and "=", and the cursor that the
// parser walks them with.
#pragma once

#include <cstddef>
#include <deque>
#include <string_view>

// One lexeme. Its text is a view into the line it was cut from, which outlives the list.
struct Tlexeme {
  std::string_view text;
};

// A lexeme list grows at its front; after reverseLexemes it holds a line's lexemes in line order.
using TlexemeList = std::deque<Tlexeme>;

void pushLexeme(TlexemeList& list, std::string_view text);

// Pushes the lexemes of `line` in line order, so that the list holds them last lexeme first. Space
// and "=" separate lexemes; each separator closes the (possibly empty) lexeme in front of it, and
// "=" is a lexeme of its own.
void splitLexemes(TlexemeList& list, std::string_view line);

void reverseLexemes(TlexemeList& list);

void freeLexemes(TlexemeList& list);

// A position in a lexeme list: the lexeme it rests on, or none at the list's end.
struct TlexemeCursor {
  TlexemeList::const_iterator at, end;
  bool atEnd() const { return at == end; }
};

inline TlexemeCursor lexemeCursor(const TlexemeList& list) {
  return {list.begin(), list.end()};
}

// The text of the lexeme at the cursor; the cursor must not be at the end.
inline std::string_view lexemeText(const TlexemeCursor& cursor) {
  return cursor.at->text;
}

// The cursor moved on by one lexeme; the cursor must not be at the end.
inline TlexemeCursor nextLexeme(TlexemeCursor cursor) {
  ++cursor.at;
  return cursor;
}
