#!/usr/bin/env bash
# Cross-builds the dense kernels, the candidate stage's register tiles and
# their tests for aarch64 (Debian's g++-aarch64-linux-gnu, googletest from
# its sources) into build-aarch64/ and runs the tests under qemu-user, so
# that the NEON kernels are compared bit for bit with the plain forms on a
# machine without an ARM processor: the preset "cross-aarch64" of
# CMakePresets.json. Installs what it needs when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --cross
cmake --preset cross-aarch64 >/dev/null
cmake --build --preset cross-aarch64 -j "$(nproc)"
# Small orders only: the preset leaves out the large-order inversion test,
# which takes minutes under emulation and adds no case the others miss.
ctest --preset cross-aarch64 -j "$(nproc)"
