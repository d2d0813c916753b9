// compactTreesU: the fast engine's definitions as read, each tree a row of bytes in postfix order
// and all of them in one array, so that a file of a million definitions costs a few bytes a node
// and no heap object a line; the engine compiles a tree from its bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "largeMemoryU.h"
#include "parseTreeU.h"

// A tree is stored as postfix bytes (see TpostfixTree). A large tree is kept as it came, since its
// bytes would not save what writing them costs, and its nodes compile into a better order: a few
// bytes say where. The tree of a line from postfixFrom bytes on comes as bytes and is never held
// as nodes.
// Also the definition reader's sink: a batch's small trees are written as bytes on the threads
// that parsed them, into a room a task, and the rooms copied in while the next batch is parsed.
class TcompactTrees : public TtreeSink {
 public:
  // Set in an operator's byte; a leaf's first byte, its length, is below it.
  static constexpr std::uint8_t operatorByte = postfixOperator;
  // Lines of this many bytes and more come as postfix bytes (see postfixFrom), and so do lines
  // shorter than `shortBytes`, stored as they come.
  void takePostfixFrom(std::size_t lineBytes, std::size_t shortBytes = 0) {
    postfixFrom_ = lineBytes;
    shortBelow_ = shortBytes;
  }
  std::size_t size() const { return starts_.size() - 1; }
  // Room for `bytes` bytes of `trees` trees: address space only, until they are added.
  void reserve(std::size_t bytes, std::size_t trees);
  // Appends the tree: what its root reaches as bytes, operands before their operator, or the tree
  // itself when it is large. A small tree is only read, so its room can be parsed into again.
  void add(Ttree&& tree);
  // add, for a batch of trees handed over in tasks (see TtreeSink).
  void beginBatch(std::size_t tasks) override;
  void take(Ttree& tree, std::size_t task) override;
  std::size_t postfixFrom() const override { return postfixFrom_; }
  void takePostfix(TpostfixTree& tree, std::size_t task) override;
  std::size_t shortBelow() const override { return shortBelow_; }
  void takeShort(TpostfixTree& tree, std::size_t task) override;
  // Faults in, at most 512 KiB a batch, the pages the next batches will copy into.
  void meanwhile() override;
  void endBatch(std::size_t first, std::size_t end) override;
  // Tree `index` as the parser built it: the kept tree, or one rebuilt into `room` (whose memory
  // is reused) with its nodes in postfix order and the root last.
  const Ttree& tree(std::size_t index, Ttree& room) const { return tree(index, room, operands_); }
  // The same with a stack of the caller's, so that threads may rebuild trees at once.
  const Ttree& tree(std::size_t index, Ttree& room, std::vector<TnodeId>& operands) const;
  // What tree `index` is without rebuilding it: its nodes, and its target leaf (see
  // definitionTarget) if it has one.
  struct Toutline {
    // Exact for a tree kept whole; for one stored, half its bytes: from about half the count to
    // about twice it (a leaf takes 2 to 6 bytes, an operator 1).
    std::size_t nodes = 0;
    bool hasTarget = false;
    std::string_view target;  // into the trees, which hold it while they are held
  };
  Toutline outline(std::size_t index) const;
  // Each leaf's name of a tree stored as bytes, to `each(std::string_view)`; nothing for a kept
  // one.
  template <class Each>
  void eachStoredLeaf(std::size_t index, Each&& each) const;
  // Whether tree `index` is stored as postfix bytes rather than kept whole.
  bool isStored(std::size_t index) const { return keptAt(index) == notKept; }
  // Whether tree `index` came as postfix bytes, and its bytes then (or a stored tree's).
  bool cameAsPostfix(std::size_t index) const {
    return !postfix_.empty() && std::binary_search(postfix_.begin(), postfix_.end(), index);
  }
  std::span<const std::uint8_t> postfix(std::size_t index) const {
    return {cells_.data() + starts_[index], cells_.data() + starts_[index + 1]};
  }
  // Gives back what trees [0, before) take; none of them is read again.
  void letGoBefore(std::size_t before);

 private:
  // Where in kept_ tree `index` is, for one kept whole; otherwise notKept.
  static constexpr std::size_t notKept = SIZE_MAX;
  std::size_t keptAt(std::size_t index) const;
  const Ttree* kept(std::size_t index) const {
    const std::size_t at = keptAt(index);
    return at == notKept ? nullptr : &kept_[at];
  }

  std::vector<std::uint8_t, TuninitAllocator<std::uint8_t>> cells_;
  std::vector<std::uint64_t, TuninitAllocator<std::uint64_t>> starts_{0};
  std::vector<Ttree> kept_;
  std::vector<std::size_t> postfix_;  // the trees that came as postfix bytes, in order
  std::size_t postfixFrom_ = SIZE_MAX, shortBelow_ = 0;
  std::size_t keptFrom_ = 0;                              // trees before it were let go
  std::size_t populatedCells_ = 0, populatedStarts_ = 0;  // bytes of each faulted in ahead
  // A task's bytes, and where each of its trees ends in them.
  struct Troom {
    std::vector<std::uint8_t> cells;
    std::vector<std::size_t> ends;
    std::vector<Ttree> kept;
    std::vector<std::size_t> keptAt;   // where in cells each kept one is
    std::vector<std::size_t> postfix;  // which of its trees came as postfix bytes
    std::vector<std::pair<TnodeId, bool>> walk;
    Ttree rebuilt;  // a short line's tree, when it is large enough to keep whole
    std::vector<TnodeId> operands;
  };
  std::vector<Troom> rooms_;
  // the stack of operands of tree without one, kept so that a rebuilt tree allocates nothing
  mutable std::vector<TnodeId> operands_;
};

template <class Each>
void TcompactTrees::eachStoredLeaf(std::size_t index, Each&& each) const {
  if (kept(index)) return;
  walkPostfix(
      postfix(index), [&](std::size_t, std::string_view name) { each(name); }, [](TopCode) {});
}
