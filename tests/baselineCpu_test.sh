#!/usr/bin/env bash
# Runs a test program on an emulated x86-64 without AVX2, so that the kernels chosen on such
# machines (the SSE2 line scan and bit packer, the engine's plain block loop) are tested here
# too, on a machine whose own CPU would always pick the AVX2 ones.
# Usage: baselineCpu_test.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
command -v qemu-x86_64 >/dev/null || {
  echo "FAIL: qemu-x86_64 is missing: install the qemu-user package (tools/install-missing does)" >&2
  exit 1
}
# Westmere has SSE4.2 but neither AVX nor AVX2.
exec qemu-x86_64 -cpu Westmere "$@"
