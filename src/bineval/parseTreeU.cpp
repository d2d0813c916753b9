#include "parseTreeU.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "escapedTextU.h"

namespace {

TnodeId addNode(Ttree& tree, const TtreeNode& node) {
  if (tree.nodes.size() >= noNode) throw std::length_error("expression too large");
  tree.nodes.push_back(node);
  return static_cast<TnodeId>(tree.nodes.size() - 1);
}

// Whether `text` is `word`, whose length is known where it is asked, so that the comparison needs
// no call.
template <std::size_t N>
[[gnu::always_inline]] inline bool isWord(std::string_view text, const char (&word)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), word, N - 1) == 0;
}

// Consumes the lexeme at the cursor when its whole text is `word`.
template <class Cursor, std::size_t N>
[[gnu::always_inline]] inline bool takeOperator(Cursor& cursor, const char (&word)[N]) {
  if (cursor.atEnd() || !isWord(lexemeText(cursor), word)) return false;
  skipLexeme(cursor);
  return true;
}

// The parser builds either kind of tree through these. A postfix tree's nodes are numbered in
// the order they come: its operators find their operands by that order, not by the numbers.
[[gnu::always_inline]] inline TnodeId addLeaf(Ttree& tree, std::string_view text) {
  return addNode(tree, leafNode(text));
}
TnodeId addOperator(Ttree& tree, TnodeId left, TnodeId right, TopCode op) {
  return newOpNode(tree, left, right, op);
}

TnodeId countNode(TpostfixTree& tree) {
  if (tree.nodes >= noNode) throw std::length_error("expression too large");
  return static_cast<TnodeId>(tree.nodes++);
}
TnodeId addLeaf(TpostfixTree& tree, std::string_view text) {
  const std::size_t length = std::min(text.size(), maxLeafName);
  tree.cells.push_back(static_cast<std::uint8_t>(length));
  tree.cells.insert(tree.cells.end(), text.begin(), text.begin() + length);
  return countNode(tree);
}
// An operator whose left operand is the first node has a leaf there: at the root, the target.
// Only the root's mark is ever read.
TnodeId addOperator(TpostfixTree& tree, TnodeId left, TnodeId /*right*/, TopCode op) {
  const bool target = left == 0;
  tree.cells.push_back(
      static_cast<std::uint8_t>(postfixOperator | op | (target ? postfixTarget : 0)));
  return countNode(tree);
}

// A short line's postfix bytes, written in place: the line bounds how many there are, so that a
// write checks for no room and a node count for no overflow. A lexeme makes at most one node of
// at most its bytes and one more, and a line of n bytes has at most 2n + 1 lexemes (an "=" makes
// two) of at most n bytes in all. A leaf's name is copied as 8 bytes, which the line's readable
// bytes after it allow, and cut to its length by what comes next.
struct TshortPostfix {
  std::array<std::uint8_t, 3 * TshortLineCursor::below + 1 + 8> cells;
  std::uint8_t* out = cells.data();
  TnodeId nodes = 0;
  std::span<const std::uint8_t> written() const {
    return {cells.data(), static_cast<std::size_t>(out - cells.data())};
  }
};
[[gnu::always_inline]] inline TnodeId addLeaf(TshortPostfix& tree, std::string_view text) {
  const std::size_t length = std::min(text.size(), maxLeafName);
  *tree.out = static_cast<std::uint8_t>(length);
  std::memcpy(tree.out + 1, text.data(), 8);
  tree.out += 1 + length;
  return tree.nodes++;
}
[[gnu::always_inline]] inline TnodeId addOperator(TshortPostfix& tree, TnodeId left, TnodeId,
                                                  TopCode op) {
  *tree.out++ = static_cast<std::uint8_t>(postfixOperator | op | (left == 0 ? postfixTarget : 0));
  return tree.nodes++;
}

template <class Tree>
TnodeId fold(Tree& tree, TnodeId soFar, TnodeId operand, TopCode op) {
  return soFar == noNode ? operand : addOperator(tree, soFar, operand, op);
}

enum class Tlevel { primary, conjunction, disjunction };

// An open group: whether it negates, and the "or" and "and" levels that were in progress around
// it when its opener was met.
struct TopenGroup {
  bool negate;
  TnodeId orSoFar, andSoFar;
};

// The open groups, the first few held in place, so that a usual line allocates nothing for them.
class TgroupStack {
 public:
  bool empty() const { return size_ == 0; }
  void push(const TopenGroup& group) {
    if (size_ < inPlace) {
      held_[size_] = group;
    } else {
      more_.push_back(group);
    }
    ++size_;
  }
  TopenGroup pop() {
    if (--size_ < inPlace) return held_[size_];
    const TopenGroup group = more_.back();
    more_.pop_back();
    return group;
  }

 private:
  static constexpr std::size_t inPlace = 16;
  std::array<TopenGroup, inPlace> held_;
  std::vector<TopenGroup> more_;
  std::size_t size_ = 0;
};

void noteCloser(TparseNotes& notes, std::string_view closer) {
  if (closer != ")" && notes.oddClosers++ == 0) notes.firstOddCloser = closer;
}

// The descent below "=", with the levels of every open group on an explicit stack instead of the
// call stack, so that nesting depth costs heap only. Stops when the `outer` level is complete.
// Notes what it passes over when `notes` is set.
template <class Cursor, class Tree>
std::optional<TnodeId> parseLevel(Cursor& cursor, Tree& tree, Tlevel outer, TparseNotes* notes) {
  TgroupStack groups;
  TnodeId orSoFar = noNode, andSoFar = noNode;
  for (;;) {
    // primary -> "(" or skip | "NOT(" or skip | lexeme
    if (cursor.atEnd()) return std::nullopt;
    std::string_view text = lexemeText(cursor);
    skipLexeme(cursor);
    const bool negates = isWord(text, "NOT(");
    if (negates || isWord(text, "(")) {
      groups.push({negates, orSoFar, andSoFar});
      orSoFar = andSoFar = noNode;
      continue;
    }
    TnodeId operand = addLeaf(tree, text);
    if (notes && text.size() > maxLeafName &&
        (!notes->onlyNewLongNames || notes->longNamesMet.meet(text)))
      notes->newLongNames.push_back(text);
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
      const TopenGroup group = groups.pop();
      operand = group.negate ? addOperator(tree, orSoFar, noNode, opNot) : orSoFar;
      if (!cursor.atEnd()) {
        if (notes) noteCloser(*notes, lexemeText(cursor));
        skipLexeme(cursor);
      }
      orSoFar = group.orSoFar;
      andSoFar = group.andSoFar;
    }
  }
}

template <class Cursor, class Tree>
std::optional<TnodeId> parseDefinitionWith(Cursor& cursor, Tree& tree, TparseNotes* notes) {
  std::optional<TnodeId> soFar = parseLevel(cursor, tree, Tlevel::disjunction, notes);
  while (soFar && takeOperator(cursor, "=")) {
    std::optional<TnodeId> operand = parseLevel(cursor, tree, Tlevel::disjunction, notes);
    if (!operand) return std::nullopt;
    soFar = addOperator(tree, *soFar, *operand, opDefine);
  }
  return soFar;
}

}  // namespace

TnodeId newLeaf(Ttree& tree, std::string_view text) {
  return addLeaf(tree, text);
}

TnodeId newOpNode(Ttree& tree, TnodeId left, TnodeId right, TopCode op) {
  return addNode(tree, TtreeNode{false, op, 0, {}, left, right});
}

std::optional<TnodeId> parsePrimary(TlexemeCursor& cursor, Ttree& tree) {
  return parseLevel(cursor, tree, Tlevel::primary, nullptr);
}

std::optional<TnodeId> parseAnd(TlexemeCursor& cursor, Ttree& tree) {
  return parseLevel(cursor, tree, Tlevel::conjunction, nullptr);
}

std::optional<TnodeId> parseOr(TlexemeCursor& cursor, Ttree& tree) {
  return parseLevel(cursor, tree, Tlevel::disjunction, nullptr);
}

std::optional<TnodeId> parseDefinition(TlexemeCursor& cursor, Ttree& tree) {
  return parseDefinition(cursor, tree, nullptr);
}

std::optional<TnodeId> parseDefinition(TlexemeCursor& cursor, Ttree& tree, TparseNotes* notes) {
  return parseDefinitionWith(cursor, tree, notes);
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

std::optional<Ttree> parseDefinitionLine(std::string_view line, std::string_view& reason,
                                         TparseNotes* notes) {
  Ttree tree;
  if (!parseDefinitionLine(line, tree, reason, notes)) return std::nullopt;
  // Trees handed on to be compacted die soon; only much spare room is worth a copy.
  if (tree.nodes.capacity() / 4 > tree.nodes.size() / 3) tree.nodes.shrink_to_fit();
  return tree;
}

namespace {

// Each lexeme makes at most one node, of at most its bytes and one more.
void clearFor(Ttree& tree, std::string_view line) {
  tree.nodes.clear();
  tree.root = noNode;
  tree.nodes.reserve(lexemeBound(line));
}
void clearFor(TpostfixTree& tree, std::string_view line) {
  tree.cells.clear();
  tree.nodes = 0;
  // A lexeme of n bytes makes at most n + 1 of them, and a line seldom has more lexemes than bytes
  // (an "=" makes two): a short line takes that bound rather than a pass over its bytes to count
  // them, and grows past it where it must.
  constexpr std::size_t shortLine = 4096;
  tree.cells.reserve(line.size() < shortLine ? 2 * line.size() + 2
                                             : line.size() + lexemeBound(line));
}

bool hasTarget(Ttree& tree, TnodeId root) {
  tree.root = root;
  return definitionTarget(tree) != nullptr;
}
bool hasTarget(const TpostfixTree& tree, TnodeId /*root*/) {
  return postfixTargetName(tree.cells).has_value();
}
bool hasTarget(const TshortPostfix& tree, TnodeId /*root*/) {
  return postfixTargetName(tree.written()).has_value();
}

void clearNotes(TparseNotes* notes) {
  if (!notes) return;
  notes->newLongNames.clear();
  notes->oddClosers = 0;
  notes->firstOddCloser = {};
  notes->firstIgnored.reset();
}

// The line is cut as the parser goes, so its lexemes are never held.
template <class Cursor, class Tree>
bool parseLineWith(Cursor& cursor, Tree& tree, std::string_view& reason, TparseNotes* notes) {
  std::optional<TnodeId> root = parseDefinitionWith(cursor, tree, notes);
  if (notes && !cursor.atEnd()) notes->firstIgnored = lexemeText(cursor);
  if (!root || !hasTarget(tree, *root)) {
    reason = root ? "no target name" : "expression ends early";
    // A line that defines nothing reads no name: its long names stay new for the lines after it.
    if (notes && notes->onlyNewLongNames)
      for (std::string_view name : notes->newLongNames) notes->longNamesMet.forget(name);
    return false;
  }
  return true;
}

template <class Tree>
bool parseLineInto(std::string_view line, Tree& tree, std::string_view& reason, TparseNotes* notes,
                   bool readablePast) {
  clearNotes(notes);
  TlineCursor cursor(line, readablePast);
  clearFor(tree, line);
  return parseLineWith(cursor, tree, reason, notes);
}

// A short line in a batch, the usual kind, parsed by the same descent over the cursor and the
// postfix bytes made for it, and copied out once.
bool parseShortLine(std::string_view line, TpostfixTree& tree, std::string_view& reason,
                    TparseNotes* notes) {
  clearNotes(notes);
  TshortLineCursor cursor(line);
  TshortPostfix bytes;
  const bool parsed = parseLineWith(cursor, bytes, reason, notes);
  tree.cells.assign(bytes.cells.data(), bytes.out);
  tree.nodes = bytes.nodes;
  return parsed;
}

}  // namespace

bool parseDefinitionLine(std::string_view line, Ttree& tree, std::string_view& reason,
                         TparseNotes* notes, bool readablePast) {
  return parseLineInto(line, tree, reason, notes, readablePast);
}

bool parseDefinitionLine(std::string_view line, TpostfixTree& tree, std::string_view& reason,
                         TparseNotes* notes, bool readablePast) {
  if (readablePast && line.size() < TshortLineCursor::below)
    return parseShortLine(line, tree, reason, notes);
  return parseLineInto(line, tree, reason, notes, readablePast);
}

void rebuildTree(std::span<const std::uint8_t> cells, Ttree& tree, std::vector<TnodeId>& operands) {
  tree.nodes.clear();
  tree.root = noNode;
  if (cells.size() >= noNode) throw std::length_error("expression too large");
  tree.nodes.reserve(cells.size());
  // Operands wait on the stack of the nodes made so far: an operator takes the top one or two.
  operands.clear();
  walkPostfix(
      cells, [&](std::size_t, std::string_view name) { operands.push_back(addLeaf(tree, name)); },
      [&](TopCode op) {
        TnodeId right = noNode;
        if (op != opNot) {
          right = operands.back();
          operands.pop_back();
        }
        const TnodeId left = operands.back();
        operands.back() = addOperator(tree, left, right, op);
      });
  if (!operands.empty()) tree.root = operands.back();
}

void TtreeSink::takePostfix(TpostfixTree& tree, std::size_t task) {
  Ttree nodes;
  std::vector<TnodeId> operands;
  rebuildTree(tree.cells, nodes, operands);
  take(nodes, task);
}

TlongNames::Tslot& TlongNames::slot(std::string_view name, std::uint64_t hash) {
  std::string_view shown = name.substr(0, shownLexemeBytes);
  return slots_->find(hash, [&](const Tslot& slot) {
    return slot.length == name.size() && bytes_.compare(slot.offset, shown.size(), shown) == 0;
  });
}

std::uint64_t TlongNames::hashOf(std::string_view name) {
  return hashBytes(name.substr(0, shownLexemeBytes)) ^ name.size();
}

bool TlongNames::meet(std::string_view name) {
  if (!slots_) slots_.emplace();
  slots_->reserveFor(1);
  const std::uint64_t hash = hashOf(name);
  Tslot& found = slot(name, hash);
  if (found.empty()) {
    found = {hash, name.size(), bytes_.size(), true};
    bytes_ += name.substr(0, shownLexemeBytes);
    slots_->added();
    return true;
  }
  return !std::exchange(found.met, true);
}

void TlongNames::forget(std::string_view name) {
  if (!slots_) return;
  Tslot& found = slot(name, hashOf(name));
  if (!found.empty()) found.met = false;
}

std::string shownLexeme(std::string_view text) {
  if (text.empty()) return "an empty lexeme (from two spaces in a row or a space beside '=')";
  static constexpr TescapeRule rule{[](unsigned char byte) { return byte >= 0x20 && byte < 0x7f; },
                                    "\\x", false, "'\\"};
  std::string shown = "'";
  appendEscaped(shown, text.substr(0, shownLexemeBytes), rule);
  shown += '\'';
  if (text.size() > shownLexemeBytes) shown += "... (" + std::to_string(text.size()) + " bytes)";
  return shown;
}

namespace {

// The target's name, for a tree that has one.
std::optional<std::string_view> targetName(const Ttree& tree) {
  const TtreeNode* target = definitionTarget(tree);
  if (!target) return std::nullopt;
  return leafName(*target);
}
std::optional<std::string_view> targetName(const TpostfixTree& tree) {
  return postfixTargetName(tree.cells);
}

// Calls each(name) for every leaf the definition reads: all but its target.
template <class Each>
void eachLeafRead(const Ttree& tree, Each&& each) {
  const TtreeNode* target = definitionTarget(tree);
  for (const TtreeNode& node : tree.nodes)
    if (node.isLeaf && &node != target) each(leafName(node));
}
template <class Each>
void eachLeafRead(const TpostfixTree& tree, Each&& each) {
  const bool target = targetName(tree).has_value();  // the first leaf, if so
  walkPostfix(
      tree.cells,
      [&](std::size_t at, std::string_view name) {
        if (!target || at != 0) each(name);
      },
      [](TopCode) {});
}

// Names read but not defined: each name a definition reads that no input holds and no line above
// defines is kept with the line that reads it first, and at the end of the file those that no
// line defined at all are what is left. A name of at most 5 bytes is a key with its length in
// the top byte, kept in flat tables, so that a leaf costs a probe or two and a definition no heap
// object; the inputs are asked, not copied.
class TundefinedNames {
 public:
  // Sized for `expectedNames`, so that the table is not rebuilt while it fills.
  TundefinedNames(const TinputHolds& holds, std::size_t expectedNames)
      : holds_(holds), names_(expectedNames) {}

  template <class Tree>
  void take(const Tree& tree, std::uint64_t number) {
    Ttask& alone = tasks_.empty() ? tasks_.emplace_back() : tasks_[0];
    alone.reads.clear();
    eachLeafRead(tree, [&](std::string_view name) { expectLeaf(name, number, alone); });
    lookUpDueLeaves(alone);
    keepFirstReads(alone.reads);
    if (const auto target = targetName(tree)) add(nameKey(*target)).stored |= defined;
  }

  // The table faulted in ahead of the tasks that fill it (see TflatTable::faultIn).
  void faultIn(TthreadPool& pool, unsigned threads) { names_.faultIn(pool, threads); }

  // take for the trees of a batch of `lines` lines, parsed in `tasks` tasks at once: beginTask,
  // takeShared and endTask on the tasks' threads, then endBatch. Which lines define a name does
  // not depend on their order, so each task marks its targets at once with the others and looks
  // its leaves up; a name that no line had defined by then is kept with its line, and once the
  // batch's tasks are done, those that no line of it defined are taken in line order, each at the
  // first line reading it. What a task keeps is set up and summed up on its own thread: between
  // two batches every thread waits for the reader's.
  void beginBatch(std::size_t lines, std::size_t tasks) {
    names_.reserveFor(lines);
    if (tasks_.size() < tasks) tasks_.resize(tasks);
    if (hasReads_.size() < tasks) hasReads_.resize(tasks);
  }
  void beginTask(std::size_t task) {
    Ttask& mine = tasks_[task];
    mine.reads.clear();
    mine.recent.fill(0);
    mine.added = 0;
    mine.dueCount = 0;
    mine.leavesDue = 0;
  }
  // A target's or a leaf's slot is a miss in a table that outgrows the caches: it starts to load
  // when the line is taken, and the target is marked, the leaf looked up, some lines later or at
  // the task's end. The target counts as met at once, so that the task's later lines that read it
  // need not look it up.
  template <class Tree>
  void takeShared(const Tree& tree, std::uint64_t number, std::size_t task) {
    Ttask& mine = tasks_[task];
    eachLeafRead(tree, [&](std::string_view name) { expectLeaf(name, number, mine); });
    const auto target = targetName(tree);
    if (!target) return;
    const std::uint64_t stored = nameKey(*target) | held, hash = hashOf(stored);
    __builtin_prefetch(&names_.firstSlot(hash), 1);
    mine.recent[hash % mine.recent.size()] = stored;
    std::uint64_t& due = mine.due[mine.dueCount++ % mine.due.size()];
    if (mine.dueCount > mine.due.size()) mine.added += define(due);
    due = stored;
  }
  void endTask(std::size_t task) {
    Ttask& mine = tasks_[task];
    for (std::size_t k = 0; k < std::min(mine.dueCount, mine.due.size()); ++k)
      mine.added += define(mine.due[k]);
    mine.dueCount = 0;
    lookUpDueLeaves(mine);
    batchAdded_.fetch_add(mine.added, std::memory_order_relaxed);
    hasReads_[task] = !mine.reads.empty();
  }
  void endBatch(std::size_t tasks) {
    names_.added(batchAdded_.exchange(0, std::memory_order_relaxed));
    for (std::size_t t = 0; t < tasks; ++t)
      if (hasReads_[t]) keepFirstReads(tasks_[t].reads);
  }

  // The names no line defined, with the line that read each first, in line order.
  template <class Each>
  void forEachLeft(Each&& each) const {
    for (const auto& [key, number] : firstReads_)
      if (!(find(key)->stored & defined)) each(keyName(key), number);
  }

 private:
  // A name's key (nameKey: a leaf's name, of at most 5 bytes, leaves the top bytes free), with the
  // top bit set so that no key is the empty slot, and a bit for a name some line defines, so that
  // one table knows both what was met and what was defined.
  struct Tslot {
    std::uint64_t stored = 0;
    bool empty() const { return stored == 0; }
    std::uint64_t hash() const { return hashOf(stored & ~defined); }
  };

  static constexpr std::uint64_t held = std::uint64_t{1} << 63, defined = std::uint64_t{1} << 62;
  static std::uint64_t hashOf(std::uint64_t stored) {
    std::uint64_t h = stored * 0x9E3779B97F4A7C15;
    return h ^ (h >> 29) ^ (h >> 47);
  }
  // What one task of a batch (or take, alone) keeps: the leaves found nowhere, key and line, and
  // the names held or met lately, by their hash.
  struct Ttask {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;
    std::array<std::uint64_t, 256> recent{};
    std::size_t added = 0;               // names new to the table
    std::array<std::uint64_t, 8> due{};  // targets to mark defined, by dueCount modulo 8
    std::size_t dueCount = 0;
    // Leaves to look up, key and line, in line order by leavesDue modulo 32.
    std::array<std::pair<std::uint64_t, std::uint64_t>, 32> leaves{};
    std::size_t leavesDue = 0;
  };

  // Adds a leaf of a line to the task's reads if no input holds it and the table does not know it,
  // with the line; a name once held or met stays so, and one read again soon costs no probe. The
  // inputs are asked at once (their table is the one that may stay in the caches), the table
  // some leaves later or at lookUpDueLeaves.
  void expectLeaf(std::string_view name, std::uint64_t number, Ttask& task) const {
    const std::uint64_t key = nameKey(name), stored = key | held, hash = hashOf(stored);
    std::uint64_t& met = task.recent[hash % task.recent.size()];
    if (met == stored) return;
    met = stored;
    if (holds_(name)) return;
    __builtin_prefetch(&names_.firstSlot(hash));
    auto& due = task.leaves[task.leavesDue++ % task.leaves.size()];
    if (task.leavesDue > task.leaves.size()) lookUpLate(due, task);
    due = {key, number};
  }
  // The leaves expectLeaf left to look up, in line order; shared: while other threads mark names
  // defined.
  void lookUpDueLeaves(Ttask& task) const {
    const std::size_t size = task.leaves.size();
    for (std::size_t k = task.leavesDue - std::min(task.leavesDue, size); k < task.leavesDue; ++k)
      lookUpLate(task.leaves[k % size], task);
    task.leavesDue = 0;
  }
  void lookUpLate(const std::pair<std::uint64_t, std::uint64_t>& leaf, Ttask& task) const {
    if (!find<true>(leaf.first)) task.reads.push_back(leaf);
  }
  // Keeps the reads, in line order, of names still unknown: the first read of each.
  void keepFirstReads(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& reads) {
    for (const auto& [key, line] : reads)
      if (!find(key)) {
        add(key);
        firstReads_.emplace_back(key, line);
      }
  }
  // Marks the name defined from one of several threads; true when it was new.
  bool define(std::uint64_t stored) {
    return names_.put(
        hashOf(stored), Tslot{stored | defined},
        [&](const Tslot& s) { return (s.stored & ~defined) == stored; },
        [](const Tslot& s) { return Tslot{s.stored | defined}; });
  }
  // The slot of a name met, or null; shared: while other threads mark names defined.
  template <bool shared = false>
  const Tslot* find(std::uint64_t key) const {
    const std::uint64_t stored = key | held;
    const auto same = [&](const Tslot& s) { return (s.stored & ~defined) == stored; };
    if constexpr (shared) return names_.findShared(hashOf(stored), same);
    return names_.findExisting(hashOf(stored), same);
  }
  // The slot of a name, met from now on.
  Tslot& add(std::uint64_t key) {
    const std::uint64_t stored = key | held;
    names_.reserveFor(1);
    Tslot& slot = names_.find(hashOf(stored),
                              [&](const Tslot& s) { return (s.stored & ~defined) == stored; });
    if (slot.empty()) {
      slot.stored = stored;
      names_.added();
    }
    return slot;
  }

  const TinputHolds& holds_;
  TflatTable<Tslot> names_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> firstReads_;  // key, line
  std::vector<Ttask> tasks_;
  // By task of the batch: whether it kept reads; and the names its tasks added to the table.
  std::vector<char> hasReads_;
  std::atomic<std::size_t> batchAdded_{0};
};

// Whether a name is one of `names`: for callers that have the names rather than a lookup.
TinputHolds holdsOneOf(const std::vector<std::string_view>* names) {
  if (!names) return {};
  return [set = std::unordered_set<std::string_view>(names->begin(), names->end())](
             std::string_view name) { return set.contains(name); };
}

// The reader's warnings: the first maxWarnings are written, the rest only counted.
class TwarningLog {
 public:
  TwarningLog(TtextWriter& out, const std::string& fileName, const TinputHolds& holds,
              std::size_t expectedNames = 0)
      : out_(out), fileName_(fileName) {
    if (holds) undefined_.emplace(holds, expectedNames);
  }

  // Where the file's definitions are told apart from names nothing defines.
  template <class Tree>
  void takeTree(const Tree& tree, std::uint64_t number) {
    if (undefined_) undefined_->take(tree, number);
  }
  void faultIn(TthreadPool& pool, unsigned threads) {
    if (undefined_) undefined_->faultIn(pool, threads);
  }
  // takeTree for a batch of `lines` lines parsed in `tasks` tasks at once (see TundefinedNames).
  void beginBatch(std::size_t lines, std::size_t tasks) {
    if (undefined_) undefined_->beginBatch(lines, tasks);
  }
  template <class Tree>
  void takeShared(const Tree& tree, std::uint64_t number, std::size_t task) {
    if (undefined_) undefined_->takeShared(tree, number, task);
  }
  void beginTask(std::size_t task) {
    if (undefined_) undefined_->beginTask(task);
  }
  void endTask(std::size_t task) {
    if (undefined_) undefined_->endTask(task);
  }
  void endBatch(std::size_t tasks) {
    if (undefined_) undefined_->endBatch(tasks);
  }

  // Writes the text that `message()` makes as the warning for line `number`, while there is room.
  template <class Message>
  void warn(std::uint64_t number, Message message) {
    if (++count_ > maxWarnings) return;
    out_.write("bineval: " + fileName_ + ":" + std::to_string(number) + ": ");
    out_.write(message());
    out_.write("\n");
  }

  void finish() {
    if (undefined_)
      undefined_->forEachLeft([this](const std::string& name, std::uint64_t number) {
        warn(number, [&] { return shownLexeme(name) + " is not defined and reads as 0"; });
      });
    if (count_ <= maxWarnings) return;
    std::uint64_t more = count_ - maxWarnings;
    out_.write("bineval: " + fileName_ + ": " + std::to_string(more) +
               (more == 1 ? " more warning" : " more warnings") + " not shown\n");
  }

 private:
  TtextWriter& out_;
  const std::string& fileName_;
  std::uint64_t count_ = 0;
  std::optional<TundefinedNames> undefined_;
};

// The warnings of a line that gave a tree, in line order: the long names and the first odd
// closing lexeme as they come, then where the parse stopped.
void warnAboutNotes(TwarningLog& log, std::uint64_t number, const TparseNotes& notes) {
  bool closerDue = notes.oddClosers > 0;
  auto warnCloser = [&] {
    closerDue = false;
    log.warn(number, [&] {
      std::string text =
          "a group is closed by " + shownLexeme(notes.firstOddCloser) + " instead of ')'";
      if (notes.oddClosers == 2) text += "; so is 1 more group on this line";
      if (notes.oddClosers > 2)
        text += "; so are " + std::to_string(notes.oddClosers - 1) + " more groups on this line";
      return text;
    });
  };
  for (std::string_view name : notes.newLongNames) {
    if (closerDue && std::less<>()(notes.firstOddCloser.data(), name.data())) warnCloser();
    log.warn(number, [&] {
      return "name " + shownLexeme(name) + " is read as " +
             shownLexeme(name.substr(0, maxLeafName));
    });
  }
  if (closerDue) warnCloser();
  if (notes.firstIgnored)
    log.warn(number, [&] {
      return "reading stops at " + shownLexeme(*notes.firstIgnored) +
             "; the rest of the line is ignored";
    });
}

// Warns about what parsing line `number` gave, in file order: the notes of a line that gave a
// tree, or that the line was ignored (nothing for an empty line). Inline: it is asked of every
// line.
[[gnu::always_inline]] inline void warnAboutLine(TwarningLog& log, std::uint64_t number,
                                                 std::string_view line, bool gaveTree,
                                                 std::string_view reason,
                                                 const TparseNotes& notes) {
  if (gaveTree) {
    warnAboutNotes(log, number, notes);
  } else if (!line.empty()) {
    log.warn(number, [&] { return std::string(reason) + "; line ignored"; });
  }
}

}  // namespace

void noteLfLineEnds(int fd, std::string_view fileName, bool several, TtextWriter& warnings) {
  if (several || !endsLinesInLfAlone(fd)) return;
  warnings.write("bineval: ");
  warnings.write(fileName);
  warnings.write(
      ": its lines end in LF alone, and bineval ends lines at CR (CR LF), so it reads "
      "the whole file as one line\n");
}

void readDefinitions(const std::string& fileName, TtreeList& list, TtextWriter& warnings) {
  TtextReader file(fileName);
  readDefinitions(file, fileName, list, warnings);
  file.close();
}

void readDefinitions(TtextReader& file, const std::string& fileName, TtreeList& list,
                     TtextWriter& warnings, const std::vector<std::string_view>* inputNames) {
  const TinputHolds holds = holdsOneOf(inputNames);
  TwarningLog log(warnings, fileName, holds);
  TparseNotes notes;
  std::string line;
  for (std::uint64_t number = 1; !file.atEnd(); ++number) {
    file.readLine(line);
    std::string_view reason;
    std::optional<Ttree> tree = parseDefinitionLine(line, reason, &notes);
    if (tree) log.takeTree(*tree, number);
    warnAboutLine(log, number, line, tree.has_value(), reason, notes);
    if (tree) pushTree(list, std::move(*tree));
  }
  log.finish();
  reverseTrees(list);
}

namespace {

// Reads definition lines a batch at a time and parses the lines of a batch apart, on threads; their
// trees and notes are then taken in file order. A line too long to share a batch is parsed alone,
// as the plain reader would.
class TbatchParser {
 public:
  TbatchParser(TtreeSink& sink, TwarningLog& log, TthreadPool& pool, unsigned threads)
      : sink_(sink),
        log_(log),
        pool_(pool),
        threads_(threads),
        postfixFrom_(sink.postfixFrom()),
        shortBelow_(sink.shortBelow()) {}

  // The next batch's lines are read while the threads parse this one's. A failure to read them
  // is told once this batch's trees and warnings are out, as it was when reading came after.
  void read(TtextReader& file) {
    log_.faultIn(pool_, threads_);
    Tlines* now = &lines_[0];
    Tlines* next = &lines_[1];
    readBatch(file, *now);
    while (!now->ends.empty() || now->alone) {
      std::exception_ptr failure;
      const bool ahead = !now->alone;  // a long line is parsed alone before more are read
      parseBatch(*now, [&] {
        if (!ahead) return;
        try {
          readBatch(file, *next);
        } catch (...) {
          failure = std::current_exception();
        }
      });
      if (now->alone) {
        parseAlone(std::string_view(now->text).substr(now->aloneFrom));
        // The room a long line took is not kept.
        std::string().swap(now->text);
      }
      if (failure) {
        endSinkBatch();
        std::rethrow_exception(failure);
      }
      if (!ahead) readBatch(file, *next);
      std::swap(now, next);
    }
    endSinkBatch();
  }

 private:
  // A batch holds at most this many lines and bytes; a line from aloneBytes on is parsed alone.
  static constexpr std::size_t batchBytes = std::size_t{4} << 20, batchLines = definitionBatchLines,
                               aloneBytes = std::size_t{1} << 20;
  // Short lines go to the threads several at a time, since they are parsed faster than handed
  // out: a task takes lines until it holds taskBytes, each line counted lineCost bytes more.
  static constexpr std::size_t taskBytes = 4096, lineCost = 64;

  // A batch's lines, one after the other in one text, and where each starts and ends in it; a
  // batch that ends at a line from aloneBytes on holds that line after the others, to be parsed
  // alone. The lines are cut into tasks where they are read: beside the batch before's parsing,
  // not between two batches while every thread waits.
  struct Tlines {
    std::string text;
    std::vector<std::size_t> starts, ends;
    std::vector<std::size_t> taskStarts;  // the first line of each task, then the line count
    bool alone = false;
    std::size_t aloneFrom = 0;
    std::string_view line(std::size_t i) const {
      return std::string_view(text).substr(starts[i], ends[i] - starts[i]);
    }
  };

  // Reads the next batch's lines into `lines` and cuts them into tasks. Bytes the lines' cursors
  // may read follow the last one.
  void readBatch(TtextReader& file, Tlines& lines) {
    readLines(file, lines);
    if (!lines.alone) lines.text.append(TlineCursor::readAhead, ' ');
    cutTasks(lines);
  }

  static void cutTasks(Tlines& lines) {
    const std::size_t count = lines.ends.size();
    lines.taskStarts.clear();
    for (std::size_t i = 0, inTask = 0; i < count; ++i) {
      if (inTask == 0) lines.taskStarts.push_back(i);
      inTask += lines.ends[i] - lines.starts[i] + lineCost;
      if (inTask >= taskBytes) inTask = 0;
    }
    lines.taskStarts.push_back(count);
  }

  // Reads the next batch's lines into `lines`: one copy of their bytes, to where the next line
  // goes. Nothing when the file has ended.
  void readLines(TtextReader& file, Tlines& lines) {
    lines.text.clear();
    lines.starts.clear();
    lines.ends.clear();
    lines.alone = false;
    std::string& text = lines.text;
    // A file that one batch holds takes its room at once: grown by doubling, the text was copied
    // and its fresh pages faulted in at each step, while no thread could parse yet.
    if (const std::uint64_t left = file.bytesLeft(); left <= batchBytes + aloneBytes)
      text.reserve(static_cast<std::size_t>(left) + TlineCursor::readAhead);
    const auto full = [&] { return lines.ends.size() == batchLines || text.size() >= batchBytes; };
    while (!file.atEnd()) {
      // The lines already read in whole are taken in one copy, a line at a time only the rest.
      bool room = true;
      file.takeBufferedLines(text, aloneBytes, [&](std::size_t start, std::size_t end) {
        lines.starts.push_back(start);
        lines.ends.push_back(end);
        return room = !full();
      });
      if (!room || file.atEnd()) return;
      const std::size_t start = text.size();
      bool roomTaken = false;
      file.readLine([&](std::string_view piece) {
        // A line past aloneBytes takes room for the rest of the file at once: grown by doubling,
        // it would hold two copies of itself at the last step (170 MB for 100 MB of spaces).
        // Pages of the room it leaves unused are never touched.
        if (!roomTaken && text.size() - start >= aloneBytes) {
          roomTaken = true;
          try {
            text.reserve(text.size() + file.bytesLeft());  // the piece is among them
          } catch (const std::bad_alloc&) {                // then it grows as it goes, as before
          }
        }
        text.append(piece);
      });
      if (text.size() - start >= aloneBytes) {
        lines.alone = true;
        lines.aloneFrom = start;
        return;
      }
      lines.starts.push_back(start);
      lines.ends.push_back(text.size());
      if (full()) return;
    }
  }

  // A line's outcome. Kept from batch to batch, so that trees and notes reuse their memory.
  struct Tparsed {
    Ttree tree;
    TpostfixTree postfix;  // the tree instead, for a line the sink takes so
    bool parsed = false;   // the line gave the tree
    std::string_view reason;
    TparseNotes notes;
  };
  // A tree room this large is not kept for the lines after it.
  static constexpr std::size_t keptRoomNodes = std::size_t{1} << 16;

  void parseAlone(std::string_view text) {
    endSinkBatch();
    ++number_;
    const auto parse = [&](auto&& tree) {
      std::string_view reason;
      const bool gaveTree = parseDefinitionLine(text, tree, reason, &fileNotes_);
      if (gaveTree) {
        log_.takeTree(tree, number_);
        sink_.takeAlone(tree);
      }
      warnAboutLine(log_, number_, text, gaveTree, reason, fileNotes_);
    };
    if (text.size() >= postfixFrom_) return parse(TpostfixTree{});
    parse(Ttree{});
  }

  // Parses the batch's lines on the threads, `meanwhile` taking the first task, and takes their
  // trees and warnings in line order.
  template <class Meanwhile>
  void parseBatch(const Tlines& lines, Meanwhile&& meanwhile) {
    const std::size_t count = lines.ends.size();
    const std::vector<std::size_t>& taskStarts = lines.taskStarts;
    if (parsed_.size() < count) parsed_.resize(count);
    // A tree is taken by the names and the sink on the thread that parsed it, while its nodes are
    // in that core's cache.
    const std::size_t tasks = taskStarts.size() - 1;
    // The sink ends the batch before while this one is parsed: its tasks are numbered apart.
    const Trange ending = std::exchange(sinkBatch_, {});
    const std::size_t first = ending.first >= tasks ? 0 : ending.end;
    log_.beginBatch(count, tasks);
    sink_.beginBatch(first + tasks);
    if (quiet_.size() < tasks) quiet_.resize(tasks);
    // The sink's end of the batch before (a copy of its trees, which every thread waited for when
    // it came between the batches), and then its fault-ins, come second, not last: a fresh page
    // can take milliseconds, and taken last it would hold up the whole batch.
    pool_.parallelFor(tasks + 2, threads_, [&](std::size_t slot, unsigned) {
      if (slot == 0) return meanwhile();
      if (slot == 1) {
        endSinkBatch(ending);
        return sink_.meanwhile();
      }
      const std::size_t task = slot - 2;
      log_.beginTask(task);
      bool quiet = true;
      for (std::size_t i = taskStarts[task]; i < taskStarts[task + 1]; ++i) {
        Tparsed& p = parsed_[i];
        p.notes.onlyNewLongNames = false;
        const std::string_view text = lines.line(i);
        const auto parse = [&](auto& tree) {
          p.parsed = parseDefinitionLine(text, tree, p.reason, &p.notes, true);
          if (p.parsed) log_.takeShared(tree, number_ + 1 + i, task);
          return p.parsed;
        };
        if (text.size() >= postfixFrom_) {
          if (parse(p.postfix)) sink_.takePostfix(p.postfix, first + task);
        } else if (text.size() < shortBelow_) {
          if (parse(p.postfix)) sink_.takeShort(p.postfix, first + task);
        } else if (parse(p.tree)) {
          sink_.take(p.tree, first + task);
        }
        quiet = quiet && isQuiet(p, text);
      }
      log_.endTask(task);
      quiet_[task] = quiet;
    });
    log_.endBatch(tasks);
    sinkBatch_ = {first, first + tasks};
    // Most lines have nothing to tell: only the tasks that hold one take their lines in order.
    for (std::size_t task = 0; task < tasks; ++task) {
      if (quiet_[task]) continue;
      for (std::size_t i = taskStarts[task]; i < taskStarts[task + 1]; ++i)
        take(number_ + 1 + i, lines.line(i), parsed_[i]);
    }
    number_ += count;
  }

  // Whether take would do nothing with the line: it gave a tree and notes nothing, with rooms
  // that may be kept, or it is empty.
  static bool isQuiet(const Tparsed& p, std::string_view line) {
    if (!p.parsed) return line.empty();
    return p.notes.newLongNames.empty() && p.notes.oddClosers == 0 && !p.notes.firstIgnored &&
           p.tree.nodes.capacity() <= keptRoomNodes && p.postfix.cells.capacity() <= keptRoomNodes;
  }

  void take(std::uint64_t number, std::string_view line, Tparsed& p) {
    // Only the file's reader knows which long names earlier lines have met.
    if (p.parsed)
      std::erase_if(p.notes.newLongNames,
                    [this](std::string_view name) { return !fileNotes_.longNamesMet.meet(name); });
    warnAboutLine(log_, number, line, p.parsed, p.reason, p.notes);
    if (p.tree.nodes.capacity() > keptRoomNodes) p.tree = Ttree{};
    if (p.postfix.cells.capacity() > keptRoomNodes) p.postfix = TpostfixTree{};
    p.reason = {};
  }

  // A batch's tasks, as the sink numbers them.
  struct Trange {
    std::size_t first = 0, end = 0;
  };
  // Ends the sink's batch of tasks `range`, if it has any.
  void endSinkBatch(const Trange& range) {
    if (range.end > range.first) sink_.endBatch(range.first, range.end);
  }
  // Ends the sink's batch that has not ended yet, if any, on this thread.
  void endSinkBatch() { endSinkBatch(std::exchange(sinkBatch_, {})); }

  TtreeSink& sink_;
  TwarningLog& log_;
  TthreadPool& pool_;
  unsigned threads_;
  std::size_t postfixFrom_, shortBelow_;
  TparseNotes fileNotes_;        // the long names met in the file so far
  std::array<Tlines, 2> lines_;  // the batch parsed and the one read meanwhile
  std::vector<Tparsed> parsed_;
  std::vector<char> quiet_;   // by task: whether none of its lines has anything to tell
  Trange sinkBatch_;          // the sink's tasks of the batch parsed last, until the sink ends it
  std::uint64_t number_ = 0;  // of the batch's first line, less one
};

}  // namespace

void readDefinitions(TtextReader& file, const std::string& fileName, TtreeSink& sink,
                     TtextWriter& warnings, TthreadPool& pool, unsigned threads,
                     const TinputHolds& holds, std::size_t expectedNames) {
  TwarningLog log(warnings, fileName, holds, expectedNames);
  TbatchParser(sink, log, pool, threads).read(file);
  log.finish();
}

void readDefinitions(TtextReader& file, const std::string& fileName, TtreeList& list,
                     TtextWriter& warnings, TthreadPool& pool, unsigned threads,
                     const std::vector<std::string_view>* inputNames) {
  // Each task's trees wait in a list of their own until the batch's tasks are done.
  class TlistSink : public TtreeSink {
   public:
    explicit TlistSink(TtreeList& list) : list_(list) {}
    void beginBatch(std::size_t end) override {
      if (tasks_.size() < end) tasks_.resize(end);
    }
    void take(Ttree& tree, std::size_t task) override { tasks_[task].push_back(std::move(tree)); }
    void endBatch(std::size_t first, std::size_t end) override {
      for (std::size_t task = first; task < end; ++task) {
        for (Ttree& tree : tasks_[task]) pushTree(list_, std::move(tree));
        tasks_[task].clear();
      }
    }

   private:
    TtreeList& list_;
    std::vector<std::vector<Ttree>> tasks_;
  } sink(list);
  readDefinitions(file, fileName, sink, warnings, pool, threads, holdsOneOf(inputNames));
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

TbinStreamList TreferenceEngine::readInputs(const TopenFile& open, std::size_t readCapacity,
                                            std::string_view fileName, TtextWriter& warnings) {
  TtextReader file(open, readCapacity);
  TbinStreamList inputs = readStreams(file);
  noteLfLineEnds(file.descriptor(), fileName, holdsSeveral(inputs), warnings);
  file.close();
  return inputs;
}

TtreeList TreferenceEngine::readDefinitions(const TopenFile& open, std::size_t readCapacity,
                                            const std::string& fileName,
                                            const TbinStreamList& inputs, TtextWriter& warnings) {
  TtextReader file(open, readCapacity);
  std::vector<std::string_view> inputNames;
  for (const TbinStream& input : inputs) inputNames.push_back(input.name);
  TtreeList definitions;
  ::readDefinitions(file, fileName, definitions, warnings, &inputNames);
  noteLfLineEnds(file.descriptor(), fileName, holdsSeveral(definitions), warnings);
  file.close();
  return definitions;
}

TbinStreamList TreferenceEngine::run(const TbinStreamList& inputs, const TtreeList& definitions,
                                     TtextWriter& console) {
  return runDefinitions(inputs, definitions, console);
}

void TreferenceEngine::writeResults(const TopenFile& create, const TbinStreamList& results) {
  TtextWriter file = TtextWriter::createWith(create);
  writeStreams(file, results);
  file.close();
}
