#include "bitCompilerU.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr std::uint32_t noRecord = UINT32_MAX;

// A leaf name of at most 5 bytes as one word: its length and its bytes.
std::uint64_t nameKey(std::string_view name) {
  std::uint64_t key = name.size();
  for (std::size_t i = 0; i < name.size(); ++i)
    key |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * (i + 1));
  return key;
}

// Emits postfix code for a tree, left operand before right, as evaluation visits it. The code
// for 'X=A AND ( Q OR NOT( B ) )' where Q is missing, with the value stack after each instruction
// and the reach: the positions where evaluation gets to that instruction, R being all of the
// block's positions.
//
//   leaf A         values: A            reach: R
//   reachAnd       values: A            reach: R, R&A   the AND's right only where A is true
//   missing Q #0   values: A, 0         reach: R, R&A   report slot 0 takes R&A: Q is reported
//   orLeaf ~B      values: A, 0|~B      reach: R, R&A   (NOT( B ) needs no reach of its own)
//   andTop         values: A&(0|~B)     reach: R, R&A
//   reachDone      values: A&(0|~B)     reach: R
//
// A right operand that is a present leaf, or NOT of one, is fused into its operator (orLeaf ~B),
// so it takes no stack row. Reach is tracked only around right operands with a missing leaf
// below: elsewhere nothing observable depends on it.
class Tcompiler {
 public:
  Tcompiler(const Ttree& tree, const Tenvironment& environment)
      : tree_(tree), record_(tree.nodes.size(), noRecord), hasMissing_(tree.nodes.size(), false) {
    // Operands are always made before their operator, so one pass upwards sees children first.
    for (std::size_t id = 0; id < tree.nodes.size(); ++id) {
      const TtreeNode& node = tree.nodes[id];
      if (node.isLeaf) {
        std::int64_t found = environment.find(leafName(node));
        if (found >= 0) record_[id] = static_cast<std::uint32_t>(found);
        hasMissing_[id] = found < 0;
      } else {
        hasMissing_[id] =
            hasMissing_[node.left] || (node.right != noNode && hasMissing_[node.right]);
      }
    }
  }

  // The steps still to take sit on an explicit stack, the next one on top, so that depth costs
  // heap only: a step either visits a subtree or emits one instruction.
  Tprogram compile(TnodeId top) {
    steps_.push_back(Tstep::visit(top));
    while (!steps_.empty()) {
      Tstep step = steps_.back();
      steps_.pop_back();
      if (step.visits) {
        visit(step.node);
      } else {
        emit(step.instruction);
      }
    }
    return std::move(program_);
  }

 private:
  struct Tstep {
    bool visits;
    TnodeId node;
    Tinstruction instruction;
    static Tstep visit(TnodeId node) { return {true, node, {}}; }
    static Tstep emit(Tinstruction instruction) { return {false, noNode, instruction}; }
  };

  // Pushes the steps of `id` in reverse, so that they are taken in evaluation order.
  void visit(TnodeId id) {
    const TtreeNode& node = tree_[id];
    if (node.isLeaf) return emitLeaf(id);
    switch (node.op) {
      case opDefine:  // the target is not evaluated
        return steps_.push_back(Tstep::visit(node.right));
      case opNot:
        if (isPresentLeaf(node.left)) return emit({TinstrCode::leaf, true, record_[node.left]});
        steps_.push_back(Tstep::emit({TinstrCode::negate}));
        return steps_.push_back(Tstep::visit(node.left));
      case opAnd:
      case opOr:
        return visitOperator(node, node.op == opAnd);
    }
  }

  void visitOperator(const TtreeNode& node, bool isAnd) {
    const TnodeId right = node.right;
    if (isPresentLeaf(right) || isNotOfPresentLeaf(right)) {
      bool negated = !tree_[right].isLeaf;
      TnodeId leaf = negated ? tree_[right].left : right;
      steps_.push_back(
          Tstep::emit({isAnd ? TinstrCode::andLeaf : TinstrCode::orLeaf, negated, record_[leaf]}));
    } else {
      if (hasMissing_[right]) steps_.push_back(Tstep::emit({TinstrCode::reachDone}));
      steps_.push_back(Tstep::emit({isAnd ? TinstrCode::andTop : TinstrCode::orTop}));
      steps_.push_back(Tstep::visit(right));
      if (hasMissing_[right])
        steps_.push_back(Tstep::emit({isAnd ? TinstrCode::reachAnd : TinstrCode::reachOr}));
    }
    steps_.push_back(Tstep::visit(node.left));
  }

  bool isPresentLeaf(TnodeId id) const { return tree_[id].isLeaf && record_[id] != noRecord; }
  bool isNotOfPresentLeaf(TnodeId id) const {
    return !tree_[id].isLeaf && tree_[id].op == opNot && isPresentLeaf(tree_[id].left);
  }

  // Report slots are numbered in evaluation order, which is the order of emission.
  void emitLeaf(TnodeId leaf) {
    if (record_[leaf] != noRecord) return emit({TinstrCode::leaf, false, record_[leaf]});
    auto slot = static_cast<std::uint32_t>(program_.reports.size());
    program_.reports.push_back(notFoundReport(leafName(tree_[leaf])));
    emit({TinstrCode::missing, false, slot});
  }

  void emit(Tinstruction instruction) {
    program_.code.push_back(instruction);
    switch (instruction.code) {
      case TinstrCode::leaf:
      case TinstrCode::missing:
        program_.valueDepth = std::max(program_.valueDepth, ++valueDepth_);
        break;
      case TinstrCode::andTop:
      case TinstrCode::orTop:
        --valueDepth_;
        break;
      case TinstrCode::reachAnd:
      case TinstrCode::reachOr:
        program_.reachDepth = std::max(program_.reachDepth, ++reachDepth_);
        break;
      case TinstrCode::reachDone:
        --reachDepth_;
        break;
      default:
        break;
    }
  }

  const Ttree& tree_;
  std::vector<std::uint32_t> record_;  // per leaf: its environment record, or noRecord
  std::vector<bool> hasMissing_;       // per node: a missing leaf lies below it
  std::vector<Tstep> steps_;
  Tprogram program_;
  std::size_t valueDepth_ = 0, reachDepth_ = 0;
};

}  // namespace

Tenvironment::Tenvironment(const TpackedInputs& inputs) : longest_(inputs.longest) {
  for (const TpackedLine& record : inputs.records) push(record.name, record.bits);
}

std::int64_t Tenvironment::find(std::string_view name) const {
  if (name.size() > maxLeafName) return -1;
  auto at = byName_.find(nameKey(name));
  return at == byName_.end() ? -1 : static_cast<std::int64_t>(at->second);
}

void Tenvironment::push(std::string_view name, const TpackedBits& bits) {
  longest_ = std::max(longest_, bits.length);
  if (name.size() > maxLeafName) return;  // no leaf can name it
  if (records_.size() >= UINT32_MAX) throw std::length_error("too many signals");
  byName_[nameKey(name)] = static_cast<std::uint32_t>(records_.size());
  records_.push_back(&bits);
}

Tprogram compileDefinition(const Ttree& definition, const Tenvironment& environment) {
  return Tcompiler(definition, environment).compile(definition.root);
}
