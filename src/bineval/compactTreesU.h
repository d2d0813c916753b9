// compactTreesU: the fast engine's definitions as read, each tree a row of 8-byte cells in
// postfix order and all of them in one array, so that a file of a million definitions costs its
// cells and no heap object a line; a tree is rebuilt only while its batch compiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "largeMemoryU.h"
#include "parseTreeU.h"

// A leaf's cell is its name as a key (length in the low byte, then the bytes); an operator's has
// opCell set in the low byte, with the TopCode beside it. A large tree is kept as it came, since
// its cells would not save what writing and rebuilding them costs: its one cell says where.
using Tcell = std::uint64_t;

class TcompactTrees {
 public:
  std::size_t size() const { return starts_.size() - 1; }
  // Room for `cells` cells of `trees` trees: address space only, until they are added.
  void reserve(std::size_t cells, std::size_t trees) {
    cells_.reserve(cells);
    starts_.reserve(trees + 1);
  }
  // Appends the tree: what its root reaches as cells, operands before their operator, or the tree
  // itself when it is large.
  void add(Ttree&& tree);
  // Tree `index` as the parser built it: the kept tree, or one rebuilt into `room` (whose memory
  // is reused) with its nodes in postfix order and the root last.
  const Ttree& tree(std::size_t index, Ttree& room) const;
  // Gives back what trees [0, before) take; none of them is read again.
  void letGoBefore(std::size_t before);

 private:
  std::vector<Tcell, TuninitAllocator<Tcell>> cells_;
  std::vector<std::uint64_t, TuninitAllocator<std::uint64_t>> starts_{0};
  std::vector<Ttree> kept_;
  std::size_t keptFrom_ = 0;                    // trees before it were let go
  std::vector<std::pair<TnodeId, bool>> walk_;  // add's stack: a node, and whether it was opened
  // tree's stack of operands, kept so that a rebuilt tree allocates nothing; tree is called from
  // one thread at a time
  mutable std::vector<TnodeId> operands_;
};
