#!/usr/bin/env bash
# Builds the tests and the benchmarks into build-test/ with warnings as
# errors and runs every test twice: against the normal build, then against
# the same tests linked with AddressSanitizer and UndefinedBehaviorSanitizer
# and the instrumented program (the tests' object files shared; see
# GAINWEIGHTS_SANITIZER_PASS in CMakeLists.txt). The presets "test" and
# "test-sanitized" of CMakePresets.json spell both passes; the developer
# build in build/ is left as it is. Between the two passes the R package
# (R-package/) is built and checked with the program of the first pass. Set GAINWEIGHTS_SKIP_SANITIZE=1 for the
# first pass alone.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
ctest --preset test -j "$jobs"

echo "=== R package"
scripts/check-r-package.sh build-test/gainweights

if [ "${GAINWEIGHTS_SKIP_SANITIZE:-0}" != 1 ]; then
  echo "=== sanitizer pass"
  # The same folder with the instrumented variants added; the next first
  # pass takes them out of the build again without rebuilding anything.
  cmake --preset test-sanitized >/dev/null
  cmake --build --preset test-sanitized -j "$jobs"
  ctest --preset test-sanitized -j "$jobs"
fi
