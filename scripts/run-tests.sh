#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the whole test suite.
# Extra arguments go to CMake; BUILD_DIR picks the build folder (default: build),
# JOBS the number of build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
build="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure ${CTEST_ARGS:-}
