/*
 * Checks how a definition line becomes a tree and how a file of such lines is read. A line is
 * split into lexemes, parsed through a cursor that stays where the parse stopped, and rendered
 * back to compact text, so one table row can state both the tree and the lexemes left over. Later
 * tests cover which trees count as definitions and which lines are dropped, with or without a
 * warning. The deep lines at the end send a million levels through parser and evaluator, and the
 * helpers they use walk with loops as well.
 */
#include "parseTreeU.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memFiles.h"

namespace {

// A tree in a compact prefix form: def(..,..), or(..,..), and(..,..), not(..); a leaf by its
// name, the empty name as ''. Walks with its own stack, like the code under test.
std::string render(const Ttree& tree, TnodeId root) {
  struct Step {
    // Ignored when text is set; such steps carry noNode.
    TnodeId node;
    const char* text;  // written as is when set
  };
  // Indexed by node.op, so the order here has to match the operator codes.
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
    // The stack gives back the last step first, so the pieces go in reversed: for and(A,B) the
    // closing bracket is pushed first and A last. A negation keeps its one operand in left, and
    // its right is not followed.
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
  // Empty when the parse failed. The parse functions return the root separately from the tree, and
  // parseAll copies it into the tree's own root field.
  std::optional<TnodeId> root;
  std::vector<std::string_view> rest;  // the lexemes the parse left, views into `line`
};

// Parses `line` (which must outlive the result) with `parse`, as the definition reader would.
Parsed parseWith(ParseFn parse, std::string_view line) {
  TlexemeList lexemes;
  splitLexemes(lexemes, line);
  // The cursor has to meet the lexemes in line order, which takes this reversal after the split.
  reverseLexemes(lexemes);
  TlexemeCursor cursor = lexemeCursor(lexemes);
  Parsed parsed;
  parsed.root = parse(cursor, parsed.tree);
  // The parse advanced the cursor it was given, so whatever is reached from here on is what it did
  // not take.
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

// A space ends a lexeme, and "=" is a lexeme of its own that also ends the one before it. So "X=
// A" splits into X, =, an empty lexeme and A; the empty one is taken as the name and A is left
// over. In "X=NOT(A)" no space follows the bracket, so NOT(A) is a single name cut to its first 5
// bytes, NOT(A, and the final bracket in the result is the one that render adds.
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

// Each level takes its own operator and the tighter ones: parseOr leaves "=", parseAnd leaves OR,
// and parsePrimary leaves even AND, although a group inside it may hold an OR.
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
  // A tree that was kept has a target, so the pointer is used without a check.
  return std::string(leafName(*definitionTarget(*tree)));
}

// The target is the root's left child, provided that it is a leaf. "A AND B" therefore passes with
// the target A, while "A AND B OR C" has and(A,B) on its left and is dropped. A lone name such as
// X is itself the root and has no left child. A parse that gives no tree at all is reported as
// ending early.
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

struct ReadCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string bytes;
  std::vector<std::string> trees;
  std::string warnings;
};

class ReadDefinitions : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadDefinitions, GivesTreesInFileOrder) {
  TtextReader file(memFileWith(GetParam().bytes));
  TmemFile warningFile;
  TtextWriter warnings(warningFile.fd(), false);
  TtreeList list;
  readDefinitions(file, "DFile.TXT", list, warnings);
  warnings.flush();
  std::vector<std::string> trees;
  for (const Ttree& tree : list) trees.push_back(render(tree, tree.root));
  EXPECT_EQ(trees, GetParam().trees);
  EXPECT_EQ(warningFile.bytes(), GetParam().warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadDefinitions,
    testing::Values(ReadCase{"Traced",
                             "S=A AND NOT( B )\r\nT=S OR B\r\n",
                             {"def(S,and(A,not(B)))", "def(T,or(S,B))"},
                             ""},
                    ReadCase{"EmptyFile", "", {}, ""},
                    ReadCase{"NoFinalLineEnd", "S=A\r\nT=B", {"def(S,A)", "def(T,B)"}, ""},
                    ReadCase{"EmptyLastLineIsDroppedSilently", "S=A\r\n\r\n", {"def(S,A)"}, ""},
                    ReadCase{
                        "LinesWithoutADefinitionAreDroppedWithAWarning",
                        "X\r\nY=A\r\nX=\r\n\r\nA=B=C\r\nX = A\r\nZ=B OR\r\nA AND B OR C\r\n \r\n"
                        "W=( A OR B\r\n",
                        {"def(Y,A)", "def(W,or(A,B))"},
                        "bineval: DFile.TXT:1: no target name; line ignored\n"
                        "bineval: DFile.TXT:3: expression ends early; line ignored\n"
                        "bineval: DFile.TXT:5: no target name; line ignored\n"
                        "bineval: DFile.TXT:6: no target name; line ignored\n"
                        "bineval: DFile.TXT:7: expression ends early; line ignored\n"
                        "bineval: DFile.TXT:8: no target name; line ignored\n"
                        "bineval: DFile.TXT:9: no target name; line ignored\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Deep lines: the parser and the evaluator must not recurse per level of nesting.
class DeepLines : public testing::Test {
 protected:
  // Even, so that the nested negations cancel out.
  static constexpr std::size_t depth = 1'000'000;

  static std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
  }

  // Parses the whole line, then checks that nothing was left and that it defines X.
  Parsed parseAll(const std::string& line) {
    Parsed parsed = parseWith(parseDefinition, line);
    // The fatal ASSERT macros work only in functions that return void, so failures are recorded
    // here without stopping, and the tests check the result themselves before following nodes.
    EXPECT_TRUE(parsed.root.has_value());
    EXPECT_TRUE(parsed.rest.empty()) << parsed.rest.size() << " lexemes left";
    if (!parsed.root) return parsed;
    // definitionTarget gets just the tree, so the root has to be stored in it first.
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
    // A name that is not found is reported on the console, so empty output means that the lookups
    // succeeded.
    EXPECT_EQ(consoleFile.bytes(), "");
    return results.front().bits;
  }

  // The nodes met from `node` by following `left` (or `right`) while the node has `op`.
  static std::size_t chain(const Ttree& tree, TnodeId& node, TopCode op, bool goLeft) {
    // Moves the caller's node while counting, so that afterwards it names the first node outside
    // the chain. A leaf ends the chain whatever its op holds.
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
  // The tree is moved into the evaluation, so checks on its nodes have to come before this call.
  EXPECT_EQ(evaluate(std::move(parsed.tree)), "0011");
}

TEST_F(DeepLines, NestedNegations) {
  const std::string line = "X=" + repeat("NOT( ", depth) + "A" + repeat(" )", depth);
  Parsed parsed = parseAll(line);
  ASSERT_TRUE(parsed.root);
  TnodeId node = parsed.tree[parsed.tree.root].right;
  EXPECT_EQ(chain(parsed.tree, node, opNot, true), depth);
  EXPECT_EQ(leafName(parsed.tree[node]), "A");
  // One node for each negation, plus the definition, X and A.
  EXPECT_EQ(parsed.tree.nodes.size(), depth + 3);
  EXPECT_EQ(evaluate(std::move(parsed.tree)), "0011");  // an even count of negations
}

TEST_F(DeepLines, LongOperatorChains) {
  struct ChainCase {
    const char* op;
    TopCode code;
    const char* bits;
  };
  // Repeating A changes nothing, so the bits are those of A AND B and of A OR B over 0011 and
  // 0101.
  for (ChainCase c : {ChainCase{" AND ", opAnd, "0001"}, ChainCase{" OR ", opOr, "0111"}}) {
    SCOPED_TRACE(c.op);
    // depth - 1 pieces and the final B make depth operands joined by depth - 1 operators.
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
  // Each group holds the rest of the line, so the chain runs through right: "A AND ( A AND ( B )
  // )" gives and(A,and(A,B)). Unlike in the chains that lean left, every AND here is still waiting
  // for its right side when the next one opens.
  const std::string line = "X=" + repeat("A AND ( ", depth) + "B" + repeat(" )", depth);
  Parsed parsed = parseAll(line);
  ASSERT_TRUE(parsed.root);
  TnodeId node = parsed.tree[parsed.tree.root].right;
  EXPECT_EQ(chain(parsed.tree, node, opAnd, false), depth);
  EXPECT_EQ(leafName(parsed.tree[node]), "B");
  EXPECT_EQ(evaluate(std::move(parsed.tree)), "0001");
}

}  // namespace
