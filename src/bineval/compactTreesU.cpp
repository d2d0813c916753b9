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
  kept_.push_back(std::move(tree));
}

void TcompactTrees::add(Ttree&& tree) {
  if (tree.nodes.size() >= keptNodes) {
    cells_.push_back(keptCell | Tcell{kept_.size()} << 8);
    keep(std::move(tree));
  } else {
    appendCells(tree, cells_, walk_);
  }
  starts_.push_back(cells_.size());
}

void TcompactTrees::addAll(std::span<Ttree* const> trees, TthreadPool& pool, unsigned threads) {
  // A few hundred trees a task: each task writes the cells of its small trees into a room of its
  // own, and the rooms are copied into place at once, each by a thread.
  constexpr std::size_t perTask = 256;
  const std::size_t tasks = (trees.size() + perTask - 1) / perTask;
  if (rooms_.size() < tasks) rooms_.resize(tasks);
  const auto isKept = [&](std::size_t i) { return trees[i]->nodes.size() >= keptNodes; };
  pool.parallelFor(tasks, threads, [&](std::size_t task, unsigned) {
    Troom& room = rooms_[task];
    room.cells.clear();
    room.ends.clear();
    room.kept = false;
    for (std::size_t i = task * perTask; i < std::min(trees.size(), (task + 1) * perTask); ++i) {
      if (isKept(i)) {
        room.kept = true;
      } else {
        appendCells(*trees[i], room.cells, room.walk);
      }
      room.ends.push_back(room.cells.size());
    }
  });
  // Where each room goes: a kept tree takes one cell between them.
  std::size_t at = cells_.size();
  for (std::size_t task = 0; task < tasks; ++task) {
    Troom& room = rooms_[task];
    room.into = at;
    for (std::size_t k = 0, done = 0; k < room.ends.size(); done = room.ends[k++]) {
      at += isKept(task * perTask + k) ? 1 : room.ends[k] - done;
      starts_.push_back(at);
    }
  }
  cells_.resize(at);
  pool.parallelFor(tasks, threads, [&](std::size_t task, unsigned) {
    const Troom& room = rooms_[task];
    if (!room.kept) std::copy(room.cells.begin(), room.cells.end(), cells_.begin() + room.into);
  });
  for (std::size_t task = 0; task < tasks; ++task) {
    const Troom& room = rooms_[task];
    if (!room.kept) continue;
    auto to = cells_.begin() + room.into;
    for (std::size_t k = 0, done = 0; k < room.ends.size(); done = room.ends[k++]) {
      if (isKept(task * perTask + k)) {
        *to++ = keptCell | Tcell{kept_.size()} << 8;
        keep(std::move(*trees[task * perTask + k]));
      } else {
        to = std::copy(room.cells.begin() + done, room.cells.begin() + room.ends[k], to);
      }
    }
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
