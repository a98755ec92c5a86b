#!/usr/bin/env bash
# Builds and checks the R package in R-package/ (R CMD build, then R CMD
# check --no-manual) with the program PROGRAM on the search path and the
# examples/ folder for the tests' comparison with the command line. Fails
# when the check reports an ERROR or a WARNING; NOTEs are shown.
#
#   scripts/check-r-package.sh PROGRAM
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$program" "$work/bin/gainweights"
export PATH="$work/bin:$PATH" GAINWEIGHTS_EXAMPLES="$root/examples"
cd "$work"
R CMD build --no-build-vignettes "$root/R-package" >build.log 2>&1 || { cat build.log; exit 1; }
if ! _R_CHECK_FORCE_SUGGESTS_=true R CMD check --no-manual gainweights_*.tar.gz >check.log 2>&1; then
  cat check.log
  cat gainweights.Rcheck/tests/testthat.Rout.fail 2>/dev/null || true
  exit 1
fi
grep -E "^Status:|NOTE" check.log || true
if grep -qE "^Status:.*(ERROR|WARNING)" check.log; then
  cat check.log
  exit 1
fi
