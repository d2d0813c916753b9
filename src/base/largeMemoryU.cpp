#include "largeMemoryU.h"

#include <algorithm>

void populateOnThreads(void* at, std::size_t bytes, TthreadPool& pool, unsigned threads) {
  constexpr std::size_t chunk = std::size_t{2} << 20;  // a huge page a task
  pool.parallelFor((bytes + chunk - 1) / chunk, threads, [&](std::size_t task, unsigned) {
    populatePages(static_cast<char*>(at) + task * chunk, std::min(chunk, bytes - task * chunk));
  });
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
  std::size_t start = (used_ + align - 1) / align * align;
  if (blocks_.empty() || start > blocks_.back().size || blocks_.back().size - start < bytes) {
    const std::size_t grown =
        blocks_.empty() ? firstBlock : std::min(2 * blocks_.back().size, mostBlock);
    const std::size_t size = std::max(grown, bytes);
    blocks_.push_back({static_cast<char*>(allocatePages(size)), size});
    start = 0;
  }
  used_ = start + bytes;
  return blocks_.back().bytes + start;
}
