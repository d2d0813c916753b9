#include "compactTreesU.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platformU.h"

namespace {

// A tree kept whole is keptByte and its index in four bytes.
constexpr std::uint8_t opByte = postfixOperator, targetFirst = postfixTarget, keptByte = 0xff;
constexpr std::size_t keptBytes = 5;
// Trees of this many nodes and more are kept whole.
constexpr std::size_t keptNodes = 1024;

// Appends the bytes of what the tree's root reaches, in postorder with an explicit stack: a node is
// written once both its operands are.
void appendCells(const Ttree& tree, std::vector<std::uint8_t>& cells,
                 std::vector<std::pair<TnodeId, bool>>& walk) {
  walk.clear();
  if (tree.root != noNode) walk.push_back({tree.root, false});
  while (!walk.empty()) {
    auto [id, opened] = walk.back();
    const TtreeNode& node = tree[id];
    if (node.isLeaf || opened) {
      walk.pop_back();
      if (node.isLeaf) {
        cells.push_back(node.nameLength);
        cells.insert(cells.end(), node.nameBytes.begin(), node.nameBytes.begin() + node.nameLength);
      } else {
        cells.push_back(opByte | node.op);
      }
      continue;
    }
    walk.back().second = true;
    if (node.right != noNode) walk.push_back({node.right, false});
    walk.push_back({node.left, false});
  }
  if (definitionTarget(tree)) cells.back() |= targetFirst;
}

// Writes the bytes of the tree kept as `index` at `at`, keptBytes of them.
void writeKept(std::uint8_t* at, std::size_t index) {
  at[0] = keptByte;
  for (int i = 0; i < 4; ++i) at[1 + i] = static_cast<std::uint8_t>(index >> (8 * i));
}

}  // namespace

void TcompactTrees::add(Ttree&& tree) {
  takeAlone(tree);
}

namespace {

void preferSmallRoom(void* at, std::size_t bytes) {
  if (bytes >= largeArray) preferSmallPages(at, bytes);
}

// Room for `more` elements after `array`'s, twice its room at least, of small pages as reserve
// asks; `populated` then counts from the new room's start. Grown by the vector, the room was of
// huge pages, faulted in by the one task that copies a batch into it while every thread of the
// reading waited: 1,000,000 gates, whose file's start foretold 954,000 lines, waited 110 ms.
template <class Array>
void makeRoom(Array& array, std::size_t more, std::size_t& populated) {
  if (array.capacity() - array.size() >= more) return;
  moveToFreshRoom(array, std::max(array.size() + more, 2 * array.capacity()), preferSmallRoom);
  populated = 0;
}

}  // namespace

void TcompactTrees::reserve(std::size_t bytes, std::size_t trees) {
  // Small pages, asked for before anything is written: both arrays are written in order, their
  // pages faulted in ahead beside the parsing, and a huge page that the host has taken back costs
  // a virtual machine 6 to 70 ms, while the batch's loop waits for the task that faults it in.
  moveToFreshRoom(cells_, bytes, preferSmallRoom);
  moveToFreshRoom(starts_, trees + 1, preferSmallRoom);
  populatedCells_ = populatedStarts_ = 0;  // as makeRoom: the fault-ins count from the new room
}

void TcompactTrees::beginBatch(std::size_t end) {
  if (rooms_.size() < end) rooms_.resize(end);
}

void TcompactTrees::take(Ttree& tree, std::size_t task) {
  Troom& room = rooms_[task];
  if (tree.nodes.size() >= keptNodes) {
    room.keptAt.push_back(room.cells.size());
    room.cells.resize(room.cells.size() + keptBytes);  // its index is known after the batch
    // Kept until its batch runs: only much spare room is worth a copy, made here, beside the
    // parsing of other lines.
    if (tree.nodes.capacity() / 4 > tree.nodes.size() / 3) tree.nodes.shrink_to_fit();
    room.kept.push_back(std::move(tree));
  } else {
    appendCells(tree, room.cells, room.walk);
  }
  room.ends.push_back(room.cells.size());
}

void TcompactTrees::takePostfix(TpostfixTree& tree, std::size_t task) {
  Troom& room = rooms_[task];
  room.postfix.push_back(room.ends.size());
  // A long line's bytes are taken, not copied, when they are the room's first.
  if (room.cells.empty()) {
    room.cells.swap(tree.cells);
  } else {
    room.cells.insert(room.cells.end(), tree.cells.begin(), tree.cells.end());
  }
  room.ends.push_back(room.cells.size());
}

void TcompactTrees::takeShort(TpostfixTree& tree, std::size_t task) {
  Troom& room = rooms_[task];
  // The parser's bytes are what appendCells would write; a tree large enough to keep is rare on a
  // short line.
  if (tree.nodes >= keptNodes) {
    rebuildTree(tree.cells, room.rebuilt, room.operands);
    take(room.rebuilt, task);
    return;
  }
  room.cells.insert(room.cells.end(), tree.cells.begin(), tree.cells.end());
  room.ends.push_back(room.cells.size());
}

namespace {

// Faults in the room reserved for `array` while what is in use comes within `ahead` bytes of where
// `populated` says the pages faulted in end: only as far ahead as a batch or two fill, since the
// room reserved may be far more than is taken. At most two pieces of 256 KiB a call, which keep
// ahead of a batch's copy: 2 MiB at once took a millisecond of the one task that ends a batch, and
// held up the next batch, whose parsing takes half as long.
template <class Array>
void populateAhead(Array& array, std::size_t& populated, std::size_t ahead) {
  constexpr std::size_t piece = std::size_t{256} << 10, pieces = 2;
  const std::size_t used = array.size() * sizeof(array[0]),
                    room = array.capacity() * sizeof(array[0]);
  if (room < largeArray || array.empty()) return;  // none until trees come
  populated = std::max(populated, used / piece * piece);
  for (std::size_t k = 0; k < pieces && populated < used + ahead && populated + piece <= room;
       ++k) {
    populatePages(reinterpret_cast<char*>(array.data()) + populated, piece);
    populated += piece;
  }
}

}  // namespace

void TcompactTrees::meanwhile() {
  // The copy of the next batches, and where each tree starts, then seldom meet a fresh page.
  populateAhead(cells_, populatedCells_, 2 * hugePageBytes);
  populateAhead(starts_, populatedStarts_, 4 * definitionBatchLines * sizeof(starts_[0]));
}

void TcompactTrees::endBatch(std::size_t first, std::size_t end) {
  for (std::size_t task = first; task < end; ++task) {
    Troom& room = rooms_[task];
    makeRoom(cells_, room.cells.size(), populatedCells_);
    makeRoom(starts_, room.ends.size(), populatedStarts_);
    const std::size_t base = cells_.size();
    for (std::size_t k = 0; k < room.kept.size(); ++k) {
      writeKept(room.cells.data() + room.keptAt[k], kept_.size());
      kept_.push_back(std::move(room.kept[k]));
    }
    cells_.insert(cells_.end(), room.cells.begin(), room.cells.end());
    for (std::size_t at : room.postfix) postfix_.push_back(size() + at);
    for (std::size_t end : room.ends) starts_.push_back(base + end);
    // The room a long line took is not kept.
    if (room.cells.capacity() > largeArray) std::vector<std::uint8_t>().swap(room.cells);
    room.cells.clear();
    room.postfix.clear();
    room.ends.clear();
    room.kept.clear();
    room.keptAt.clear();
  }
}

std::size_t TcompactTrees::keptAt(std::size_t index) const {
  const std::size_t from = starts_[index];
  if (starts_[index + 1] - from != keptBytes || cells_[from] != keptByte) return notKept;
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) at |= std::size_t{cells_[from + 1 + i]} << (8 * i);
  return at;
}

TcompactTrees::Toutline TcompactTrees::outline(std::size_t index) const {
  Toutline outline;
  if (const Ttree* whole = kept(index)) {
    outline.nodes = whole->nodes.size();
    const TtreeNode* target = definitionTarget(*whole);
    outline.hasTarget = target != nullptr;
    if (target) outline.target = leafName(*target);
    return outline;
  }
  // Staging reads every outline on one thread: the bytes are not walked.
  const std::span<const std::uint8_t> cells = postfix(index);
  outline.nodes = std::max<std::size_t>(1, cells.size() / 2);
  const std::optional<std::string_view> target = postfixTargetName(cells);
  outline.hasTarget = target.has_value();
  if (target) outline.target = *target;
  return outline;
}

void TcompactTrees::letGoBefore(std::size_t before) {
  for (; keptFrom_ < before; ++keptFrom_)
    if (const std::size_t at = keptAt(keptFrom_); at != notKept)
      Ttree().nodes.swap(kept_[at].nodes);
  // Arrays in the heap share their pages with other blocks; only a block of pages gives them back.
  if (cells_.capacity() >= largeArray) releasePages(cells_.data(), starts_[before]);
  if (starts_.capacity() * sizeof(std::uint64_t) >= largeArray)
    releasePages(starts_.data(), before * sizeof(std::uint64_t));  // starts_[before] is read again
}

const Ttree& TcompactTrees::tree(std::size_t index, Ttree& tree,
                                 std::vector<TnodeId>& operands) const {
  if (const Ttree* whole = kept(index)) return *whole;
  rebuildTree(postfix(index), tree, operands);
  return tree;
}
