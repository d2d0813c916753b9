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

void* Tarena::take(std::size_t bytes) {
  // Blocks grow from one huge page to 64 MiB, so that a small run claims little address space.
  constexpr std::size_t firstBlock = std::size_t{2} << 20, mostBlock = std::size_t{64} << 20;
  // Whole cache lines each, so that threads filling neighbours do not share one. A block smaller
  // than a line is filled by one thread, and a line of its own would cost a million short
  // results 56 bytes each, so small blocks share lines with each other.
  const std::size_t align = bytes >= 64 ? 64 : 8;
  bytes = (bytes + align - 1) / align * align;
  std::size_t start = blocks_.empty() ? 0 : (blocks_.back().used + align - 1) / align * align;
  if (blocks_.empty() || start > blocks_.back().size || blocks_.back().size - start < bytes) {
    const std::size_t grown =
        blocks_.empty() ? firstBlock : std::min(2 * blocks_.back().size, mostBlock);
    const std::size_t size = std::max(grown, bytes);
    blocks_.push_back({static_cast<char*>(allocatePages(size)), size, 0});
    start = 0;
  }
  blocks_.back().used = start + bytes;
  return blocks_.back().bytes + start;
}
