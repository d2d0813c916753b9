#include "largeMemoryU.h"

#include <algorithm>

void populateOnThreads(void* at, std::size_t bytes, TthreadPool& pool, unsigned threads) {
  constexpr std::size_t chunk = hugePageBytes;  // a huge page a task
  pool.parallelFor((bytes + chunk - 1) / chunk, threads, [&](std::size_t task, unsigned) {
    populatePages(static_cast<char*>(at) + task * chunk, std::min(chunk, bytes - task * chunk));
  });
}

std::vector<std::span<char>> Tarena::takenSince(Tmark from, std::size_t most) const {
  std::vector<std::span<char>> pieces;
  // The block at the mark from where it then ended, the blocks opened since from their start.
  for (std::size_t b = from.block == 0 ? 0 : from.block - 1; b < blocks_.size(); ++b) {
    const std::size_t start = b + 1 == from.block ? from.used : 0, end = blocks_[b].used;
    for (std::size_t at = start; at < end;) {
      const std::size_t next = std::min(end, (at / most + 1) * most);
      pieces.emplace_back(blocks_[b].bytes + at, next - at);
      at = next;
    }
  }
  return pieces;
}

Tarena::~Tarena() {
  for (const Tblock& block : blocks_) freePages(block.bytes, block.size);
}

void* Tarena::takeFromNewBlock(std::size_t bytes) {
  // Blocks grow from one huge page to 64 MiB, so that a small run claims little address space.
  constexpr std::size_t firstBlock = std::size_t{2} << 20, mostBlock = std::size_t{64} << 20;
  const std::size_t grown =
      blocks_.empty() ? firstBlock : std::min(2 * blocks_.back().size, mostBlock);
  const std::size_t size = std::max(grown, bytes);
  blocks_.push_back({static_cast<char*>(allocatePages(size)), size, bytes});
  return blocks_.back().bytes;
}
