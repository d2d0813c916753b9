#include "largeMemoryU.h"

#include <algorithm>

Tarena::~Tarena() {
  for (const Tblock& block : blocks_) freePages(block.bytes, block.size);
}

void* Tarena::take(std::size_t bytes) {
  // Blocks grow from one huge page to 64 MiB, so that a small run claims little address space.
  constexpr std::size_t firstBlock = std::size_t{2} << 20, mostBlock = std::size_t{64} << 20,
                        align = 64;
  bytes = (bytes + align - 1) / align * align;
  if (blocks_.empty() || blocks_.back().size - used_ < bytes) {
    const std::size_t grown =
        blocks_.empty() ? firstBlock : std::min(2 * blocks_.back().size, mostBlock);
    const std::size_t size = std::max(grown, bytes);
    blocks_.push_back({static_cast<char*>(allocatePages(size)), size});
    used_ = 0;
  }
  void* at = blocks_.back().bytes + used_;
  used_ += bytes;
  return at;
}
