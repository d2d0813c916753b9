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

// Appends the cells of what the tree's root reaches, in postorder with an explicit stack: a node is
// written once both its operands are.
template <class Cells>
void appendCells(const Ttree& tree, Cells& cells, std::vector<std::pair<TnodeId, bool>>& walk) {
  walk.clear();
  if (tree.root != noNode) walk.push_back({tree.root, false});
  while (!walk.empty()) {
    auto [id, opened] = walk.back();
    const TtreeNode& node = tree[id];
    if (node.isLeaf || opened) {
      walk.pop_back();
      cells.push_back(node.isLeaf ? leafCell(node) : opCell | Tcell{node.op} << 8);
      continue;
    }
    walk.back().second = true;
    if (node.right != noNode) walk.push_back({node.right, false});
    walk.push_back({node.left, false});
  }
  if (definitionTarget(tree)) cells.back() |= targetFirst;
}

}  // namespace

void TcompactTrees::keep(Ttree&& tree) {
  // Kept until its batch runs: only much spare room is worth a copy.
  if (tree.nodes.capacity() / 4 > tree.nodes.size() / 3) tree.nodes.shrink_to_fit();
  cells_.push_back(keptCell | Tcell{kept_.size()} << 8);
  kept_.push_back(std::move(tree));
}

void TcompactTrees::add(Ttree&& tree) {
  if (tree.nodes.size() >= keptNodes) {
    keep(std::move(tree));
  } else {
    appendCells(tree, cells_, walk_);
  }
  starts_.push_back(cells_.size());
}

void TcompactTrees::beginBatch(std::size_t tasks) {
  if (rooms_.size() < tasks) rooms_.resize(tasks);
}

void TcompactTrees::take(Ttree& tree, std::size_t task) {
  Troom& room = rooms_[task];
  if (tree.nodes.size() >= keptNodes) {
    room.keptAt.push_back(room.ends.size());
    room.kept.push_back(std::move(tree));
  } else {
    appendCells(tree, room.cells, room.walk);
  }
  room.ends.push_back(room.cells.size());
}

void TcompactTrees::endBatch(std::size_t tasks) {
  for (std::size_t task = 0; task < tasks; ++task) {
    Troom& room = rooms_[task];
    if (room.kept.empty()) {  // the cells at once
      const std::size_t base = cells_.size();
      cells_.insert(cells_.end(), room.cells.begin(), room.cells.end());
      for (std::size_t end : room.ends) starts_.push_back(base + end);
    }
    std::size_t done = 0, nextKept = 0;
    for (std::size_t k = 0; !room.kept.empty() && k < room.ends.size(); ++k) {
      if (nextKept < room.keptAt.size() && room.keptAt[nextKept] == k) {
        keep(std::move(room.kept[nextKept++]));
      } else {
        cells_.insert(cells_.end(), room.cells.begin() + done, room.cells.begin() + room.ends[k]);
      }
      done = room.ends[k];
      starts_.push_back(cells_.size());
    }
    room.cells.clear();
    room.ends.clear();
    room.kept.clear();
    room.keptAt.clear();
  }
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
