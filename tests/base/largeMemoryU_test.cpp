#include "largeMemoryU.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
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

// What was taken since a mark, across blocks opened after it and a block left with room it
// could not give: every byte taken after the mark lies in a piece, no piece reaches a byte taken
// before it or never taken, and no piece crosses a multiple of the piece size.
TEST(Arena, TellsWhatWasTakenSinceAMark) {
  constexpr std::size_t piece = 1 << 16;
  Tarena arena;
  std::vector<std::pair<char*, std::size_t>> before, after;
  for (std::size_t size : {100, 5000, 1 << 20})
    before.emplace_back(static_cast<char*>(arena.take(size)), size);
  const Tarena::Tmark mark = arena.mark();
  for (std::size_t size : {8, 300'000, 3 << 20, 64, 5 << 20, 200})
    after.emplace_back(static_cast<char*>(arena.take(size)), size);
  const std::vector<std::span<char>> pieces = arena.takenSince(mark, piece);
  const auto inPieces = [&](const char* at) {
    return std::any_of(pieces.begin(), pieces.end(), [&](std::span<char> p) {
      return at >= p.data() && at < p.data() + p.size();
    });
  };
  for (const auto& [at, size] : after)
    for (std::size_t b = 0; b < size; b += 997) ASSERT_TRUE(inPieces(at + b)) << size;
  for (const auto& [at, size] : before) EXPECT_FALSE(inPieces(at + size - 1)) << size;
  std::size_t bytes = 0, taken = 0;
  for (std::span<char> p : pieces) {
    bytes += p.size();
    const auto start = reinterpret_cast<std::uintptr_t>(p.data());
    EXPECT_LE(start % piece + p.size(), piece);
  }
  for (const auto& [at, size] : after) taken += size;
  // Only alignment lies between the blocks taken; the room left in a block stays out.
  EXPECT_LT(bytes, taken + 64 * after.size());
  EXPECT_TRUE(arena.takenSince(arena.mark(), piece).empty());
}

}  // namespace
