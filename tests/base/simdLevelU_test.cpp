#include "simdLevelU.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace {

std::string_view levelName(TsimdLevel level) {
  switch (level) {
    case TsimdLevel::plain:
      return "plain";
    case TsimdLevel::avx2:
      return "avx2";
    case TsimdLevel::avx512:
      return "avx512";
  }
  return "?";
}

}  // namespace

// The runs on emulated CPUs test the kernels of other machines only if the level chosen there is
// theirs: they say which it must be.
TEST(SimdLevel, IsTheOneTheEmulatedCpuOffers) {
  const char* expected = std::getenv("EXPECTED_SIMD_LEVEL");
  if (!expected) GTEST_SKIP() << "only runs on an emulated CPU say which level they expect";
  EXPECT_EQ(levelName(simdLevel()), std::string_view(expected));
}

TEST(SimdLevel, PicksTheKernelOfItsLevelOrTheBestBelow) {
  const TsimdLevel level = simdLevel();
  EXPECT_EQ(bySimdLevel(2, 1, 0), static_cast<int>(level));
  EXPECT_EQ(bySimdLevel(1, 0), level == TsimdLevel::plain ? 0 : 1);
}
