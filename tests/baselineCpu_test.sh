#!/usr/bin/env bash
# Runs a test program on an emulated x86-64 CPU, so that the kernels chosen on other machines are
# tested here too, on a machine whose own CPU would always pick its best ones: by default a CPU
# without AVX2 (the SSE2 line scan and bit packer, the engine's plain block loop); with --cpu, the
# model named (Haswell: AVX2 without AVX-512).
# Usage: baselineCpu_test.sh [--cpu MODEL] PROGRAM [ARGUMENTS...]
set -euo pipefail
command -v qemu-x86_64 >/dev/null || {
  echo "FAIL: qemu-x86_64 is missing: install the qemu-user package (tools/install-missing does)" >&2
  exit 1
}
# Westmere has SSE4.2 but neither AVX nor AVX2.
cpu=Westmere
if [[ "${1:-}" == --cpu ]]; then
  cpu=$2
  shift 2
fi
exec qemu-x86_64 -cpu "$cpu" "$@"
