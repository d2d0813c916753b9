#include "simdLevelU.h"

#include "platformU.h"

TsimdLevel simdLevel() {
  static const TsimdLevel level = cpuHasAvx2() ? TsimdLevel::avx2 : TsimdLevel::plain;
  return level;
}
