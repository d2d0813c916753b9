// parseTreeU: expression trees, the parser that builds them from a line's lexemes, the reader of
// the definition file, and the reference evaluator with the run over all definitions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binStreamsU.h"
#include "flatTableU.h"
#include "lexemeListU.h"
#include "textFilesU.h"
#include "threadPoolU.h"

enum TopCode : std::uint8_t { opDefine = 0, opOr = 1, opAnd = 2, opNot = 3 };

// Nodes link to each other by index into their tree's node vector.
using TnodeId = std::uint32_t;
inline constexpr TnodeId noNode = UINT32_MAX;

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

// A tree as bytes in postfix order, operands before their operator, for what need not be held as
// nodes: a leaf is its name's length (at most 5) and bytes, an operator one byte, postfixOperator
// with its TopCode, and the root's also with postfixTarget when its left operand, the first leaf,
// is the definition's target (see definitionTarget).
inline constexpr std::uint8_t postfixOperator = 0x80, postfixTarget = 0x40;
struct TpostfixTree {
  std::vector<std::uint8_t> cells;
  std::size_t nodes = 0;
};

// The tree of postfix bytes as nodes, into `tree`, whose memory is reused; `operands` is the
// walk's stack.
void rebuildTree(std::span<const std::uint8_t> cells, Ttree& tree, std::vector<TnodeId>& operands);
// The length of the leaf whose bytes start at `at`, never more than maxLeafName.
inline std::size_t postfixLeafLength(const std::uint8_t* at) {
  return std::min<std::size_t>(*at, maxLeafName);
}
// The name of the target, when the root says there is one: the first leaf.
inline std::optional<std::string_view> postfixTargetName(std::span<const std::uint8_t> cells) {
  constexpr std::uint8_t marks = postfixOperator | postfixTarget;
  // A leaf alone has no operator: its last byte is a byte of its name.
  if (cells.empty() || cells.size() == 1 + postfixLeafLength(cells.data()) ||
      (cells.back() & marks) != marks)
    return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(cells.data() + 1),
                          postfixLeafLength(cells.data()));
}
// Calls leaf(offset, name) for each leaf, at the offset of its first byte, and op(code) for each
// operator, in the order of the bytes. The bytes are the parser's, so a length is taken as it
// stands.
template <class Leaf, class Op>
[[gnu::always_inline]] inline void walkPostfix(std::span<const std::uint8_t> cells, Leaf&& leaf,
                                               Op&& op) {
  const std::uint8_t* const from = cells.data();
  for (const std::uint8_t *at = from, *to = from + cells.size(); at < to;) {
    if (*at & postfixOperator) {
      op(static_cast<TopCode>(*at++ & 3));
      continue;
    }
    const std::size_t length = *at;
    leaf(static_cast<std::size_t>(at - from),
         std::string_view(reinterpret_cast<const char*>(at + 1), length));
    at += 1 + length;
  }
}

// The leaf node of `text`: its first 5 bytes.
[[gnu::always_inline]] inline TtreeNode leafNode(std::string_view text) {
  TtreeNode leaf{true, opDefine, 0, {}, noNode, noNode};
  leaf.nameLength = static_cast<std::uint8_t>(std::min(text.size(), maxLeafName));
  std::copy_n(text.data(), leaf.nameLength, leaf.nameBytes.data());
  return leaf;
}
// A leaf holding the first 5 bytes of `text`.
TnodeId newLeaf(Ttree& tree, std::string_view text);
TnodeId newOpNode(Ttree& tree, TnodeId left, TnodeId right, TopCode op);

// A warning shows at most this many bytes of a lexeme.
inline constexpr std::size_t shownLexemeBytes = 32;

// Names longer than 5 bytes, told apart as a warning shows them: by their first shownLexemeBytes
// bytes and their length, so that a 100 MB name is neither copied nor hashed whole. A flat table
// probed in place, so that a line of millions of long names costs one probe and no allocation
// for each.
class TlongNames {
 public:
  // Whether `name` is met for the first time, or the first time since it was forgotten.
  bool meet(std::string_view name);
  void forget(std::string_view name);

 private:
  struct Tslot {
    std::uint64_t hashed = 0;
    std::size_t length = 0;  // of the whole name; 0 for a free slot, as a long name is never empty
    std::size_t offset = 0;  // of its shown bytes in bytes_
    bool met = false;
    bool empty() const { return length == 0; }
    std::uint64_t hash() const { return hashed; }
  };

  static std::uint64_t hashOf(std::string_view name);
  // The name's slot, or the free slot where it belongs.
  Tslot& slot(std::string_view name, std::uint64_t hash);

  // Made with the first name met: a batch's parser keeps notes for thousands of lines, and most
  // lines meet none.
  std::optional<TflatTable<Tslot>> slots_;
  std::string bytes_;  // the shown bytes of every name, one after the other
};

// What parsing the lines of one file passed over without a word, for the reader's warnings. The
// views point into the line parsed last.
struct TparseNotes {
  // Names cut to 5 bytes that no earlier line with a tree used, in line order.
  std::vector<std::string_view> newLongNames;
  std::size_t oddClosers = 0;       // groups closed by a lexeme other than ")"
  std::string_view firstOddCloser;  // the lexeme that closed the first of them
  // Set by parseDefinitionLine when the parse stopped before the line's end: where it stopped.
  std::optional<std::string_view> firstIgnored;
  TlongNames longNamesMet;  // across lines
  // When false, every long name of the line is noted, in line order, met or not: lines parsed
  // apart from each other leave the meeting to whoever reads their notes in file order.
  bool onlyNewLongNames = true;
};

// The parsers move `cursor` past every lexeme they consume. Each returns the root of what it
// parsed, or nothing when the lexemes run out where a primary is needed.
//   definition -> or { "=" or }
//   or         -> and { "OR" and }
//   and        -> primary { "AND" primary }
//   primary    -> "(" or skip | "NOT(" or skip | lexeme
// A group's "skip" consumes whatever lexeme follows its expression, or nothing at the line's end.
std::optional<TnodeId> parseDefinition(TlexemeCursor& cursor, Ttree& tree);
// The same, adding to `notes`, when set, the new long names and the odd closing lexemes it passes.
std::optional<TnodeId> parseDefinition(TlexemeCursor& cursor, Ttree& tree, TparseNotes* notes);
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
// `reason` to a short phrase. When `notes` is set, fills its fields for the line afresh; the long
// names of a line without a tree stay new.
std::optional<Ttree> parseDefinitionLine(std::string_view line, std::string_view& reason,
                                         TparseNotes* notes = nullptr);
// The same into `tree`, whose memory is reused; returns whether the line gave a tree.
// `readablePast`: the line was cut from a text that holds TlineCursor::readAhead bytes after it.
bool parseDefinitionLine(std::string_view line, Ttree& tree, std::string_view& reason,
                         TparseNotes* notes = nullptr, bool readablePast = false);
// The same as postfix bytes, for a line too long to hold as nodes, and for a short one that goes
// straight to the engine (such a line in a text, readable past, is cut by a TshortLineCursor).
bool parseDefinitionLine(std::string_view line, TpostfixTree& tree, std::string_view& reason,
                         TparseNotes* notes = nullptr, bool readablePast = false);

// How a warning shows a lexeme: in single quotes, with bytes outside printable ASCII and the
// quote and backslash escaped as \xHH, \' and \\; a lexeme longer than shownLexemeBytes by its
// first bytes and its length; the empty lexeme in words.
std::string shownLexeme(std::string_view text);

// The definition reader writes at most this many warnings, then one line that counts the rest.
inline constexpr std::uint64_t maxWarnings = 100;

// Reads the definition file, one tree per line with a target, in file order. A line that gives
// none contributes nothing and, unless it is empty, writes a warning line to `warnings`. A line
// that gives a tree warns where it was read other than as written: a name cut to 5 bytes (once
// per distinct name in the file), a group closed by a lexeme other than ")", a parse that stopped
// before the line's end. Given the names the inputs hold, it also notes, after those warnings and
// within their cap, each name that a definition reads but that neither an input holds nor any
// line defines, once, at the line that reads it first.
void readDefinitions(const std::string& fileName, TtreeList& list, TtextWriter& warnings);
// The same on an open file, whose lines the warnings name as `fileName`; does not close.
void readDefinitions(TtextReader& file, const std::string& fileName, TtreeList& list,
                     TtextWriter& warnings,
                     const std::vector<std::string_view>* inputNames = nullptr);
// The same, parsing batches of lines on up to `threads` threads of `pool`; the trees and the
// warnings come out as in file order.
void readDefinitions(TtextReader& file, const std::string& fileName, TtreeList& list,
                     TtextWriter& warnings, TthreadPool& pool, unsigned threads,
                     const std::vector<std::string_view>* inputNames = nullptr);
// The same, handing the trees to `sink` as soon as their batch of lines is parsed, so that the
// caller need not hold them all as trees. The inputs are told by `holds`, whether an input holds a
// name, rather than by their names; the names lines define are kept in a table sized for
// `expectedNames` of them and faulted in ahead of the threads that fill it.
//
// A batch's lines are parsed in tasks at once on the threads, and the next batch's lines read
// meanwhile; a batch holds at most definitionBatchLines lines. Its tasks are numbered [first,
// end) in file order. The sink hears beginBatch(end) on the reader's thread, then take(tree, task)
// on each task's thread for its trees in line order. It hears endBatch(first, end) on some thread
// while the next batch is parsed, whose tasks are numbered apart, followed there by meanwhile();
// the batches end in file order, the last before readDefinitions returns. take may take the tree's
// nodes; the room it leaves is parsed into again.
inline constexpr std::size_t definitionBatchLines = 8192;
class TtreeSink {
 public:
  virtual ~TtreeSink() = default;
  // Tasks numbered below `end` may come: their rooms are made, and those of a batch not ended yet
  // are kept.
  virtual void beginBatch(std::size_t end) = 0;
  virtual void take(Ttree& tree, std::size_t task) = 0;
  // Lines of this many bytes and more hand their trees over as postfix bytes instead of nodes.
  virtual std::size_t postfixFrom() const { return SIZE_MAX; }
  // take for such a tree; may take its bytes.
  virtual void takePostfix(TpostfixTree& tree, std::size_t task);
  // Lines shorter than this hand theirs over as postfix bytes too, to takeShort, which may take
  // the bytes as well.
  virtual std::size_t shortBelow() const { return 0; }
  virtual void takeShort(TpostfixTree& tree, std::size_t task) { takePostfix(tree, task); }
  // Work of the sink's own that need not wait for the next batch.
  virtual void meanwhile() {}
  virtual void endBatch(std::size_t first, std::size_t end) = 0;
  // One tree, as a batch of its own on the caller's thread, once every batch before has ended.
  void takeAlone(Ttree& tree) {
    beginBatch(1);
    take(tree, 0);
    endBatch(0, 1);
  }
  void takeAlone(TpostfixTree& tree) {
    beginBatch(1);
    takePostfix(tree, 0);
    endBatch(0, 1);
  }
};
using TinputHolds = std::function<bool(std::string_view name)>;
void readDefinitions(TtextReader& file, const std::string& fileName, TtreeSink& sink,
                     TtextWriter& warnings, TthreadPool& pool, unsigned threads,
                     const TinputHolds& holds = {}, std::size_t expectedNames = 0);

// Notes once on `warnings` that the file behind `fd`, named `fileName`, ends its lines in LF
// alone, when it does. Only a file whose reading gave at most one signal or definition can be
// one line, so a file that gave `several` is not looked at again.
void noteLfLineEnds(int fd, std::string_view fileName, bool several, TtextWriter& warnings);

// Whether a list holds more than one element, without walking it.
template <class List>
bool holdsSeveral(const List& list) {
  return !list.empty() && std::next(list.begin()) != list.end();
}

// The reference evaluator: the truth of the subtree `node` at `position`, left before right,
// with short-circuit "OR" and "AND"; leaves are looked up with streamBit.
bool evalNode(const Ttree& tree, TnodeId node, const TbinStreamList& environment,
              Tposition position, TtextWriter& console);

// Evaluates every definition at every position, in file order, each one seeing the inputs and the
// results above it; returns the results, last definition first.
TbinStreamList runDefinitions(const TbinStreamList& inputs, const TtreeList& definitions,
                              TtextWriter& console);

// The reference engine for a whole job, as runJob takes engines: text records, one tree walk per
// position.
struct TreferenceEngine {
  using Tinputs = TbinStreamList;
  using Tdefinitions = TtreeList;
  using Tresults = TbinStreamList;
  Tinputs readInputs(const TopenFile& open, std::size_t readCapacity, std::string_view fileName,
                     TtextWriter& warnings);
  TtreeList readDefinitions(const TopenFile& open, std::size_t readCapacity,
                            const std::string& fileName, const Tinputs& inputs,
                            TtextWriter& warnings);
  Tresults run(const Tinputs& inputs, const TtreeList& definitions, TtextWriter& console);
  void writeResults(const TopenFile& create, const Tresults& results);
};
