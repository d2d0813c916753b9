#include "parseTreeU.h"

#include <algorithm>
#include <stdexcept>

namespace {

TnodeId addNode(Ttree& tree, const TtreeNode& node) {
  if (tree.nodes.size() >= noNode) throw std::length_error("expression too large");
  tree.nodes.push_back(node);
  return static_cast<TnodeId>(tree.nodes.size() - 1);
}

// Consumes the lexeme at the cursor when its whole text is `word`.
bool takeOperator(TlexemeCursor& cursor, std::string_view word) {
  if (cursor.atEnd() || lexemeText(cursor) != word) return false;
  cursor = nextLexeme(cursor);
  return true;
}

TnodeId fold(Ttree& tree, TnodeId soFar, TnodeId operand, TopCode op) {
  return soFar == noNode ? operand : newOpNode(tree, soFar, operand, op);
}

enum class Tlevel { primary, conjunction, disjunction };

// An open group: whether it negates, and the "or" and "and" levels that were in progress around
// it when its opener was met.
struct TopenGroup {
  bool negate;
  TnodeId orSoFar, andSoFar;
};

// The descent below "=", with the levels of every open group on an explicit stack instead of the
// call stack, so that nesting depth costs heap only. Stops when the `outer` level is complete.
std::optional<TnodeId> parseLevel(TlexemeCursor& cursor, Ttree& tree, Tlevel outer) {
  std::vector<TopenGroup> groups;
  TnodeId orSoFar = noNode, andSoFar = noNode;
  for (;;) {
    // primary -> "(" or skip | "NOT(" or skip | lexeme
    if (cursor.atEnd()) return std::nullopt;
    std::string_view text = lexemeText(cursor);
    cursor = nextLexeme(cursor);
    if (text == "(" || text == "NOT(") {
      groups.push_back({text == "NOT(", orSoFar, andSoFar});
      orSoFar = andSoFar = noNode;
      continue;
    }
    TnodeId operand = newLeaf(tree, text);
    for (;;) {  // a primary is complete: fold it into the levels above
      if (groups.empty() && outer == Tlevel::primary) return operand;
      // and -> primary { "AND" primary }
      andSoFar = fold(tree, andSoFar, operand, opAnd);
      if (takeOperator(cursor, "AND")) break;
      if (groups.empty() && outer == Tlevel::conjunction) return andSoFar;
      // or -> and { "OR" and }
      orSoFar = fold(tree, orSoFar, andSoFar, opOr);
      andSoFar = noNode;
      if (takeOperator(cursor, "OR")) break;
      if (groups.empty()) return orSoFar;
      // The innermost group's expression is complete: skip its closing lexeme.
      TopenGroup group = groups.back();
      groups.pop_back();
      operand = group.negate ? newOpNode(tree, orSoFar, noNode, opNot) : orSoFar;
      if (!cursor.atEnd()) cursor = nextLexeme(cursor);
      orSoFar = group.orSoFar;
      andSoFar = group.andSoFar;
    }
  }
}

}  // namespace

TnodeId newLeaf(Ttree& tree, std::string_view text) {
  TtreeNode leaf{true, opDefine, 0, {}, noNode, noNode};
  leaf.nameLength = static_cast<std::uint8_t>(std::min(text.size(), maxLeafName));
  std::copy_n(text.data(), leaf.nameLength, leaf.nameBytes.data());
  return addNode(tree, leaf);
}

TnodeId newOpNode(Ttree& tree, TnodeId left, TnodeId right, TopCode op) {
  return addNode(tree, TtreeNode{false, op, 0, {}, left, right});
}

std::optional<TnodeId> parsePrimary(TlexemeCursor& cursor, Ttree& tree) {
  return parseLevel(cursor, tree, Tlevel::primary);
}

std::optional<TnodeId> parseAnd(TlexemeCursor& cursor, Ttree& tree) {
  return parseLevel(cursor, tree, Tlevel::conjunction);
}

std::optional<TnodeId> parseOr(TlexemeCursor& cursor, Ttree& tree) {
  return parseLevel(cursor, tree, Tlevel::disjunction);
}

std::optional<TnodeId> parseDefinition(TlexemeCursor& cursor, Ttree& tree) {
  std::optional<TnodeId> soFar = parseOr(cursor, tree);
  while (soFar && takeOperator(cursor, "=")) {
    std::optional<TnodeId> operand = parseOr(cursor, tree);
    if (!operand) return std::nullopt;
    soFar = newOpNode(tree, *soFar, *operand, opDefine);
  }
  return soFar;
}

const TtreeNode* definitionTarget(const Ttree& tree) {
  if (tree.root == noNode || tree[tree.root].isLeaf) return nullptr;
  const TtreeNode& target = tree[tree[tree.root].left];
  return target.isLeaf ? &target : nullptr;
}

void pushTree(TtreeList& list, Ttree tree) {
  list.push_front(std::move(tree));
}

void reverseTrees(TtreeList& list) {
  list.reverse();
}

std::optional<Ttree> parseDefinitionLine(std::string_view line, std::string_view& reason) {
  TlexemeList lexemes;
  splitLexemes(lexemes, line);
  reverseLexemes(lexemes);
  TlexemeCursor cursor = lexemeCursor(lexemes);
  Ttree tree;
  tree.nodes.reserve(lexemes.size());  // each lexeme makes at most one node
  std::optional<TnodeId> root = parseDefinition(cursor, tree);
  freeLexemes(lexemes);
  if (!root) {
    reason = "expression ends early";
    return std::nullopt;
  }
  tree.root = *root;
  if (!definitionTarget(tree)) {
    reason = "no target name";
    return std::nullopt;
  }
  tree.nodes.shrink_to_fit();
  return tree;
}

void readDefinitions(const std::string& fileName, TtreeList& list, TtextWriter& warnings) {
  TtextReader file(fileName);
  readDefinitions(file, fileName, list, warnings);
  file.close();
}

void readDefinitions(TtextReader& file, const std::string& fileName, TtreeList& list,
                     TtextWriter& warnings) {
  std::string line;
  for (std::uint64_t number = 1; !file.atEnd(); ++number) {
    file.readLine(line);
    std::string_view reason;
    if (std::optional<Ttree> tree = parseDefinitionLine(line, reason)) {
      pushTree(list, std::move(*tree));
    } else if (!line.empty()) {
      warnings.write("bineval: " + fileName + ":" + std::to_string(number) + ": ");
      warnings.write(reason);
      warnings.write("; line ignored\n");
    }
  }
  reverseTrees(list);
}

bool evalNode(const Ttree& tree, TnodeId node, const TbinStreamList& environment,
              Tposition position, TtextWriter& console) {
  // Operators waiting for the value of their left operand; a right operand is evaluated in its
  // parent's place, since its value is the parent's.
  std::vector<TnodeId> waiting;
  for (;;) {
    while (!tree[node].isLeaf) {
      if (tree[node].op != opDefine) waiting.push_back(node);
      node = tree[node].op == opDefine ? tree[node].right : tree[node].left;
    }
    bool value = streamBit(environment, leafName(tree[node]), position, console);
    for (;;) {
      if (waiting.empty()) return value;
      const TtreeNode& parent = tree[waiting.back()];
      waiting.pop_back();
      if (parent.op == opNot) {
        value = !value;
      } else if (value != (parent.op == opOr)) {  // no short-circuit: the right decides
        node = parent.right;
        break;
      }
    }
  }
}

TbinStreamList runDefinitions(const TbinStreamList& inputs, const TtreeList& definitions,
                              TtextWriter& console) {
  TbinStreamList environment = inputs;
  TbinStreamList results;
  for (const Ttree& definition : definitions) {
    const TtreeNode* target = definitionTarget(definition);
    if (!target) continue;
    std::string text(leafName(*target));
    text += '=';
    Tposition length = longestStream(environment);
    for (Tposition p = 1; p <= length; ++p)
      text += evalNode(definition, definition.root, environment, p, console) ? '1' : '0';
    TstreamLine halves = splitStreamLine(text);
    addStream(results, halves.name, halves.bits);
    addStream(environment, halves.name, halves.bits);
  }
  return results;
}
