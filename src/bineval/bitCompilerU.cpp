#include "bitCompilerU.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace {

// Emits code for a tree. Evaluation order is observable only through the reports of missing leaves,
// so it is kept exactly where one lies below, and chosen freely elsewhere: an operand that is a
// literal (a present leaf, or NOT of one) becomes an item of the chain on the other side, and of
// two larger operands the one that needs more stack rows goes first (Sethi-Ullman numbering), so
// that the stack stays shallow. NOT costs nothing: it flips a complement.
//
// The code for 'X=A AND ( Q OR NOT( B ) )' where Q is missing, with the value stack after each
// instruction and the reach: the positions where evaluation gets to that instruction, R being all
// of the block's positions.
//
//   load A          values: A              reach: R
//   reachAnd        values: A              reach: R, R&A   the AND's right only where A is true
//   missing Q #0    values: A, 0           reach: R, R&A   report slot 0 takes R&A: Q is reported
//   apply ~B (OR)   values: A, 0|~B        reach: R, R&A   (NOT( B ) needs no reach of its own)
//   reachDone       values: A, 0|~B        reach: R
//   combine (AND)   values: A&(0|~B)       reach: R
//
// Every step of a chain is u = (u ^ before) & (operand ^ flip): OR is AND of the complements,
// complemented, so 'apply ~B (OR)' is the item (before ~0, flip 0) with a result of ~0.
}  // namespace

struct TcompileRoom::Tstore {
  // 8 bytes, as a long line has tens of millions. `need` only picks which operand goes first, so
  // it stops growing at its largest value.
  static constexpr std::uint32_t largestNeed = (std::uint32_t{1} << 30) - 1;
  struct Tnode {
    std::uint32_t literal = missingRecord;  // the record of a present leaf, or of NOT of one
    std::uint32_t need : 30 = 1;            // stack rows its value takes
    std::uint32_t literalFlip : 1 = 0;
    std::uint32_t missing : 1 = 0;  // a missing leaf lies below
  };

  // Kept to 8 bytes, since a long chain leaves a step or two a level waiting.
  struct Tstep {
    // visitCombine: visit `node`, then combine; one step while the other operand is made
    enum Tkind : std::uint8_t { visit, item, reach, reachDone, combine, visitCombine };
    Tstep(Tkind kind, TnodeId node, TopCode op, bool negate)
        : node(node), kind(kind), op(op), negate(negate) {}
    TnodeId node;
    Tkind kind;
    TopCode op;
    bool negate;
  };

  std::vector<Tnode> nodes;
  std::vector<Tstep> steps;
  // The sources of the program compiling, by record: open addressing, a free slot's record
  // missingRecord.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sources;

  // Compiling from postfix bytes: the subtrees and the operands still open, the reaches found, and
  // the records of the leaves in their order.
  struct Tsubtree {
    std::size_t start;
    bool missing;
  };
  // An operand still open: a value in the rows, or a short chain of literals not yet emitted, its
  // first literal and then each further one with the operator that joins it. Held back, the chain
  // can still be made beside the other side's row and merged into it, as Tcompiler's order makes.
  struct TchainStep {
    std::uint32_t record;
    bool flip;
    TopCode op;
    bool negateAfter;  // NOT of the chain so far
  };
  static constexpr std::uint8_t heldSteps = 4;
  struct Toperand {
    std::array<TchainStep, heldSteps> steps;
    std::uint8_t held = 0;   // steps not yet emitted; 0 for a value in the rows
    bool reachOpen = false;  // the reach of the operand to its right has started
  };
  std::vector<Tsubtree> subtrees;
  std::vector<Toperand> operands;
  std::vector<std::pair<std::size_t, TopCode>> reaches;
  std::vector<std::uint32_t> records;
  // Small programs, freed together: a batch of them would otherwise cost a free each, and more
  // where the thread freeing them is not the one that made them.
  std::pmr::monotonic_buffer_resource programs;
};

TcompileRoom::TcompileRoom() : store_(std::make_unique<Tstore>()) {}
void TcompileRoom::releasePrograms() {
  store_->programs.release();
}
TcompileRoom::TcompileRoom(TcompileRoom&&) noexcept = default;
TcompileRoom& TcompileRoom::operator=(TcompileRoom&&) noexcept = default;
TcompileRoom::~TcompileRoom() = default;

namespace {

// A present leaf's record, or NOT of one.
struct Tliteral {
  std::uint32_t record;
  bool flip;
};

// Emits the instructions and items of one program; both compilers below say what to emit.
class TprogramWriter {
 public:
  // `compact`: compact items and their sources instead of items.
  TprogramWriter(const Tenvironment& environment, TcompileRoom& room,
                 std::pmr::memory_resource* memory, bool compact)
      : environment_(environment),
        sourceOf_(room.store().sources),
        program_(memory),
        compact_(compact) {
    if (compact) program_.compact = std::make_unique<TcompactItems>(memory);
  }

  // Every present leaf makes one item, and about every other one an instruction.
  void reserve(std::size_t presentLeaves) {
    program_.code.reserve(presentLeaves / 2 + 1);
    if (!compact_) return program_.items.reserve(presentLeaves);
    program_.compact->items.reserve(presentLeaves);
    program_.compact->sources.reserve(std::min(presentLeaves, firstSources));
  }

  // A new row: all ones AND the literal.
  void load(Tliteral literal, bool negate) {
    emit({TinstrCode::load});
    open_ = true;
    addItem(literal, false, negate);
    program_.code.back().itemCount = 1;
  }

  // Report slots are numbered in evaluation order, which is the order of emission.
  void missing(std::string_view name, bool negate) {
    auto slot = static_cast<std::uint32_t>(program_.reports.size());
    program_.reports.push_back(notFoundReport(name));
    emit({TinstrCode::missing, false, false, negate, 0, 0, slot});
  }

  // top = top OP literal, complemented if `negate`, as one more item of the top's chain.
  void applyLiteral(Tliteral literal, TopCode op, bool negate) {
    if (!open_) emit({TinstrCode::apply, false, false, false, itemsSoFar()});
    open_ = true;
    Tinstruction& chain = program_.code.back();
    if (op == opAnd) {
      addItem(literal, chain.result, false);
      chain.result = false;
    } else {  // a | b = ~(~a & ~b)
      addItem(literal, !chain.result, true);
      chain.result = true;
    }
    chain.itemCount += 1;
    if (negate) chain.result = !chain.result;
  }

  // Pops the top row into the one below: below = below OP top, complemented if `negate`.
  void combine(TopCode op, bool negate) {
    const bool complement = op == opOr;
    Tinstruction combined{TinstrCode::combine, complement, complement, complement != negate,
                          itemsSoFar()};
    // A short chain just loaded is combined while it is still in registers, without a row.
    const bool chainOnTop = open_ && program_.code.back().code == TinstrCode::load &&
                            program_.code.back().itemCount <= maxChained;
    if (chainOnTop) {
      Tinstruction chain = program_.code.back();
      program_.code.pop_back();
      --valueDepth_;
      combined.code = TinstrCode::merge;
      combined.firstItem = chain.firstItem;
      combined.itemCount = combined.slot = chain.itemCount;
      combined.right = combined.right != chain.result;
    }
    emit(combined);
    open_ = true;
  }

  // The right side of `op` is reached only where its left side, the top, lets evaluation go.
  void reach(TopCode op) { emit({op == opAnd ? TinstrCode::reachAnd : TinstrCode::reachOr}); }
  void reachDone() { emit({TinstrCode::reachDone}); }

  // The top row complemented: the instruction that made it ends with its complement.
  void negateTop() { program_.code.back().result = !program_.code.back().result; }

  Tprogram finish() {
    noteDepth();
    // The room of a large program is not kept for the small ones after it.
    if (sourceOf_.capacity() > std::size_t{1} << 16) std::vector<Tslot>().swap(sourceOf_);
    return std::move(program_);
  }

 private:
  static constexpr std::uint32_t maxChained = 4;  // the operands one pass keeps in registers
  static constexpr std::size_t firstSources = 8;

  std::uint32_t itemsSoFar() const { return static_cast<std::uint32_t>(program_.itemCount()); }

  void addItem(Tliteral literal, bool before, bool flip) {
    flip = flip != literal.flip;
    if (compact_) return addCompactItem(literal.record, before, flip);
    const std::span<const Tword> bits = environment_.bits(literal.record);
    if (bits.size() > UINT32_MAX) throw std::length_error("signal too long");
    program_.items.push_back({bits.data(), static_cast<std::uint32_t>(bits.size()), before, flip});
  }
  // Apart, so that the items of small programs are made inline.
  [[gnu::noinline]] void addCompactItem(std::uint32_t record, bool before, bool flip) {
    program_.compact->items.push_back({source(record), before, flip});
  }

  // The program's source for the record, made when it is first read. A small program's few
  // sources are looked through one by one; past them a table of slots, kept at most half full,
  // finds them.
  std::uint32_t source(std::uint32_t record) {
    const std::size_t count = program_.compact->sources.size();
    if (count <= firstSources) {
      for (std::size_t i = 0; i < count; ++i)
        if (firstRecords_[i] == record) return static_cast<std::uint32_t>(i);
      if (count < firstSources) {
        firstRecords_[count] = record;
        return addSource(record);
      }
      // The first sources are full: from now on the table finds them.
      sourceOf_.assign(4 * firstSources, {missingRecord, 0});
      for (std::size_t i = 0; i < count; ++i)
        slotOf(firstRecords_[i]) = {firstRecords_[i], static_cast<std::uint32_t>(i)};
    }
    if (2 * (count + 1) > sourceOf_.size()) grow();
    Tslot& slot = slotOf(record);
    if (slot.first == record) return slot.second;
    slot = {record, static_cast<std::uint32_t>(count)};
    return addSource(record);
  }
  std::uint32_t addSource(std::uint32_t record) {
    const std::span<const Tword> bits = environment_.bits(record);
    if (bits.size() > UINT32_MAX) throw std::length_error("signal too long");
    std::pmr::vector<Tsource>& sources = program_.compact->sources;
    if (sources.size() >= TcompactItem::mostSources)
      throw std::length_error("expression too large");
    sources.push_back({bits.data(), static_cast<std::uint32_t>(bits.size())});
    return static_cast<std::uint32_t>(sources.size() - 1);
  }
  using Tslot = std::pair<std::uint32_t, std::uint32_t>;
  Tslot& slotOf(std::uint32_t record) {
    const std::size_t mask = sourceOf_.size() - 1;
    std::size_t at = (std::uint64_t{record} * 0x9E3779B97F4A7C15) >> 40 & mask;
    while (sourceOf_[at].first != record && sourceOf_[at].first != missingRecord)
      at = (at + 1) & mask;
    return sourceOf_[at];
  }
  void grow() {
    std::vector<Tslot> old(2 * sourceOf_.size(), {missingRecord, 0});
    old.swap(sourceOf_);
    for (const Tslot& slot : old)
      if (slot.first != missingRecord) slotOf(slot.first) = slot;
  }

  // The depth an instruction reaches is noted when the next one comes, since a chain just loaded
  // may still be merged into it instead of taking a row.
  void noteDepth() { program_.valueDepth = std::max(program_.valueDepth, valueDepth_); }

  void emit(Tinstruction instruction) {
    if (instruction.code == TinstrCode::load || instruction.code == TinstrCode::combine)
      instruction.firstItem = itemsSoFar();
    noteDepth();
    program_.code.push_back(instruction);
    open_ = false;
    switch (instruction.code) {
      case TinstrCode::load:
      case TinstrCode::missing:
        ++valueDepth_;
        break;
      case TinstrCode::combine:
        --valueDepth_;
        break;
      case TinstrCode::reachAnd:
      case TinstrCode::reachOr:
        program_.reachDepth = std::max(program_.reachDepth, ++reachDepth_);
        break;
      case TinstrCode::reachDone:
        --reachDepth_;
        break;
      case TinstrCode::apply:
      case TinstrCode::merge:
        break;
    }
  }

  const Tenvironment& environment_;
  std::vector<Tslot>& sourceOf_;
  std::array<std::uint32_t, firstSources> firstRecords_;
  Tprogram program_;
  bool compact_;
  bool open_ = false;  // the last instruction made the top row, so items may still join it
  std::size_t valueDepth_ = 0, reachDepth_ = 0;
};

class Tcompiler {
 public:
  Tcompiler(const Ttree& tree, const std::vector<std::uint32_t>& records,
            const Tenvironment& environment, TcompileRoom& room, std::pmr::memory_resource* memory)
      : tree_(tree),
        node_(room.store().nodes),
        steps_(room.store().steps),
        writer_(environment, room, memory, false) {
    node_.assign(tree.nodes.size(), Tnode{});
    steps_.clear();
    // Operands are always made before their operator, so one pass upwards sees children first.
    for (std::size_t id = 0; id < tree.nodes.size(); ++id)
      describe(static_cast<TnodeId>(id), records);
  }

  // The steps still to take sit on an explicit stack, the next one on top, so that depth costs
  // heap only.
  Tprogram compile(TnodeId top) {
    writer_.reserve(presentLeaves_);
    steps_.reserve(64);
    steps_.push_back({Tstep::visit, top, opDefine, false});
    while (!steps_.empty()) {
      Tstep step = steps_.back();
      steps_.pop_back();
      switch (step.kind) {
        case Tstep::visit:
          visit(step.node, step.negate);
          break;
        case Tstep::item:
          writer_.applyLiteral(literal(node_[step.node]), step.op, step.negate);
          break;
        case Tstep::reach:
          writer_.reach(step.op);
          break;
        case Tstep::reachDone:
          writer_.reachDone();
          break;
        case Tstep::combine:
          writer_.combine(step.op, step.negate);
          break;
        case Tstep::visitCombine:
          steps_.push_back({Tstep::combine, noNode, step.op, step.negate});
          steps_.push_back({Tstep::visit, step.node, opDefine, false});
          break;
      }
    }
    // The room of a large definition is not kept for the small ones after it.
    if (node_.capacity() > keptRoomNodes) std::vector<Tnode>().swap(node_);
    if (steps_.capacity() > keptRoomNodes) std::vector<Tstep>().swap(steps_);
    return writer_.finish();
  }

 private:
  static constexpr std::uint32_t noRecord = missingRecord;
  static constexpr std::size_t keptRoomNodes = std::size_t{1} << 16;

  using Tnode = TcompileRoom::Tstore::Tnode;
  using Tstep = TcompileRoom::Tstore::Tstep;

  void describe(TnodeId id, const std::vector<std::uint32_t>& records) {
    const TtreeNode& node = tree_[id];
    Tnode& d = node_[id];
    if (node.isLeaf) {
      d.missing = records[id] == missingRecord;
      if (!d.missing) d.literal = records[id];
      presentLeaves_ += !d.missing;
      return;
    }
    const Tnode& l = node_[node.left];
    if (node.op == opDefine) {
      d = node_[node.right];
      return;
    }
    if (node.op == opNot) {
      d = l;
      d.literalFlip = !l.literalFlip;
      return;
    }
    const Tnode& r = node_[node.right];
    d.missing = l.missing || r.missing;
    const std::uint32_t left = l.need, right = r.need;
    std::uint32_t need;
    if (isLiteral(r)) {
      need = left;
    } else if (isLiteral(l)) {
      need = r.missing ? right + 1 : right;
    } else if (r.missing) {
      need = std::max(left, right + 1);
    } else {
      need = left == right ? left + 1 : std::max(left, right);
    }
    d.need = std::min(need, TcompileRoom::Tstore::largestNeed);
  }

  static bool isLiteral(const Tnode& d) { return d.literal != noRecord; }
  static Tliteral literal(const Tnode& d) { return {d.literal, d.literalFlip != 0}; }

  // Pushes the steps that leave the value of `id`, complemented if `negate`, on the stack top.
  void visit(TnodeId id, bool negate) {
    const TtreeNode& node = tree_[id];
    const Tnode& d = node_[id];
    if (isLiteral(d)) return writer_.load(literal(d), negate);
    if (node.isLeaf) return writer_.missing(leafName(node), negate);
    if (node.op == opDefine) return steps_.push_back({Tstep::visit, node.right, opDefine, negate});
    if (node.op == opNot) return steps_.push_back({Tstep::visit, node.left, opDefine, !negate});
    const Tnode &l = node_[node.left], &r = node_[node.right];
    auto push = [this, &node](Tstep::Tkind kind, TnodeId operand, bool negated) {
      steps_.push_back({kind, operand, node.op, negated});
    };
    // Pushed in reverse: the last pushed is taken first.
    if (isLiteral(r) || (isLiteral(l) && !r.missing)) {
      bool rightIsItem = isLiteral(r);
      push(Tstep::item, rightIsItem ? node.right : node.left, negate);
      return push(Tstep::visit, rightIsItem ? node.left : node.right, false);
    }
    if (r.missing) {  // the right side is reached only where the left side lets evaluation go
      push(Tstep::combine, noNode, negate);
      push(Tstep::reachDone, noNode, false);
      push(Tstep::visit, node.right, false);
      push(Tstep::reach, noNode, false);
      return push(Tstep::visit, node.left, false);
    }
    bool rightFirst = r.need > l.need;
    push(Tstep::visitCombine, rightFirst ? node.left : node.right, negate);
    push(Tstep::visit, rightFirst ? node.right : node.left, false);
  }

  const Ttree& tree_;
  std::vector<Tnode>& node_;
  std::vector<Tstep>& steps_;
  TprogramWriter writer_;
  std::size_t presentLeaves_ = 0;
};

// Finds leaves as the environment did with only its first `results` results pushed. A large tree
// reads a few names many times: each found once, then taken from the names met lately, which the
// environment cannot change within one tree.
class TleafFinder {
 public:
  TleafFinder(const Tenvironment& environment, std::size_t results, bool remember)
      : environment_(environment), results_(results), recent_(remember ? recentNames : 0) {}

  std::int64_t find(std::string_view name) {
    if (recent_.empty()) return environment_.findBefore(name, results_);
    const TnameKey key = nameKey(name);
    Trecent& met = recent_[keyHash(key) % recentNames];
    if (met.key != key) met = {key, environment_.findBefore(name, results_)};
    return met.record;
  }

 private:
  static constexpr std::size_t recentNames = 256;
  struct Trecent {
    TnameKey key = ~TnameKey{0};  // no name's key: its low byte, the length, is at most 5
    std::int64_t record = -1;
  };
  const Tenvironment& environment_;
  std::size_t results_;
  std::vector<Trecent> recent_;
};

// Compiles a definition from its postfix bytes without holding it as nodes: the bytes are walked
// twice, and what compiling needs is kept only for the operands still open. The value is made left
// operand first, as the bytes come; an operand that is a literal becomes an item of the chain on
// the other side, and NOT flips a complement, as in Tcompiler. The first walk finds the right
// operands that a missing leaf lies in, so that the second knows, at such an operand's first leaf,
// that its reach must start there. A small definition's leaves are found once, in the first walk;
// a long line's twice, through the names met lately, so that it holds nothing a leaf.
class TpostfixCompiler {
 public:
  TpostfixCompiler(std::span<const std::uint8_t> cells, const Tenvironment& environment,
                   std::size_t results, TcompileRoom& room, std::pmr::memory_resource* memory,
                   bool compact)
      : expression_(valueOf(cells)),
        leaves_(environment, results, compact),
        writer_(environment, room, memory, compact),
        store_(room.store()),
        keepRecords_(!compact) {}

  Tprogram compile() {
    findReaches();
    std::vector<Toperand>& open = store_.operands;
    open.clear();
    auto reach = store_.reaches.cbegin();
    std::size_t leaf = 0;
    walk(
        [&](std::size_t at, std::string_view name) {
          if (reach != store_.reaches.cend() && reach->first == at) {
            Toperand& left = open.back();
            emit(left);
            left.reachOpen = true;
            writer_.reach(reach++->second);
          }
          const std::uint32_t record = keepRecords_ ? store_.records[leaf++] : find(name);
          Toperand& operand = open.emplace_back();
          if (record == missingRecord) return writer_.missing(name, false);
          operand.steps[0] = {record, false, opDefine, false};
          operand.held = 1;
        },
        [&](TopCode op) {
          if (op != opNot) return join(open, op);
          Toperand& operand = open.back();
          if (operand.held == 1) {
            operand.steps[0].flip = !operand.steps[0].flip;
          } else if (operand.held > 1) {
            operand.steps[operand.held - 1].negateAfter =
                !operand.steps[operand.held - 1].negateAfter;
          } else {
            writer_.negateTop();
          }
        });
    emit(open.back());
    letGoOfLargeRooms();
    return writer_.finish();
  }

 private:
  // The bytes of the definition's value: for "=" its right operand, what lies between the target
  // leaf and the root; for another root all of them.
  static std::span<const std::uint8_t> valueOf(std::span<const std::uint8_t> cells) {
    if ((cells.back() & 3) != opDefine) return cells;
    const std::size_t target = 1 + postfixLeafLength(cells.data());
    return cells.subspan(target, cells.size() - target - 1);
  }

  using Toperand = TcompileRoom::Tstore::Toperand;
  static constexpr std::uint8_t heldSteps = TcompileRoom::Tstore::heldSteps;

  // The operand's held chain emitted: it is a value in the rows from now on.
  void emit(Toperand& operand) {
    for (std::uint8_t k = 0; k < operand.held; ++k) {
      const TcompileRoom::Tstore::TchainStep& step = operand.steps[k];
      if (k == 0) {
        writer_.load({step.record, step.flip}, false);
      } else {
        writer_.applyLiteral({step.record, step.flip}, step.op, false);
      }
      if (step.negateAfter) writer_.negateTop();
    }
    operand.held = 0;
  }

  // The chain held by `to` takes the literal that `from` holds alone, joined by `op`.
  static void extend(Toperand& to, const Toperand& from, TopCode op) {
    to.steps[to.held++] = {from.steps[0].record, from.steps[0].flip, op, false};
  }

  // The two operands on top become `left op right`. Literals join a chain, held while it is short;
  // of two values the right is combined into the left (the value of a missing leaf's reach
  // included), a chain just made being merged.
  void join(std::vector<Toperand>& open, TopCode op) {
    Toperand right = open.back();
    open.pop_back();
    Toperand& left = open.back();
    const bool leftAlone = left.held == 1, rightAlone = right.held == 1;
    if (left.reachOpen) {
      writer_.reachDone();
    } else if (rightAlone && left.held > 0 && left.held < heldSteps) {
      return extend(left, right, op);
    } else if (leftAlone && right.held > 0 && right.held < heldSteps) {
      extend(right, left, op);
      left = right;
      return;
    } else if (rightAlone) {  // onto the left's row
      emit(left);
      return writer_.applyLiteral({right.steps[0].record, right.steps[0].flip}, op, false);
    } else if (leftAlone) {  // onto the right's row, the top
      emit(right);
      writer_.applyLiteral({left.steps[0].record, left.steps[0].flip}, op, false);
      left = {};
      return;
    }
    // Two values: a held chain is made on top of the other's row, and merged into it.
    emit(left);
    emit(right);
    writer_.combine(op, false);
    left = {};
  }

  std::uint32_t find(std::string_view name) {
    const std::int64_t found = leaves_.find(name);
    return found < 0 ? missingRecord : static_cast<std::uint32_t>(found);
  }

  template <class Leaf, class Op>
  void walk(Leaf&& leaf, Op&& op) const {
    walkPostfix(expression_, leaf, op);
  }

  // The right operands of AND and OR with a missing leaf below: where each starts, and its
  // operator; in the order of the bytes. No two start at the same leaf, as a right operand never
  // starts another's left edge.
  void findReaches() {
    std::vector<TcompileRoom::Tstore::Tsubtree>& open = store_.subtrees;
    std::vector<std::pair<std::size_t, TopCode>>& reaches = store_.reaches;
    open.clear();
    reaches.clear();
    store_.records.clear();
    std::size_t present = 0;
    walk(
        [&](std::size_t at, std::string_view name) {
          const std::uint32_t record = find(name);
          if (keepRecords_) store_.records.push_back(record);
          present += record != missingRecord;
          open.push_back({at, record == missingRecord});
        },
        [&](TopCode op) {
          if (op == opNot) return;
          const TcompileRoom::Tstore::Tsubtree right = open.back();
          open.pop_back();
          if (right.missing) reaches.emplace_back(right.start, op);
          open.back().missing = open.back().missing || right.missing;
        });
    std::sort(reaches.begin(), reaches.end());
    writer_.reserve(present);
  }

  // The rooms of a large definition are not kept for the small ones after it.
  void letGoOfLargeRooms() {
    constexpr std::size_t kept = std::size_t{1} << 16;
    if (store_.subtrees.capacity() > kept) decltype(store_.subtrees)().swap(store_.subtrees);
    if (store_.operands.capacity() > kept) decltype(store_.operands)().swap(store_.operands);
    if (store_.reaches.capacity() > kept) decltype(store_.reaches)().swap(store_.reaches);
    if (store_.records.capacity() > kept) decltype(store_.records)().swap(store_.records);
  }

  std::span<const std::uint8_t> expression_;
  TleafFinder leaves_;
  TprogramWriter writer_;
  TcompileRoom::Tstore& store_;
  bool keepRecords_;
};

}  // namespace

Tenvironment::Tenvironment(const TpackedInputs& inputs)
    : inputs_(inputs), shadowed_((inputs.size() + 63) / 64), longest_(inputs.longest) {}

bool Tenvironment::shadowed(std::size_t input) const {
  return (shadowed_[input / 64].load(std::memory_order_acquire) >> input % 64 & 1) != 0;
}

// Only the pushing thread writes: a load and a store, no read-modify-write.
void Tenvironment::shadow(std::size_t input) {
  std::atomic<std::uint64_t>& word = shadowed_[input / 64];
  word.store(word.load(std::memory_order_relaxed) | std::uint64_t{1} << input % 64,
             std::memory_order_release);
}

void Tenvironment::reserve(std::size_t more) {
  results_.reserve(results_.size() + more);
  found_ = results_.data();
  byName_.reserveFor(more);
}

std::span<char> Tenvironment::roomFor(std::size_t from, std::size_t to) {
  to = std::min(to, results_.capacity());
  from = std::min(from, to);
  return {reinterpret_cast<char*>(results_.data() + from), (to - from) * sizeof(Tresult)};
}

std::int64_t Tenvironment::findBefore(std::string_view name, std::size_t results) const {
  std::int64_t found = find(name);
  // Records are below 2^32: more results than that is all of them.
  const auto first =
      static_cast<std::int64_t>(inputs_.size() + std::min<std::size_t>(results, UINT32_MAX));
  while (found >= first) {
    const std::uint32_t before = found_[static_cast<std::size_t>(found) - inputs_.size()].before;
    found = before == missingRecord ? -1 : static_cast<std::int64_t>(before);
  }
  return found;
}

std::int64_t Tenvironment::find(std::string_view name) const {
  if (name.size() > maxLeafName) return -1;
  const TnameKey key = nameKey(name);
  // The inputs' table is the small one: asked first, a name that only an input holds costs no
  // probe into the results', which outgrows the caches.
  const std::int64_t input = inputs_.find(key);
  if (input >= 0 && !shadowed(static_cast<std::size_t>(input))) return input;
  const std::uint64_t hash = keyHash(key) & UINT32_MAX;
  const Tslot slot =
      byName_.findPublished(hash, [&](const Tslot& s) { return found_[s.result()].name == key; });
  return slot.empty() ? -1 : static_cast<std::int64_t>(inputs_.size() + slot.result());
}

void Tenvironment::expect(std::string_view name) const {
  if (name.size() <= maxLeafName)
    __builtin_prefetch(&byName_.firstSlot(keyHash(nameKey(name)) & UINT32_MAX), 1);
}

void Tenvironment::expect(const Tname& name) const {
  if (name.readable) __builtin_prefetch(&byName_.firstSlot(name.hash), 1);
}

void Tenvironment::expectResult(std::string_view name) const {
  if (name.size() > maxLeafName) return;
  const std::uint64_t hash = keyHash(nameKey(name)) & UINT32_MAX;
  // The first slot of the hash alone, loaded by expect: a collision only loads a result in vain.
  const Tslot slot =
      std::atomic_ref<const Tslot>(byName_.firstSlot(hash)).load(std::memory_order_relaxed);
  if (!slot.empty() && slot.hashBits == hash) __builtin_prefetch(&found_[slot.result()]);
}

Tenvironment::Tname Tenvironment::nameOf(std::string_view name) const {
  if (name.size() > maxLeafName) return {};
  const TnameKey key = nameKey(name);
  return {true, key, keyHash(key) & UINT32_MAX, inputs_.find(key)};
}

std::int64_t Tenvironment::push(const Tname& name, const TpackedBits& bits) {
  longest_ = std::max(longest_, bits.length);
  if (!name.readable) return -1;  // no leaf can name it
  if (inputs_.size() + results_.size() >= UINT32_MAX - 1)
    throw std::length_error("too many signals");
  if (bits.words.size() > UINT32_MAX) throw std::length_error("signal too long");
  const TnameKey key = name.key;
  std::int64_t before = -1;  // as find would have it
  // Unless a result holds the name already (its slot says which), it shadows the input from now.
  const bool shadowsInput = name.input >= 0 && !shadowed(static_cast<std::size_t>(name.input));
  if (shadowsInput) before = name.input;
  const std::uint64_t hash = name.hash;
  byName_.reserveFor(1);
  Tslot& slot =
      byName_.find(hash, [&](const Tslot& s) { return results_[s.result()].name == key; });
  if (slot.empty()) {
    byName_.added();
  } else {
    before = static_cast<std::int64_t>(inputs_.size() + slot.result());
  }
  // The result, then its slot, then the shadowed input: a thread that finds any of them finds the
  // ones before.
  results_.push_back({key, bits.words.data(), static_cast<std::uint32_t>(bits.words.size()),
                      before < 0 ? missingRecord : static_cast<std::uint32_t>(before)});
  // Moved only where nothing finds meanwhile; written only then, since the threads that find read
  // it.
  if (found_ != results_.data()) found_ = results_.data();
  TflatTable<Tslot>::publish(
      slot, {static_cast<std::uint32_t>(results_.size()), static_cast<std::uint32_t>(hash)});
  if (shadowsInput) shadow(static_cast<std::size_t>(name.input));
  return before;
}

std::vector<std::uint32_t> resolveLeaves(const Ttree& definition, const Tenvironment& environment,
                                         std::size_t results) {
  std::vector<std::uint32_t> records(definition.nodes.size(), missingRecord);
  constexpr std::size_t rememberFrom = 1024;
  TleafFinder leaves(environment, results, definition.nodes.size() >= rememberFrom);
  for (std::size_t id = 0; id < definition.nodes.size(); ++id) {
    const TtreeNode& node = definition.nodes[id];
    if (!node.isLeaf) continue;
    if (const std::int64_t found = leaves.find(leafName(node)); found >= 0)
      records[id] = static_cast<std::uint32_t>(found);
  }
  return records;
}

Tprogram compileDefinition(const Ttree& definition, std::vector<std::uint32_t>&& records,
                           const Tenvironment& environment, TcompileRoom& room) {
  // A large program is freed on its own, so that the room does not keep what it outgrew.
  constexpr std::size_t largeNodes = 4096;
  std::pmr::memory_resource* memory = definition.nodes.size() < largeNodes
                                          ? &room.store().programs
                                          : std::pmr::new_delete_resource();
  Tcompiler compiler(definition, records, environment, room, memory);
  std::vector<std::uint32_t>().swap(records);  // described: gone before the program grows
  return compiler.compile(definition.root);
}

Tprogram compileDefinition(const Ttree& definition, const std::vector<std::uint32_t>& records,
                           const Tenvironment& environment) {
  TcompileRoom room;
  return Tcompiler(definition, records, environment, room, std::pmr::new_delete_resource())
      .compile(definition.root);
}

Tprogram compileDefinition(const Ttree& definition, const Tenvironment& environment) {
  return compileDefinition(definition, resolveLeaves(definition, environment), environment);
}

Tprogram compilePostfix(std::span<const std::uint8_t> cells, const Tenvironment& environment,
                        std::size_t results, TcompileRoom& room, bool compact) {
  constexpr std::size_t largeBytes = 4096;
  std::pmr::memory_resource* memory =
      cells.size() < largeBytes ? &room.store().programs : std::pmr::new_delete_resource();
  return TpostfixCompiler(cells, environment, results, room, memory, compact).compile();
}
