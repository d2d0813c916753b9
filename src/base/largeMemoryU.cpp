#include "largeMemoryU.h"

#include <algorithm>
#include <cstdint>

void populateOnThreads(void* at, std::size_t bytes, TthreadPool& pool, unsigned threads) {
  constexpr std::size_t chunk = hugePageBytes;  // a huge page a task
  const std::size_t tasks = (bytes + chunk - 1) / chunk;
  if (std::min<std::size_t>({tasks, threads, pool.size()}) > 1) preferSmallPages(at, bytes);
  pool.parallelFor(tasks, threads, [&](std::size_t task, unsigned) {
    populatePages(static_cast<char*>(at) + task * chunk, std::min(chunk, bytes - task * chunk));
  });
}

void appendPieces(std::span<char> bytes, std::size_t most, std::vector<std::span<char>>& pieces) {
  const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
  for (std::uintptr_t at = start, end = start + bytes.size(); at < end;) {
    const std::uintptr_t next = std::min<std::uintptr_t>(end, (at / most + 1) * most);
    pieces.push_back(bytes.subspan(at - start, next - at));
    at = next;
  }
}

std::vector<std::span<char>> Tarena::takenSince(Tmark from, std::size_t most) const {
  std::vector<std::span<char>> pieces;
  // The block at the mark from where it then ended, the blocks opened since from their start.
  for (std::size_t b = from.block == 0 ? 0 : from.block - 1; b < blocks_.size(); ++b) {
    const std::size_t start = b + 1 == from.block ? from.used : 0;
    appendPieces({blocks_[b].bytes + start, blocks_[b].used - start}, most, pieces);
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
  blocks_.push_back(
      {static_cast<char*>(allocatePages(size, hugePages_ && size >= largeArray)), size, bytes});
  return blocks_.back().bytes;
}
