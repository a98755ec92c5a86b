#!/usr/bin/env bash
# Configures and builds the developer build into build/ (Release, tests on:
# the preset "dev" of CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
