// lexemeListU: the lexemes of one definition line, cut at spaces and "=", and the cursors that the
// parser walks them with: over a list, or cutting the line as it goes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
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
// The same in place.
inline void skipLexeme(TlexemeCursor& cursor) {
  ++cursor.at;
}

// Bit k set where p[k] is a space or "=", for the 64 bytes at p.
std::uint64_t separatorMask(const char* p);

// The lexemes of a line in the order splitLexemes gives them, cut one at a time as the cursor
// moves, so that a line of any length costs no memory for its lexemes.
class TlineCursor {
 public:
  // The bytes after a line that a cursor told so may read: its last window is then read where it
  // stands instead of copied out, padded.
  static constexpr std::size_t readAhead = 64;
  // `readablePast`: the readAhead bytes after the line belong to the text it was cut from.
  explicit TlineCursor(std::string_view line, bool readablePast = false)
      : line_(line), readablePast_(readablePast) {
    advance();
  }
  bool atEnd() const { return atEnd_; }
  std::string_view text() const { return text_; }
  // Here, with the window's loading apart, so that finding the next separator in the window
  // costs no call and no stack guard for the window's copy.
  void advance() {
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
    const std::size_t i = separatorFrom(start_);
    text_ = line_.substr(start_, i - start_);
    equalsNext_ = i < line_.size() && line_[i] == '=';
    start_ = i + 1;
  }

 private:
  static constexpr std::size_t windowBytes = readAhead;
  std::size_t separatorFrom(std::size_t from) {
    for (;;) {
      if (from < window_ || from - window_ >= windowBytes) loadWindow(from);
      const std::uint64_t ahead = separators_ >> (from - window_);
      if (ahead != 0) return from + static_cast<std::size_t>(std::countr_zero(ahead));
      from = window_ + windowBytes;
    }
  }
  // Makes the window the 64 bytes from `from`'s, the line's end and past it marked separators.
  void loadWindow(std::size_t from);

  std::string_view line_, text_;
  std::size_t start_ = 0;    // where the next lexeme after an "=" or a space starts
  bool equalsNext_ = false;  // the separator in front of start_ is "=", the next lexeme
  bool atEnd_ = false;
  bool readablePast_;
  // The separators of the line's 64 bytes from window_ as bits, the line's end and past it set;
  // none is looked at until the first lexeme is cut.
  std::size_t window_ = SIZE_MAX;
  std::uint64_t separators_ = 0;
};

inline std::string_view lexemeText(const TlineCursor& cursor) {
  return cursor.text();
}

// The same lexemes for a line shorter than `below` bytes whose `below` bytes from its start may
// be read, as in a batch of lines: every separator of the line is one mask, so that cutting a
// lexeme is taking the mask's lowest bit, with no window to check or load.
class TshortLineCursor {
 public:
  static constexpr std::size_t below = TlineCursor::readAhead;
  explicit TshortLineCursor(std::string_view line)
      : line_(line.data()),
        size_(line.size()),
        separators_(separatorMask(line.data()) | ~std::uint64_t{0} << line.size()) {
    advance();
  }
  bool atEnd() const { return atEnd_; }
  std::string_view text() const { return text_; }
  void advance() {
    if (equalsNext_) {
      text_ = {line_ + start_ - 1, 1};
      equalsNext_ = false;
      return;
    }
    if (start_ >= size_) {  // a separator at the very end closes no empty lexeme
      atEnd_ = true;
      text_ = {};
      return;
    }
    const auto i = static_cast<std::size_t>(std::countr_zero(separators_));
    separators_ &= separators_ - 1;
    text_ = {line_ + start_, i - start_};
    equalsNext_ = i < size_ && line_[i] == '=';
    start_ = i + 1;
  }

 private:
  const char* line_;
  std::size_t size_;
  std::uint64_t separators_;  // those not passed yet, the line's end and past it set
  std::string_view text_;
  std::size_t start_ = 0;  // as in TlineCursor
  bool equalsNext_ = false;
  bool atEnd_ = false;
};

inline std::string_view lexemeText(const TshortLineCursor& cursor) {
  return cursor.text();
}
inline void skipLexeme(TshortLineCursor& cursor) {
  cursor.advance();
}

inline TlineCursor nextLexeme(TlineCursor cursor) {
  cursor.advance();
  return cursor;
}
// In place: the parser's way, as a copy of the cursor each lexeme costs stores that later loads
// of other widths cannot forward.
inline void skipLexeme(TlineCursor& cursor) {
  cursor.advance();
}

// At least as many as the lexemes of `line`: one more than its separators, an "=" counted twice.
std::size_t lexemeBound(std::string_view line);
