// parseTreeU: expression trees, the parser that builds them from a line's lexemes, the reader of
// the definition file, and the reference evaluator with the run over all definitions.
#pragma once

#include <array>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binStreamsU.h"
#include "lexemeListU.h"
#include "textFilesU.h"

enum TopCode : std::uint8_t { opDefine = 0, opOr = 1, opAnd = 2, opNot = 3 };

// Nodes link to each other by index into their tree's node vector.
using TnodeId = std::uint32_t;
inline constexpr TnodeId noNode = UINT32_MAX;

inline constexpr std::size_t maxLeafName = 5;

// A leaf (a signal name of at most 5 bytes) or an operator node; one fixed-size block either way.
struct TtreeNode {
  bool isLeaf;
  TopCode op;               // operator nodes
  std::uint8_t nameLength;  // leaves
  std::array<char, maxLeafName> nameBytes;
  TnodeId left;   // operator nodes: first operand
  TnodeId right;  // operator nodes: second operand, noNode for opNot
};

inline std::string_view leafName(const TtreeNode& leaf) {
  return {leaf.nameBytes.data(), leaf.nameLength};
}

// One definition's nodes. They live in one vector, so a tree of any depth is released without
// recursion.
struct Ttree {
  std::vector<TtreeNode> nodes;
  TnodeId root = noNode;
  const TtreeNode& operator[](TnodeId id) const { return nodes[id]; }
};

// A leaf holding the first 5 bytes of `text`.
TnodeId newLeaf(Ttree& tree, std::string_view text);
TnodeId newOpNode(Ttree& tree, TnodeId left, TnodeId right, TopCode op);

// The parsers move `cursor` past every lexeme they consume. Each returns the root of what it
// parsed, or nothing when the lexemes run out where a primary is needed.
//   definition -> or { "=" or }
//   or         -> and { "OR" and }
//   and        -> primary { "AND" primary }
//   primary    -> "(" or skip | "NOT(" or skip | lexeme
// A group's "skip" consumes whatever lexeme follows its expression, or nothing at the line's end.
std::optional<TnodeId> parseDefinition(TlexemeCursor& cursor, Ttree& tree);
std::optional<TnodeId> parseOr(TlexemeCursor& cursor, Ttree& tree);
std::optional<TnodeId> parseAnd(TlexemeCursor& cursor, Ttree& tree);
std::optional<TnodeId> parsePrimary(TlexemeCursor& cursor, Ttree& tree);

// The target leaf of a definition: its root's left operand when that is a leaf; none otherwise.
const TtreeNode* definitionTarget(const Ttree& tree);

// The definition list: grown at the front while reading, then reversed into file order.
using TtreeList = std::forward_list<Ttree>;

void pushTree(TtreeList& list, Ttree tree);
void reverseTrees(TtreeList& list);

// Parses one definition line into a tree with a target; on failure returns nothing and sets
// `reason` to a short phrase.
std::optional<Ttree> parseDefinitionLine(std::string_view line, std::string_view& reason);

// Reads the definition file, one tree per line with a target, in file order. A line that gives
// none contributes nothing and, unless it is empty, writes a warning line to `warnings`.
void readDefinitions(const std::string& fileName, TtreeList& list, TtextWriter& warnings);
// The same on an open file, whose lines the warnings name as `fileName`; does not close.
void readDefinitions(TtextReader& file, const std::string& fileName, TtreeList& list,
                     TtextWriter& warnings);

// The reference evaluator: the truth of the subtree `node` at `position`, left before right,
// with short-circuit "OR" and "AND"; leaves are looked up with streamBit.
bool evalNode(const Ttree& tree, TnodeId node, const TbinStreamList& environment,
              Tposition position, TtextWriter& console);

// Evaluates every definition at every position, in file order, each one seeing the inputs and the
// results above it; returns the results, last definition first.
TbinStreamList runDefinitions(const TbinStreamList& inputs, const TtreeList& definitions,
                              TtextWriter& console);

// The reference engine for a whole job: text records, one tree walk per position.
struct TreferenceEngine {
  using Tinputs = TbinStreamList;
  using Tresults = TbinStreamList;
  Tinputs readInputs(const TopenFile& open, std::size_t readCapacity) {
    TtextReader file(open, readCapacity);
    Tinputs inputs = readStreams(file);
    file.close();
    return inputs;
  }
  Tresults run(const Tinputs& inputs, const TtreeList& definitions, TtextWriter& console) {
    return runDefinitions(inputs, definitions, console);
  }
  void writeResults(const TopenFile& create, const Tresults& results) {
    TtextWriter file = TtextWriter::createWith(create);
    writeStreams(file, results);
    file.close();
  }
};
