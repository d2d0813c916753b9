#include "lexemeListU.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

Texts textsOf(const TlexemeList& list) {
  Texts texts;
  for (TlexemeCursor at = lexemeCursor(list); !at.atEnd(); at = nextLexeme(at))
    texts.emplace_back(lexemeText(at));
  return texts;
}

// The lexemes of a line in line order, as the definition reader gets them.
Texts lexemesOf(std::string_view line) {
  TlexemeList list;
  splitLexemes(list, line);
  reverseLexemes(list);
  return textsOf(list);
}

// The same, as the cursor that cuts the line while it moves gives them.
Texts cutLexemesOf(std::string_view line, bool readablePast = false) {
  Texts texts;
  for (TlineCursor at(line, readablePast); !at.atEnd(); at = nextLexeme(at))
    texts.emplace_back(lexemeText(at));
  return texts;
}

// The same for the line at the start of a text, whose bytes after it would join its last lexeme:
// a cursor that reads past the line takes none of them.
Texts cutInTextLexemesOf(const std::string& line) {
  const std::string text = line + std::string(TlineCursor::readAhead, 'A');
  return cutLexemesOf(std::string_view(text).substr(0, line.size()), true);
}

// The same for a short line at the start of a text, as a batch's cursor for short lines cuts it.
Texts shortCutLexemesOf(const std::string& line) {
  const std::string text = line + std::string(TlineCursor::readAhead, 'A');
  Texts texts;
  for (TshortLineCursor at(std::string_view(text).substr(0, line.size())); !at.atEnd();
       skipLexeme(at))
    texts.emplace_back(lexemeText(at));
  return texts;
}

struct SplitCase {
  std::string line;
  Texts lexemes;
};

TEST(SplitLexemes, CutsAtSpacesAndEquals) {
  const SplitCase cases[] = {
      {"X=A AND B", {"X", "=", "A", "AND", "B"}},
      {"Y=NOT( A ) OR ( B AND C )", {"Y", "=", "NOT(", "A", ")", "OR", "(", "B", "AND", "C", ")"}},
      {"X = A", {"X", "", "=", "", "A"}},
      {"A  B", {"A", "", "B"}},
      {" A", {"", "A"}},
      {"A ", {"A"}},
      {"A  ", {"A", ""}},
      {"A=", {"A", "="}},
      {"", {}},
      {"=", {"", "="}},
      {"A==B", {"A", "=", "", "=", "B"}},
      {"NOT(A)", {"NOT(A)"}},
      {"NOT (", {"NOT", "("}},
      {"A\tB", {"A\tB"}},
      {"X=(A\r\n)", {"X", "=", "(A\r\n)"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(lexemesOf(c.line), c.lexemes) << '\'' << c.line << '\'';
    EXPECT_EQ(cutLexemesOf(c.line), c.lexemes) << '\'' << c.line << '\'';
    EXPECT_EQ(cutInTextLexemesOf(c.line), c.lexemes) << '\'' << c.line << '\'';
    EXPECT_EQ(shortCutLexemesOf(c.line), c.lexemes) << '\'' << c.line << '\'';
    EXPECT_GE(lexemeBound(c.line), c.lexemes.size()) << '\'' << c.line << '\'';
  }
}

// Lexemes of every length, so that separators fall at each place of the blocks the cursor passes
// long lexemes over, and at the line's end: the cursor cuts them as the list lexer does.
TEST(SplitLexemes, TheCursorCutsLexemesOfAnyLengthAsTheListDoes) {
  std::mt19937_64 random(9);
  for (int i = 0; i < 2000; ++i) {
    std::string line;
    while (line.size() < 300) {
      line.append(random() % 3 ? random() % 40 : random() % 200, "AB(\x00\xff"[random() % 5]);
      line += " ="[random() % 2];
    }
    if (random() % 2) line.pop_back();
    ASSERT_EQ(cutLexemesOf(line), lexemesOf(line)) << i;
    ASSERT_EQ(cutInTextLexemesOf(line), lexemesOf(line)) << i;
    ASSERT_GE(lexemeBound(line), lexemesOf(line).size()) << i;
  }
}

// Short lines of every length, with separators anywhere up to the line's end and around it.
TEST(SplitLexemes, TheShortLineCursorCutsAsTheListDoes) {
  std::mt19937_64 random(10);
  for (int i = 0; i < 4000; ++i) {
    std::string line;
    const std::size_t size = static_cast<std::size_t>(i) % TshortLineCursor::below;
    while (line.size() < size) line += "AB= ="[random() % 5];
    ASSERT_EQ(shortCutLexemesOf(line), lexemesOf(line)) << '\'' << line << '\'';
  }
}

TEST(SplitLexemes, PushesOntoTheFrontOfAnExistingList) {
  TlexemeList list;
  pushLexeme(list, "old");
  splitLexemes(list, "X=A");
  EXPECT_EQ(textsOf(list), (Texts{"A", "=", "X", "old"}));
}

TEST(ReverseLexemes, ReversesAnyLength) {
  TlexemeList list;
  reverseLexemes(list);
  EXPECT_EQ(textsOf(list), Texts{});
  pushLexeme(list, "A");
  reverseLexemes(list);
  EXPECT_EQ(textsOf(list), Texts{"A"});
  pushLexeme(list, "B");
  pushLexeme(list, "C");
  reverseLexemes(list);
  EXPECT_EQ(textsOf(list), (Texts{"A", "B", "C"}));
}

TEST(FreeLexemes, EmptiesTheList) {
  TlexemeList list;
  splitLexemes(list, "X=A OR B");
  freeLexemes(list);
  EXPECT_TRUE(lexemeCursor(list).atEnd());
}

}  // namespace
