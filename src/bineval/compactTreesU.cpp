#include "compactTreesU.h"

#include <algorithm>
#include <stdexcept>

#include "platformU.h"

namespace {

constexpr Tcell opCell = 0x80, keptCell = 0x81, targetFirst = Tcell{1} << 16;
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
  if (definitionTarget(tree)) cells_.back() |= targetFirst;
  starts_.push_back(cells_.size());
}

std::size_t TcompactTrees::keptAt(std::size_t index) const {
  const std::size_t from = starts_[index];
  if (starts_[index + 1] - from != 1 || (cells_[from] & 255) != keptCell) return notKept;
  return cells_[from] >> 8;
}

std::size_t TcompactTrees::nodeCount(std::size_t index) const {
  if (const Ttree* whole = kept(index)) return whole->nodes.size();
  return starts_[index + 1] - starts_[index];
}

bool TcompactTrees::target(std::size_t index, TtreeNode& leaf) const {
  if (const Ttree* whole = kept(index)) {
    const TtreeNode* found = definitionTarget(*whole);
    if (found) leaf = *found;
    return found != nullptr;
  }
  const std::size_t from = starts_[index], to = starts_[index + 1];
  if (to == from || !(cells_[to - 1] & opCell) || !(cells_[to - 1] & targetFirst)) return false;
  leaf = leafOf(cells_[from]);
  return true;
}

void TcompactTrees::letGoBefore(std::size_t before) {
  for (; keptFrom_ < before; ++keptFrom_)
    if (const std::size_t at = keptAt(keptFrom_); at != notKept) Ttree().nodes.swap(kept_[at].nodes);
  // Arrays in the heap share their pages with other blocks; only a block of pages gives them back.
  if (cells_.capacity() * sizeof(Tcell) >= largeArray)
    releasePages(cells_.data(), starts_[before] * sizeof(Tcell));
  if (starts_.capacity() * sizeof(std::uint64_t) >= largeArray)
    releasePages(starts_.data(), before * sizeof(std::uint64_t));  // starts_[before] is read again
}

const Ttree& TcompactTrees::tree(std::size_t index, Ttree& tree,
                                 std::vector<TnodeId>& operands) const {
  if (const Ttree* whole = kept(index)) return *whole;
  const std::size_t from = starts_[index], to = starts_[index + 1];
  tree.nodes.clear();
  tree.root = noNode;
  if (to - from >= noNode) throw std::length_error("expression too large");
  tree.nodes.reserve(to - from);
  // Operands wait on the stack of the nodes made so far: an operator takes the top one or two.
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
