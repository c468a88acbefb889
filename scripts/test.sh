#!/usr/bin/env bash
# Builds everything and runs the whole test suite (the README's test command).
set -euo pipefail
cd "$(dirname "$0")/.."
# The independent peers the end-to-end tests run against come too: a test
# whose peer is missing only skips.
scripts/deps.sh base signals remote
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DORVELLO_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure --timeout 300 ${CTEST_ARGS:-}
