/*
 * Tests AVX2 before AVX-512, so a CPU lacking AVX2 gets plain kernels in any case.
 */
#include "simdLevelU.h"

#include "platformU.h"

namespace {

TsimdLevel detectedLevel() {
  if (!cpuHasAvx2()) return TsimdLevel::plain;
  return cpuHasAvx512() ? TsimdLevel::avx512 : TsimdLevel::avx2;
}

}  // namespace

TsimdLevel simdLevel() {
  static const TsimdLevel level = detectedLevel();
  return level;
}
