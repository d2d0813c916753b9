// Fuzz target for the lexeme splitter and the parser. Each line of the input, a definition file,
// is split and parsed; the lexemes and the tree must match a plain recursive reading of the
// grammar, the tree must be well formed (operands before their operator, each node used once,
// leaf names of at most 5 bytes), and the definition reader must keep exactly the lines with a
// target, warn about the others, and warn where a kept line was read other than as written (new
// long names, odd closing lexemes, an early stop), at most 100 times, in short printable lines.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzzSupport.h"
#include "lexemeListU.h"
#include "parseTreeU.h"
#include "textFilesU.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fuzzFailure("parser_fuzz", what);
}

std::vector<std::string> expectedLexemes(std::string_view line) {
  std::vector<std::string> lexemes;
  std::string piece;
  for (char c : line) {
    if (c != ' ' && c != '=') {
      piece += c;
      continue;
    }
    lexemes.push_back(piece);
    piece.clear();
    if (c == '=') lexemes.emplace_back("=");
  }
  if (!piece.empty()) lexemes.push_back(piece);
  return lexemes;
}

// Trees as text: a leaf is "L" with its name's length and bytes; an operator node is its code
// letter (D, O, A, N) with its operands in parentheses.
std::string leafText(std::string_view name) {
  name = name.substr(0, maxLeafName);
  return "L" + std::to_string(name.size()) + ":" + std::string(name);
}

// The grammar read recursively, straight from its rules; nothing when a primary is missing.
class Toracle {
 public:
  explicit Toracle(const std::vector<std::string>& lexemes) : lexemes_(lexemes) {}

  // What the reading passed: leaves and closing lexemes by their index among the lexemes.
  struct Tmet {
    std::size_t at;
    std::string_view text;
  };
  std::vector<Tmet> leaves, closers;
  std::size_t stoppedAt() const { return at_; }

  std::optional<std::string> definition() {
    std::optional<std::string> tree = level("OR", 'O', &Toracle::conjunction);
    while (tree && take("=")) {
      std::optional<std::string> operand = level("OR", 'O', &Toracle::conjunction);
      if (!operand) return std::nullopt;
      tree = "D(" + *tree + "," + *operand + ")";
    }
    return tree;
  }

 private:
  using Tparse = std::optional<std::string> (Toracle::*)();

  bool take(std::string_view word) {
    if (at_ == lexemes_.size() || lexemes_[at_] != word) return false;
    ++at_;
    return true;
  }

  std::optional<std::string> level(std::string_view word, char code, Tparse lower) {
    std::optional<std::string> tree = (this->*lower)();
    while (tree && take(word)) {
      std::optional<std::string> operand = (this->*lower)();
      if (!operand) return std::nullopt;
      tree = std::string(1, code) + "(" + *tree + "," + *operand + ")";
    }
    return tree;
  }

  std::optional<std::string> conjunction() { return level("AND", 'A', &Toracle::primary); }

  std::optional<std::string> primary() {
    if (at_ == lexemes_.size()) return std::nullopt;
    const std::string& text = lexemes_[at_++];
    if (text != "(" && text != "NOT(") {
      leaves.push_back({at_ - 1, text});
      return leafText(text);
    }
    std::optional<std::string> inner = level("OR", 'O', &Toracle::conjunction);
    if (!inner) return std::nullopt;
    if (at_ < lexemes_.size()) {  // the closing lexeme, whatever it is
      closers.push_back({at_, lexemes_[at_]});
      ++at_;
    }
    return text == "NOT(" ? "N(" + *inner + ")" : *inner;
  }

  const std::vector<std::string>& lexemes_;
  std::size_t at_ = 0;
};

// Checks the shape of a parsed tree and returns it as text.
std::string checkedTreeText(const Ttree& tree) {
  if (tree.root >= tree.nodes.size()) fail("root out of range");
  std::vector<int> uses(tree.nodes.size(), 0);
  for (TnodeId id = 0; id < tree.nodes.size(); ++id) {
    const TtreeNode& node = tree.nodes[id];
    if (node.isLeaf) {
      if (node.nameLength > maxLeafName) fail("leaf name longer than 5 bytes");
      continue;
    }
    if (node.op > opNot) fail("unknown operator code");
    if (node.left >= id) fail("left operand after its operator");
    ++uses[node.left];
    if ((node.op == opNot) != (node.right == noNode)) fail("operand count");
    if (node.right == noNode) continue;
    if (node.right >= id) fail("right operand after its operator");
    ++uses[node.right];
  }
  for (TnodeId id = 0; id < tree.nodes.size(); ++id)
    if (uses[id] != (id == tree.root ? 0 : 1)) fail("node not used exactly once");
  // Children come before parents, so one upward pass builds every subtree's text.
  std::vector<std::string> text(tree.nodes.size());
  static constexpr char codes[] = "DOAN";
  for (TnodeId id = 0; id < tree.nodes.size(); ++id) {
    const TtreeNode& node = tree.nodes[id];
    if (node.isLeaf) {
      text[id] = leafText(leafName(node));
    } else if (node.op == opNot) {
      text[id] = "N(" + std::move(text[node.left]) + ")";
    } else {
      text[id] = std::string(1, codes[node.op]) + "(" + std::move(text[node.left]) + "," +
                 std::move(text[node.right]) + ")";
    }
  }
  return text[tree.root];
}

// The result of one line: its tree as text, or the reason it has none; and the warnings about a
// line with a tree, each with the index of its lexeme.
struct Toutcome {
  std::optional<std::string> tree;
  std::string_view reason;
  std::vector<std::pair<std::size_t, std::string>> warnings;
};

// The long names warned about so far in the file, as a warning tells them apart.
using TnamesMet = std::set<std::pair<std::string, std::size_t>>;

Toutcome expectedOutcome(const std::vector<std::string>& lexemes, TnamesMet& met) {
  Toracle oracle(lexemes);
  std::optional<std::string> tree = oracle.definition();
  if (!tree) return {std::nullopt, "expression ends early", {}};
  if ((*tree)[0] == 'L' || (*tree)[2] != 'L') return {std::nullopt, "no target name", {}};
  Toutcome outcome{tree, {}, {}};
  for (const Toracle::Tmet& leaf : oracle.leaves) {
    if (leaf.text.size() <= maxLeafName ||
        !met.emplace(leaf.text.substr(0, shownLexemeBytes), leaf.text.size()).second)
      continue;
    outcome.warnings.emplace_back(leaf.at, "name " + shownLexeme(leaf.text) + " is read as " +
                                               shownLexeme(leaf.text.substr(0, maxLeafName)));
  }
  std::vector<Toracle::Tmet> odd;
  for (const Toracle::Tmet& closer : oracle.closers)
    if (closer.text != ")") odd.push_back(closer);
  if (!odd.empty()) {
    std::string text = "a group is closed by " + shownLexeme(odd[0].text) + " instead of ')'";
    if (odd.size() == 2) text += "; so is 1 more group on this line";
    if (odd.size() > 2)
      text += "; so are " + std::to_string(odd.size() - 1) + " more groups on this line";
    outcome.warnings.emplace_back(odd[0].at, text);
  }
  if (oracle.stoppedAt() < lexemes.size())
    outcome.warnings.emplace_back(oracle.stoppedAt(), "reading stops at " +
                                                          shownLexeme(lexemes[oracle.stoppedAt()]) +
                                                          "; the rest of the line is ignored");
  std::stable_sort(outcome.warnings.begin(), outcome.warnings.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return outcome;
}

// A warning line names its file and line, and shows the input's bytes only in printable form.
void checkWarningLine(std::string_view line) {
  if (line.substr(0, 19) != "bineval: DFile.TXT:") fail("warning without its file name");
  if (line.size() > 250) fail("warning line too long");
  for (char c : line)
    if (c < 0x20 || c > 0x7e) fail("unprintable byte in a warning");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = expectedLines(bytes);
  std::vector<std::string> kept;  // the trees the reader must keep, in file order
  std::string warnings;
  std::uint64_t warningCount = 0;
  auto warn = [&](std::size_t number, const std::string& text) {
    if (++warningCount <= maxWarnings)
      warnings += "bineval: DFile.TXT:" + std::to_string(number) + ": " + text + "\n";
  };
  TnamesMet met;
  for (std::size_t number = 1; number <= lines.size(); ++number) {
    const std::string& line = lines[number - 1];
    std::vector<std::string> lexemes = expectedLexemes(line);
    TlexemeList list;
    splitLexemes(list, line);
    reverseLexemes(list);
    if (!std::equal(list.begin(), list.end(), lexemes.begin(), lexemes.end(),
                    [](const Tlexeme& a, const std::string& b) { return a.text == b; }))
      fail("lexemes");
    freeLexemes(list);
    std::size_t cut = 0;
    for (TlineCursor at(line); !at.atEnd(); at = nextLexeme(at), ++cut)
      if (cut == lexemes.size() || lexemeText(at) != lexemes[cut]) fail("lexemes as cut");
    if (cut != lexemes.size() || lexemeBound(line) < cut) fail("lexemes as cut");

    std::string_view reason;
    std::optional<Ttree> tree = parseDefinitionLine(line, reason);
    // The recursive reading needs stack in proportion to the nesting; fuzz inputs are far
    // shorter than this.
    if (lexemes.size() > 5000) return 0;
    Toutcome expected = expectedOutcome(lexemes, met);
    if (tree.has_value() != expected.tree.has_value()) fail("parse succeeded or failed wrongly");
    // The same line as postfix bytes gives the same tree, or fails for the same reason.
    TpostfixTree postfix;
    std::string_view postfixReason;
    if (parseDefinitionLine(line, postfix, postfixReason) != tree.has_value())
      fail("postfix parse succeeded or failed wrongly");
    // And in a text that may be read past the line, as a batch's lines are (a short line takes a
    // cursor of its own there).
    const std::string inText = std::string(line) + std::string(TlineCursor::readAhead, 'A');
    TpostfixTree inTextPostfix;
    std::string_view inTextReason;
    if (parseDefinitionLine(std::string_view(inText).substr(0, line.size()), inTextPostfix,
                            inTextReason, nullptr, true) != tree.has_value() ||
        inTextPostfix.cells != postfix.cells || (!tree && inTextReason != postfixReason))
      fail("postfix parse in a text");
    if (!tree) {
      if (reason != expected.reason || postfixReason != reason) fail("failure reason");
      if (!line.empty()) warn(number, std::string(reason) + "; line ignored");
      continue;
    }
    if (checkedTreeText(*tree) != *expected.tree) fail("tree");
    Ttree rebuilt;
    std::vector<TnodeId> operands;
    rebuildTree(postfix.cells, rebuilt, operands);
    if (checkedTreeText(rebuilt) != *expected.tree) fail("postfix tree");
    for (const auto& warning : expected.warnings) warn(number, warning.second);
    kept.push_back(std::move(*expected.tree));
  }

  // The same file through the definition reader.
  int warningsFd = memoryFile("");
  TtreeList definitions;
  {
    TtextReader file(memoryFile(bytes), 1 << 12);
    TtextWriter warningsOut(warningsFd, false, nullptr, 1 << 12);
    readDefinitions(file, "DFile.TXT", definitions, warningsOut);
    warningsOut.flush();
  }
  std::size_t index = 0;
  for (const Ttree& tree : definitions) {
    if (index == kept.size() || checkedTreeText(tree) != kept[index]) fail("definition list");
    ++index;
  }
  if (index != kept.size()) fail("definition list length");
  if (warningCount > maxWarnings) {
    std::uint64_t more = warningCount - maxWarnings;
    warnings += "bineval: DFile.TXT: " + std::to_string(more) +
                (more == 1 ? " more warning" : " more warnings") + " not shown\n";
  }
  std::string written = memoryFileContents(warningsFd);
  if (written != warnings) fail("warnings");
  for (std::size_t at = 0; at < written.size();) {
    std::size_t end = written.find('\n', at);
    checkWarningLine(std::string_view(written).substr(at, end - at));
    at = end + 1;
  }
  ::close(warningsFd);
  return 0;
}
