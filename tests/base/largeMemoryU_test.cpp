#include "largeMemoryU.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Blocks of every size, across the arena's own blocks: small ones 8-byte aligned, from a cache
// line on 64-byte aligned, and no block overlaps another.
TEST(Arena, TakesAlignedBlocksThatDoNotOverlap) {
  Tarena arena;
  const std::vector<std::size_t> sizes = {8, 24, 64, 100, 8, 4096, 8, 3 << 20, 16, 63, 64, 1, 8};
  struct Ttaken {
    unsigned char* at;
    std::size_t size;
  };
  std::vector<Ttaken> taken;
  for (int round = 0; round < 8; ++round)
    for (std::size_t size : sizes) {
      auto* at = static_cast<unsigned char*>(arena.take(size));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % (size >= 64 ? 64 : 8), 0u) << size;
      std::memset(at, static_cast<int>(taken.size() % 251), size);
      taken.push_back({at, size});
    }
  for (std::size_t i = 0; i < taken.size(); ++i)
    for (std::size_t b = 0; b < taken[i].size; b += 61)
      ASSERT_EQ(taken[i].at[b], i % 251) << "block " << i << " of " << taken[i].size;
}

}  // namespace
