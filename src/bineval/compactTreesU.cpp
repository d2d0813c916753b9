#include "compactTreesU.h"

#include <algorithm>
#include <stdexcept>

#include "platformU.h"

namespace {

constexpr Tcell opCell = 0x80, keptCell = 0x81;
// Trees of this many nodes and more are kept whole.
constexpr std::size_t keptNodes = 1024;

Tcell leafCell(const TtreeNode& leaf) {
  Tcell cell = leaf.nameLength;
  for (std::size_t i = 0; i < leaf.nameLength; ++i)
    cell |= Tcell{static_cast<unsigned char>(leaf.nameBytes[i])} << (8 * (i + 1));
  return cell;
}

TtreeNode leafOf(Tcell cell) {
  TtreeNode leaf{true, opDefine, static_cast<std::uint8_t>(cell & 255), {}, noNode, noNode};
  for (std::size_t i = 0; i < leaf.nameLength; ++i)
    leaf.nameBytes[i] = static_cast<char>(cell >> (8 * (i + 1)));
  return leaf;
}

}  // namespace

void TcompactTrees::add(Ttree&& tree) {
  if (tree.nodes.size() >= keptNodes) {
    cells_.push_back(keptCell | Tcell{kept_.size()} << 8);
    kept_.push_back(std::move(tree));
    starts_.push_back(cells_.size());
    return;
  }
  // Postorder with an explicit stack: a node is written once both its operands are.
  walk_.clear();
  if (tree.root != noNode) walk_.push_back({tree.root, false});
  while (!walk_.empty()) {
    auto [id, opened] = walk_.back();
    const TtreeNode& node = tree[id];
    if (node.isLeaf || opened) {
      walk_.pop_back();
      cells_.push_back(node.isLeaf ? leafCell(node) : opCell | Tcell{node.op} << 8);
      continue;
    }
    walk_.back().second = true;
    if (node.right != noNode) walk_.push_back({node.right, false});
    walk_.push_back({node.left, false});
  }
  starts_.push_back(cells_.size());
}

void TcompactTrees::letGoBefore(std::size_t before) {
  for (; keptFrom_ < before; ++keptFrom_) {
    const std::size_t from = starts_[keptFrom_];
    if (starts_[keptFrom_ + 1] - from == 1 && (cells_[from] & 255) == keptCell)
      Ttree().nodes.swap(kept_[cells_[from] >> 8].nodes);
  }
  // Arrays in the heap share their pages with other blocks; only a block of pages gives them back.
  if (cells_.capacity() * sizeof(Tcell) >= largeArray)
    releasePages(cells_.data(), starts_[before] * sizeof(Tcell));
  if (starts_.capacity() * sizeof(std::uint64_t) >= largeArray)
    releasePages(starts_.data(), before * sizeof(std::uint64_t));  // starts_[before] is read again
}

const Ttree& TcompactTrees::tree(std::size_t index, Ttree& tree) const {
  const std::size_t from = starts_[index], to = starts_[index + 1];
  if (to - from == 1 && (cells_[from] & 255) == keptCell) return kept_[cells_[from] >> 8];
  tree.nodes.clear();
  tree.root = noNode;
  if (to - from >= noNode) throw std::length_error("expression too large");
  tree.nodes.reserve(to - from);
  // Operands wait on the stack of the nodes made so far: an operator takes the top one or two.
  std::vector<TnodeId>& operands = operands_;
  operands.clear();
  for (std::size_t c = from; c < to; ++c) {
    const Tcell cell = cells_[c];
    const auto id = static_cast<TnodeId>(tree.nodes.size());
    if (!(cell & opCell)) {
      tree.nodes.push_back(leafOf(cell));
    } else {
      const auto op = static_cast<TopCode>((cell >> 8) & 255);
      TnodeId right = noNode;
      if (op != opNot) {
        right = operands.back();
        operands.pop_back();
      }
      const TnodeId left = operands.back();
      operands.pop_back();
      tree.nodes.push_back(TtreeNode{false, op, 0, {}, left, right});
    }
    operands.push_back(id);
  }
  if (!operands.empty()) tree.root = operands.back();
  return tree;
}
