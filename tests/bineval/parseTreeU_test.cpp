#include "parseTreeU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testFiles.h"
#include "threadPoolU.h"

namespace {

// A tree in a compact prefix form: def(..,..), or(..,..), and(..,..), not(..); a leaf by its
// name, the empty name as ''. Walks with its own stack, like the code under test.
std::string render(const Ttree& tree, TnodeId root) {
  struct Step {
    TnodeId node;
    const char* text;  // written as is when set
  };
  static const char* const opening[] = {"def(", "or(", "and(", "not("};
  std::string out;
  std::vector<Step> todo = {{root, nullptr}};
  while (!todo.empty()) {
    Step step = todo.back();
    todo.pop_back();
    if (step.text) {
      out += step.text;
      continue;
    }
    const TtreeNode& node = tree[step.node];
    if (node.isLeaf) {
      out += leafName(node).empty() ? "''" : std::string(leafName(node));
      continue;
    }
    out += opening[node.op];
    todo.push_back({noNode, ")"});
    if (node.op != opNot) todo.push_back({node.right, nullptr});
    if (node.op != opNot) todo.push_back({noNode, ","});
    todo.push_back({node.left, nullptr});
  }
  return out;
}

using ParseFn = std::optional<TnodeId> (*)(TlexemeCursor&, Ttree&);

struct Parsed {
  Ttree tree;
  std::optional<TnodeId> root;
  std::vector<std::string_view> rest;  // the lexemes the parse left, views into `line`
};

// Parses `line` (which must outlive the result) with `parse`, as the definition reader would.
Parsed parseWith(ParseFn parse, std::string_view line) {
  TlexemeList lexemes;
  splitLexemes(lexemes, line);
  reverseLexemes(lexemes);
  TlexemeCursor cursor = lexemeCursor(lexemes);
  Parsed parsed;
  parsed.root = parse(cursor, parsed.tree);
  for (; !cursor.atEnd(); cursor = nextLexeme(cursor)) parsed.rest.push_back(lexemeText(cursor));
  return parsed;
}

// The parse result as text: the rendered tree or "none", then each lexeme left in brackets.
std::string parseText(ParseFn parse, std::string_view line) {
  Parsed parsed = parseWith(parse, line);
  std::string text = parsed.root ? render(parsed.tree, *parsed.root) : "none";
  for (std::string_view lexeme : parsed.rest) text.append(" [").append(lexeme).append("]");
  return text;
}

struct ParseCase {
  std::string line, result;
};

TEST(ParseDefinition, BuildsTheseTrees) {
  const ParseCase cases[] = {
      // precedence and associativity
      {"X=A OR B AND C", "def(X,or(A,and(B,C)))"},
      {"X=A AND B OR C AND D", "def(X,or(and(A,B),and(C,D)))"},
      {"X=A AND B AND C", "def(X,and(and(A,B),C))"},
      {"X=A OR B OR C", "def(X,or(or(A,B),C))"},
      {"Y=NOT( A ) OR ( B AND C )", "def(Y,or(not(A),and(B,C)))"},
      {"X=NOT( NOT( A OR B ) AND ( C ) )", "def(X,not(and(not(or(A,B)),C)))"},
      {"X=A AND ( B OR C ) AND D", "def(X,and(and(A,or(B,C)),D))"},
      {"A=B=C", "def(def(A,B),C)"},
      {"A AND B", "and(A,B)"},
      {"NOT( A )", "not(A)"},
      // names hold at most 5 bytes
      {"LONGNAME=A", "def(LONGN,A)"},
      {"ABCDE=ABCDEF OR ABCD", "def(ABCDE,or(ABCDE,ABCD))"},
      // a group's closing lexeme is whatever follows its expression
      {"X=( A OR B ) Z", "def(X,or(A,B)) [Z]"},
      {"X=( A B", "def(X,A)"},
      {"X=( A=B )", "def(X,A) [B] [)]"},
      {"X=( A OR B", "def(X,or(A,B))"},
      {"X=A OR NOT( B", "def(X,or(A,not(B)))"},
      // the parse stops at the first lexeme that fits nowhere
      {"X= A", "def(X,'') [A]"},
      {"X = A", "X [] [=] [] [A]"},
      {"X=A and B", "def(X,A) [and] [B]"},
      {"X=A Or B", "def(X,A) [Or] [B]"},
      {"X=A ) B", "def(X,A) [)] [B]"},
      {"X=A  AND B", "def(X,A) [] [AND] [B]"},
      // operators and openers are whole lexemes; anything else in a primary is a name
      {"X=NOT(A)", "def(X,NOT(A)"},
      {"X=NOT ( A )", "def(X,NOT) [(] [A] [)]"},
      {"X=) OR AND", "def(X,or(),AND))"},
      {"X=A OR=", "def(X,or(A,=))"},
      {"X==A", "def(def(X,''),A)"},
      // no lexeme where a primary is needed
      {"", "none"},
      {"X=", "none"},
      {"X=A OR", "none"},
      {"X=A AND", "none"},
      {"X=(", "none"},
      {"X=NOT(", "none"},
      {"X=( A OR", "none"},
  };
  for (const ParseCase& c : cases)
    EXPECT_EQ(parseText(parseDefinition, c.line), c.result) << c.line;
}

TEST(ParseLevels, StopAtTheOperatorOfAHigherLevel) {
  struct LevelCase {
    ParseFn parse;
    std::string line, result;
  };
  const LevelCase cases[] = {
      {parseOr, "A OR B=C", "or(A,B) [=] [C]"},
      {parseAnd, "A AND B OR C", "and(A,B) [OR] [C]"},
      {parsePrimary, "A AND B", "A [AND] [B]"},
      {parsePrimary, "( A OR B ) AND C", "or(A,B) [AND] [C]"},
      {parsePrimary, "NOT( A ) OR B", "not(A) [OR] [B]"},
      {parsePrimary, "", "none"},
  };
  for (const LevelCase& c : cases) EXPECT_EQ(parseText(c.parse, c.line), c.result) << c.line;
}

// A definition line as the reader takes it: its target name, or the reason it is dropped.
std::string lineOutcome(std::string_view line) {
  std::string_view reason;
  std::optional<Ttree> tree = parseDefinitionLine(line, reason);
  if (!tree) return "dropped: " + std::string(reason);
  return std::string(leafName(*definitionTarget(*tree)));
}

TEST(ParseDefinitionLine, KeepsOnlyDefinitionsWithATarget) {
  const ParseCase cases[] = {
      {"X=A", "X"},
      {"A AND B", "A"},
      {"NOT( A )", "A"},
      {"( A ) OR B", "A"},
      {"X=( A OR B", "X"},
      {"LONGNAME=A", "LONGN"},
      {"X", "dropped: no target name"},
      {"X = A", "dropped: no target name"},
      {" ", "dropped: no target name"},
      {"A=B=C", "dropped: no target name"},
      {"A AND B OR C", "dropped: no target name"},
      {"NOT( A ) AND B", "dropped: no target name"},
      {"", "dropped: expression ends early"},
      {"X=", "dropped: expression ends early"},
      {"X=A OR", "dropped: expression ends early"},
      {"X=B AND", "dropped: expression ends early"},
      {"X=(", "dropped: expression ends early"},
      {"X=NOT(", "dropped: expression ends early"},
      {"X=A=", "dropped: expression ends early"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(lineOutcome(c.line), c.result) << c.line;
}

// What the parse of `line` passed over, as text: each new long name, the first odd closing
// lexeme with the count of them, and where the parse stopped; "dropped" for a line without a tree.
std::string notesText(TparseNotes& notes, std::string_view line) {
  std::string_view reason;
  if (!parseDefinitionLine(line, reason, &notes)) return "dropped";
  std::string text;
  for (std::string_view name : notes.newLongNames) text.append("name[").append(name).append("] ");
  if (notes.oddClosers > 0)
    text.append("closer[")
        .append(notes.firstOddCloser)
        .append("]x")
        .append(std::to_string(notes.oddClosers) + " ");
  if (notes.firstIgnored) text.append("stop[").append(*notes.firstIgnored).append("]");
  return text;
}

TEST(ParseNotes, NameWhatTheParsePassedOver) {
  const ParseCase cases[] = {
      {"S=A AND NOT( B ) OR ( C )", ""},
      {"ABCDE=ABCDE", ""},
      {"X=( A OR B", ""},  // a group still open at the end has no closing lexeme
      {"X=A and B", "stop[and]"},
      {"X=NOT( A ) )", "stop[)]"},
      {"X= A", "stop[A]"},
      {"X=A  AND B", "stop[]"},
      {"X=( A AND B C", "closer[C]x1 "},
      {"X=( A ) OR ( B ] OR NOT( ( C ] ]", "closer[]]x3 "},
      {"X=( A=B )", "closer[=]x1 stop[B]"},
      {"Carry1=Carry2 OR Carry1 AND NOT( LONGNAME )", "name[Carry1] name[Carry2] name[LONGNAME] "},
      {"X=( LONGER1 ] AND LONGER2", "name[LONGER1] name[LONGER2] closer[]]x1 "},
      // a closing lexeme and the ignored rest are not names
      {"X=( A LONGNAME", "closer[LONGNAME]x1 "},
      {"X=A and LONGNAME", "stop[and]"},
      {"LONGNAME = A", "dropped"},
  };
  for (const ParseCase& c : cases) {
    TparseNotes notes;
    EXPECT_EQ(notesText(notes, c.line), c.result) << c.line;
  }
}

TEST(ParseNotes, ALongNameIsNewOnlyOnTheFirstLineWithATreeThatUsesIt) {
  TparseNotes notes;
  const std::string prefix(shownLexemeBytes, 'N');
  const ParseCase lines[] = {
      {"X=Carry1", "name[Carry1] "},
      {"Y=Carry1 OR Carry2", "name[Carry2] "},
      {"Carry3 AND A OR B", "dropped"},
      {"Z=Carry3 OR Carry1", "name[Carry3] "},
      // past the shown bytes, names are told apart by their length only
      {"X=" + prefix + "A OR " + prefix + "B", "name[" + prefix + "A] "},
      {"X=" + prefix + "AB", "name[" + prefix + "AB] "},
  };
  for (const ParseCase& line : lines) EXPECT_EQ(notesText(notes, line.line), line.result);
  // Enough names to make the table grow several times, each new once.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 5000; ++i) {
      std::string name = "LONGER" + std::to_string(i);
      ASSERT_EQ(notesText(notes, "X=" + name), pass == 0 ? "name[" + name + "] " : "") << name;
    }
  }
}

// All that parsing `line` into postfix bytes gives, as text. In a text, the line is followed by
// bytes its cursor may read, as in a batch of lines, where a short line takes a cursor of its own.
std::string postfixOutcome(std::string_view line, bool inText) {
  const std::string text = std::string(line) + std::string(TlineCursor::readAhead, 'A');
  TpostfixTree tree;
  TparseNotes notes;
  notes.onlyNewLongNames = false;
  std::string_view reason;
  const bool parsed = parseDefinitionLine(
      inText ? std::string_view(text).substr(0, line.size()) : line, tree, reason, &notes, inText);
  std::string out = parsed ? "tree" : "dropped: " + std::string(reason);
  out += " " + std::to_string(tree.nodes) + ":" + std::string(tree.cells.begin(), tree.cells.end());
  for (std::string_view name : notes.newLongNames) out.append(" name[").append(name) += ']';
  out.append(" closers " + std::to_string(notes.oddClosers) + "[").append(notes.firstOddCloser) +=
      ']';
  if (notes.firstIgnored) out.append(" stop[").append(*notes.firstIgnored) += ']';
  return out;
}

// Lines of the grammar's every turn, and of lexemes it does not know, up to the longest short line
// and past it: a short line in a text parses as it does alone.
TEST(ParseDefinitionLine, AShortLineInATextParsesAsItDoesAlone) {
  const std::string lexemes[] = {"A",  "LONGNAME", "(",   "NOT(", ")",    "]",   "AND",
                                 "OR", "=",        "and", "",     "\xff", "NOT", "ABCDE"};
  std::mt19937_64 random(11);
  for (int i = 0; i < 20000; ++i) {
    std::string line = i % 2 ? "X=" : "";
    const std::size_t size = static_cast<std::size_t>(i) % (TshortLineCursor::below + 8);
    while (line.size() < size) {
      line += lexemes[random() % std::size(lexemes)];
      line += random() % 8 ? ' ' : '=';
    }
    if (random() % 2) line.resize(size);
    ASSERT_EQ(postfixOutcome(line, true), postfixOutcome(line, false)) << '\'' << line << '\'';
  }
  // The most lexemes and bytes a short line can make.
  const std::size_t longest = TshortLineCursor::below - 1;
  std::string operands = "X=";
  while (operands.size() + 8 <= longest) operands += "AB OR ";
  for (const std::string& line : {std::string(longest, '='), std::string(longest, ' '),
                                  "X=" + std::string(longest - 2, '('), operands + "AB"})
    EXPECT_EQ(postfixOutcome(line, true), postfixOutcome(line, false)) << '\'' << line << '\'';
}

TEST(ShownLexeme, QuotesEscapesAndBounds) {
  const std::string longest(shownLexemeBytes, 'x');
  std::string shownBytesFf;  // what shows of a long run of 0xFF bytes
  for (std::size_t i = 0; i < shownLexemeBytes; ++i) shownBytesFf += "\\xff";
  const ParseCase cases[] = {
      {"and", "'and'"},
      {"a'b\\c~", "'a\\'b\\\\c~'"},
      {std::string("\r\0\xff\n\t\x7f", 6), "'\\x0d\\x00\\xff\\x0a\\x09\\x7f'"},
      {"", "an empty lexeme (from two spaces in a row or a space beside '=')"},
      {longest, "'" + longest + "'"},
      {longest + "y", "'" + longest + "'... (33 bytes)"},
      {std::string(3'000'000, '\xff'), "'" + shownBytesFf + "'... (3000000 bytes)"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(shownLexeme(c.line), c.result) << c.result;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> trees;
  std::string warnings;
};

class ReadDefinitions : public testing::TestWithParam<ReadCase> {};

struct TreadOutcome {
  std::vector<std::string> trees;
  std::string warnings;
};

// Reads `bytes` with the plain reader, or with batches parsed on `threads` threads; with input
// names, noting the names that nothing defines.
TreadOutcome readWith(const std::string& bytes, unsigned threads,
                      const std::vector<std::string_view>* inputNames = nullptr) {
  TtextReader file(memFileWith(bytes));
  TmemFile warningFile;
  TtextWriter warnings(warningFile.fd(), false);
  TtreeList list;
  if (threads == 0) {
    readDefinitions(file, "DFile.TXT", list, warnings, inputNames);
  } else {
    TthreadPool pool(threads);
    readDefinitions(file, "DFile.TXT", list, warnings, pool, threads, inputNames);
  }
  warnings.flush();
  TreadOutcome outcome;
  for (const Ttree& tree : list) outcome.trees.push_back(render(tree, tree.root));
  outcome.warnings = warningFile.bytes();
  return outcome;
}

TEST_P(ReadDefinitions, GivesTreesInFileOrder) {
  for (unsigned threads : {0u, 1u, 3u}) {
    TreadOutcome outcome = readWith(GetParam().bytes, threads);
    EXPECT_EQ(outcome.trees, GetParam().trees) << threads << " threads";
    EXPECT_EQ(outcome.warnings, GetParam().warnings) << threads << " threads";
  }
}

// A name that no input holds and no line defines is noted once, at the line that reads it first,
// after the other warnings and within their cap; a name that a later line defines is not.
TEST(ReadDefinitions, NotesNamesThatNothingDefines) {
  const std::vector<std::string_view> inputs = {"A", "B", "LONGNAME"};
  const std::string file =
      "X=A AND Aix OR Q\r\nY=Aix OR Later OR Y\r\nLater=B\r\nZ=Q OR LONGNAME\r\nW=X\r\n";
  for (unsigned threads : {0u, 1u, 3u}) {
    EXPECT_EQ(readWith(file, threads, &inputs).warnings,
              "bineval: DFile.TXT:4: name 'LONGNAME' is read as 'LONGN'\n"
              "bineval: DFile.TXT:1: 'Aix' is not defined and reads as 0\n"
              "bineval: DFile.TXT:1: 'Q' is not defined and reads as 0\n"
              "bineval: DFile.TXT:4: 'LONGN' is not defined and reads as 0\n")
        << threads << " threads";
    EXPECT_EQ(readWith(file, threads).warnings,
              "bineval: DFile.TXT:4: name 'LONGNAME' is read as 'LONGN'\n");
  }
  std::string many;
  for (int i = 0; i < 150; ++i) many += "X=N" + std::to_string(i) + " OR A\r\n";
  std::string warnings = readWith(many, 3, &inputs).warnings;
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 101);
  EXPECT_TRUE(warnings.starts_with("bineval: DFile.TXT:1: 'N0' is not defined and reads as 0\n"));
  EXPECT_TRUE(
      warnings.ends_with("bineval: DFile.TXT:100: 'N99' is not defined and reads as 0\n"
                         "bineval: DFile.TXT: 50 more warnings not shown\n"))
      << warnings;
}

// Names read and defined all over a file of many batches, read first in one task and defined in
// a later one or never: the batches note what the lines one by one note.
TEST(ReadDefinitions, InBatchesNotesTheNamesThatOneByOneNotes) {
  const std::vector<std::string_view> inputs = {"I0", "I1"};
  std::mt19937_64 random(3);
  const auto name = [&random] {
    const auto n = random() % 90;
    std::string text = n < 2 ? "I" : "N";
    return text += std::to_string(n);
  };
  std::string file;
  for (int line = 0; line < 20000; ++line) {
    const bool defines = random() % 400 == 0;
    file += (defines ? name() : "X") + "=" + name() + " OR " + name() + " AND X\r\n";
  }
  const std::string alone = readWith(file, 0, &inputs).warnings;
  EXPECT_NE(alone.find("is not defined"), std::string::npos);
  EXPECT_EQ(readWith(file, 3, &inputs).warnings, alone);
}

// Lines parsed in batches on several threads, across batch ends, beside lines long enough to be
// parsed alone: the same trees and the same warnings, limit and count included, as one by one.
TEST(ReadDefinitions, InBatchesGivesWhatOneByOneGives) {
  const std::vector<std::string> lines = {
      "X=A and B",
      "Y=( A ] AND ( LONGNAME ] and C",
      "Z=LONGNAME OR Carry1",
      "X",
      "Carry1=Carry2 OR B",
      "( LONGNAME ] and",
      "W=LONGNAME1 OR ( B",
      "V=NOT( LONGNAME2 ) =",
  };
  std::string file;
  for (int i = 0; i < 10000; ++i) {
    file += lines[static_cast<std::size_t>(i * 7 % 8)];
    if (i % 3000 == 5) file += " OR LONGNAME3" + std::string(1 << 20, 'x');  // parsed alone
    file += "\r\n";
  }
  TreadOutcome plain = readWith(file, 0), batched = readWith(file, 4);
  EXPECT_EQ(batched.trees, plain.trees);
  EXPECT_EQ(batched.warnings, plain.warnings);
  EXPECT_NE(plain.warnings.find("more warnings not shown"), std::string::npos);
}

// A line with something to tell, each kind alone among thousands of lines without any: batches
// tell it as one by one does, wherever it falls.
TEST(ReadDefinitions, InBatchesARareNoteIsToldWhereverItFalls) {
  const std::vector<std::string> rare = {
      "Y=( A ] AND B",                        // a group closed by another lexeme
      "Z=A OR B ) C",                         // reading stops early
      "W=LONGNAME OR B",                      // a name cut to five bytes
      "( A ] and",                            // ignored: no target
      "V=" + std::string(70'000, '(') + "A",  // a room too large to keep, and ends early
  };
  std::string file;
  for (int i = 0; i < 30000; ++i) {
    file += i % 1500 == 700 ? rare[static_cast<std::size_t>(i / 1500 % rare.size())]
                            : (i % 2 ? "X=A AND B" : "");
    file += "\r\n";
  }
  TreadOutcome plain = readWith(file, 0), batched = readWith(file, 4);
  EXPECT_EQ(batched.trees, plain.trees);
  EXPECT_EQ(batched.warnings, plain.warnings);
}

// The lines after a batch are read while it is parsed: a file cut then still gives every batch
// read before the cut whole, trees and warnings, as when reading came after parsing, and nothing of
// the batch being read. Two lines give warnings, one early and one in the middle.
TEST(ReadDefinitions, AFileCutWhileTheNextBatchIsReadTellsTheBatchesBefore) {
  constexpr std::size_t lines = 40000, late = 20001, lineBytes = 5, bufferBytes = 4096;
  constexpr unsigned cutAtFill = 40;
  std::string file;
  for (std::size_t i = 1; i <= lines; ++i)
    file += i == 3 ? "oops\r\n" : i == late ? "late\r\n" : "X=A\r\n";
  // The lines read whole before the read that meets the cut, and the batches they fill.
  const std::size_t readWhole = (cutAtFill - 1) * bufferBytes / lineBytes,
                    taken = readWhole / definitionBatchLines * definitionBatchLines;
  ASSERT_GT(taken, late) << "the test needs the late line in a batch before the cut";
  for (unsigned threads : {1u, 3u}) {
    TtextReader reader([&] { return memFileWith(file); }, bufferBytes,
                       changeBeforeRead(cutAtFill, Tchange::cutToHalf));
    TmemFile warningFile;
    TtextWriter warnings(warningFile.fd(), false);
    TtreeList list;
    TthreadPool pool(threads);
    try {
      readDefinitions(reader, "DFile.TXT", list, warnings, pool, threads);
      ADD_FAILURE() << "the cut went unnoticed";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.errnoValue, inputChangedError());
    }
    warnings.flush();
    const std::string told = warningFile.bytes();
    EXPECT_EQ(static_cast<std::size_t>(std::distance(list.begin(), list.end())), taken - 2);
    EXPECT_NE(told.find("DFile.TXT:3:"), std::string::npos) << told;
    EXPECT_NE(told.find("DFile.TXT:20001:"), std::string::npos) << told;
  }
}

// Takes every line's tree as postfix bytes, and shows each rebuilt, in file order.
class TpostfixSink : public TtreeSink {
 public:
  std::vector<std::string> trees;
  void beginBatch(std::size_t end) override {
    if (tasks_.size() < end) tasks_.resize(end);
  }
  void take(Ttree&, std::size_t) override { ADD_FAILURE() << "a tree came as nodes"; }
  std::size_t postfixFrom() const override { return 0; }
  void takePostfix(TpostfixTree& tree, std::size_t task) override {
    Ttree nodes;
    std::vector<TnodeId> operands;
    rebuildTree(tree.cells, nodes, operands);
    EXPECT_EQ(nodes.nodes.size(), tree.nodes);
    const auto target = postfixTargetName(tree.cells);
    EXPECT_TRUE(target && *target == leafName(*definitionTarget(nodes)))
        << render(nodes, nodes.root);
    tasks_[task].push_back(render(nodes, nodes.root));
  }
  void endBatch(std::size_t first, std::size_t end) override {
    for (std::size_t task = first; task < end; ++task) {
      trees.insert(trees.end(), tasks_[task].begin(), tasks_[task].end());
      tasks_[task].clear();
    }
  }

 private:
  std::vector<std::vector<std::string>> tasks_;
};

// Lines parsed into postfix bytes, in batches and alone: the trees, the warnings and the names
// nothing defines as from nodes, roots of every kind and lines without a tree among them.
TEST(ReadDefinitions, AsPostfixBytesGivesWhatNodesGive) {
  const std::vector<std::string> lines = {
      "X=A AND NOT( B ) OR ( C AND LONGNAME )",
      "A AND B",
      "NOT( Q )",
      "( A ) OR B",
      "X",
      "\xff\xc3",
      "A=B=C",
      "NOT( A ) AND B",
      "X=( A ] AND ( Later ] and C",
      "Later=X OR Never",
      "X=A=",
      "W=LONGNAME1 OR ( B",
  };
  const std::vector<std::string_view> inputs = {"A", "B"};
  std::string file;
  for (int i = 0; i < 3000; ++i) {
    file += lines[static_cast<std::size_t>(i * 5 % lines.size())];
    if (i % 1000 == 7) file += " OR LONGNAME3" + std::string(1 << 20, 'x');  // parsed alone
    file += "\r\n";
  }
  const TreadOutcome nodes = readWith(file, 0, &inputs);
  for (unsigned threads : {1u, 3u}) {
    TtextReader reader(memFileWith(file));
    TmemFile warningFile;
    TtextWriter warnings(warningFile.fd(), false);
    TthreadPool pool(threads);
    TpostfixSink sink;
    readDefinitions(reader, "DFile.TXT", sink, warnings, pool, threads, [&](std::string_view name) {
      return std::find(inputs.begin(), inputs.end(), name) != inputs.end();
    });
    warnings.flush();
    EXPECT_EQ(sink.trees, nodes.trees) << threads << " threads";
    EXPECT_EQ(warningFile.bytes(), nodes.warnings) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadDefinitions,
    testing::Values(
        ReadCase{"Traced",
                 "S=A AND NOT( B )\r\nT=S OR B\r\n",
                 {"def(S,and(A,not(B)))", "def(T,or(S,B))"},
                 ""},
        ReadCase{"EmptyFile", "", {}, ""},
        ReadCase{"NoFinalLineEnd", "S=A\r\nT=B", {"def(S,A)", "def(T,B)"}, ""},
        ReadCase{"EmptyLastLineIsDroppedSilently", "S=A\r\n\r\n", {"def(S,A)"}, ""},
        ReadCase{"LinesWithoutADefinitionAreDroppedWithAWarning",
                 "X\r\nY=A\r\nX=\r\n\r\nA=B=C\r\nX = A\r\nZ=B OR\r\nA AND B OR C\r\n \r\n"
                 "W=( A OR B\r\n",
                 {"def(Y,A)", "def(W,or(A,B))"},
                 "bineval: DFile.TXT:1: no target name; line ignored\n"
                 "bineval: DFile.TXT:3: expression ends early; line ignored\n"
                 "bineval: DFile.TXT:5: no target name; line ignored\n"
                 "bineval: DFile.TXT:6: no target name; line ignored\n"
                 "bineval: DFile.TXT:7: expression ends early; line ignored\n"
                 "bineval: DFile.TXT:8: no target name; line ignored\n"
                 "bineval: DFile.TXT:9: no target name; line ignored\n"},
        ReadCase{
            "PartlyReadLinesAreNamedInLineOrder",
            "X=A and B\r\nY=( A ] AND ( LONGNAME ] and C\r\nZ=LONGNAME OR Carry1\r\n"
            "Carry1=Carry2 OR B\r\n",
            {"def(X,A)", "def(Y,and(A,LONGN))", "def(Z,or(LONGN,Carry))", "def(Carry,or(Carry,B))"},
            "bineval: DFile.TXT:1: reading stops at 'and'; the rest of the line is "
            "ignored\n"
            "bineval: DFile.TXT:2: a group is closed by ']' instead of ')'; so is "
            "1 more group on this line\n"
            "bineval: DFile.TXT:2: name 'LONGNAME' is read as 'LONGN'\n"
            "bineval: DFile.TXT:2: reading stops at 'and'; the rest of the line is "
            "ignored\n"
            "bineval: DFile.TXT:3: name 'Carry1' is read as 'Carry'\n"
            "bineval: DFile.TXT:4: name 'Carry2' is read as 'Carry'\n"},
        // One warning for a line that gives no tree; its long names are still new.
        ReadCase{"ADroppedLineSaysOnlyThatItIsIgnored",
                 "( LONGNAME ] and\r\nLONGNAME AND B OR C\r\nX=LONGNAME\r\n",
                 {"def(X,LONGN)"},
                 "bineval: DFile.TXT:1: no target name; line ignored\n"
                 "bineval: DFile.TXT:2: no target name; line ignored\n"
                 "bineval: DFile.TXT:3: name 'LONGNAME' is read as 'LONGN'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadDefinitionsWarnings, AtMostAHundredThenTheCountOfTheRest) {
  struct CapCase {
    int lines;
    const char* more;  // what follows the warnings of the first 100 lines
  };
  // Each line gets one warning, and the odd lines give trees.
  const CapCase cases[] = {
      {100, ""},
      {101, "bineval: DFile.TXT: 1 more warning not shown\n"},
      {250, "bineval: DFile.TXT: 150 more warnings not shown\n"},
  };
  for (const CapCase& c : cases) {
    std::string file, expected;
    for (int number = 1; number <= c.lines; ++number) {
      file += number % 2 ? "X=A and B\r\n" : "Y\r\n";
      if (number <= 100)
        expected += "bineval: DFile.TXT:" + std::to_string(number) +
                    (number % 2 ? ": reading stops at 'and'; the rest of the line is ignored\n"
                                : ": no target name; line ignored\n");
    }
    TtextReader reader(memFileWith(file));
    TmemFile warningFile;
    TtextWriter warnings(warningFile.fd(), false);
    TtreeList list;
    readDefinitions(reader, "DFile.TXT", list, warnings);
    warnings.flush();
    EXPECT_EQ(warningFile.bytes(), expected + c.more) << c.lines << " lines";
    EXPECT_EQ(std::distance(list.begin(), list.end()), (c.lines + 1) / 2);
  }
}

// Deep lines: the parser and the evaluator must not recurse per level of nesting.
class DeepLines : public testing::Test {
 protected:
  static constexpr std::size_t depth = 1'000'000;

  // Parses the whole line, then checks that nothing was left and that it defines X.
  Parsed parseAll(const std::string& line) {
    Parsed parsed = parseWith(parseDefinition, line);
    EXPECT_TRUE(parsed.root.has_value());
    EXPECT_TRUE(parsed.rest.empty()) << parsed.rest.size() << " lexemes left";
    if (!parsed.root) return parsed;
    parsed.tree.root = *parsed.root;
    const TtreeNode* target = definitionTarget(parsed.tree);
    EXPECT_TRUE(target && leafName(*target) == "X");
    return parsed;
  }

  // X's bits over the inputs A=0011, B=0101, from the run over this one definition.
  static std::string evaluate(Ttree tree) {
    TbinStreamList inputs;
    addStream(inputs, "A", "0011");
    addStream(inputs, "B", "0101");
    TtreeList definitions;
    pushTree(definitions, std::move(tree));
    TmemFile consoleFile;
    TtextWriter console(consoleFile.fd());
    TbinStreamList results = runDefinitions(inputs, definitions, console);
    console.flush();
    EXPECT_EQ(consoleFile.bytes(), "");
    return results.front().bits;
  }

  // The nodes met from `node` by following `left` (or `right`) while the node has `op`.
  static std::size_t chain(const Ttree& tree, TnodeId& node, TopCode op, bool goLeft) {
    std::size_t count = 0;
    for (; !tree[node].isLeaf && tree[node].op == op; ++count)
      node = goLeft ? tree[node].left : tree[node].right;
    return count;
  }
};

TEST_F(DeepLines, NestedGroups) {
  const std::string line = "X=" + repeat("( ", depth) + "A" + repeat(" )", depth);
  Parsed parsed = parseAll(line);
  ASSERT_EQ(parsed.tree.nodes.size(), 3u);  // groups add no nodes
  EXPECT_EQ(render(parsed.tree, parsed.tree.root), "def(X,A)");
  EXPECT_EQ(evaluate(std::move(parsed.tree)), "0011");
}

TEST_F(DeepLines, NestedNegations) {
  const std::string line = "X=" + repeat("NOT( ", depth) + "A" + repeat(" )", depth);
  Parsed parsed = parseAll(line);
  ASSERT_TRUE(parsed.root);
  TnodeId node = parsed.tree[parsed.tree.root].right;
  EXPECT_EQ(chain(parsed.tree, node, opNot, true), depth);
  EXPECT_EQ(leafName(parsed.tree[node]), "A");
  EXPECT_EQ(parsed.tree.nodes.size(), depth + 3);
  EXPECT_EQ(evaluate(std::move(parsed.tree)), "0011");  // an even count of negations
}

TEST_F(DeepLines, LongOperatorChains) {
  struct ChainCase {
    const char* op;
    TopCode code;
    const char* bits;
  };
  for (ChainCase c : {ChainCase{" AND ", opAnd, "0001"}, ChainCase{" OR ", opOr, "0111"}}) {
    SCOPED_TRACE(c.op);
    const std::string line = "X=" + repeat(std::string("A") + c.op, depth - 1) + "B";
    Parsed parsed = parseAll(line);
    ASSERT_TRUE(parsed.root);
    TnodeId top = parsed.tree[parsed.tree.root].right;
    EXPECT_EQ(leafName(parsed.tree[parsed.tree[top].right]), "B");  // left-associative
    TnodeId node = top;
    EXPECT_EQ(chain(parsed.tree, node, c.code, true), depth - 1);
    EXPECT_EQ(leafName(parsed.tree[node]), "A");
    EXPECT_EQ(evaluate(std::move(parsed.tree)), c.bits);
  }
}

TEST_F(DeepLines, GroupsNestedToTheRight) {
  const std::string line = "X=" + repeat("A AND ( ", depth) + "B" + repeat(" )", depth);
  Parsed parsed = parseAll(line);
  ASSERT_TRUE(parsed.root);
  TnodeId node = parsed.tree[parsed.tree.root].right;
  EXPECT_EQ(chain(parsed.tree, node, opAnd, false), depth);
  EXPECT_EQ(leafName(parsed.tree[node]), "B");
  EXPECT_EQ(evaluate(std::move(parsed.tree)), "0001");
}

}  // namespace
