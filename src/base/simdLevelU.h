// simdLevelU: the one choice between the kernels written for AVX-512, for AVX2 and the plain ones,
// made once for the whole program on first use; every module with a kernel pair asks here.
#pragma once

enum class TsimdLevel { plain, avx2, avx512 };

// The best level this CPU runs: AVX2 with POPCNT (which every AVX2 machine has), then AVX-512F
// with VL on top of it.
TsimdLevel simdLevel();

// The kernel of a pair that this CPU should run; an AVX-512 machine runs the AVX2 one.
template <class Kernel>
Kernel bySimdLevel(Kernel avx2, Kernel plain) {
  return simdLevel() >= TsimdLevel::avx2 ? avx2 : plain;
}

// The kernel of three that this CPU should run.
template <class Kernel>
Kernel bySimdLevel(Kernel avx512, Kernel avx2, Kernel plain) {
  return simdLevel() == TsimdLevel::avx512 ? avx512 : bySimdLevel(avx2, plain);
}
