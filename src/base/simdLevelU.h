// simdLevelU: the one choice between the kernels written for AVX2 and the plain ones, made once
// for the whole program on first use; every module with a kernel pair asks here.
#pragma once

enum class TsimdLevel { plain, avx2 };

// The best level this CPU runs (AVX2 with POPCNT, which every AVX2 machine has).
TsimdLevel simdLevel();

// The kernel of a pair that this CPU should run.
template <class Kernel>
Kernel bySimdLevel(Kernel avx2, Kernel plain) {
  return simdLevel() == TsimdLevel::avx2 ? avx2 : plain;
}
