#!/usr/bin/env bash
# Cross-builds the static orvello.exe and the test binaries for Windows and
# runs the tests that need no serial line under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cross wine
build=${BUILD_DIR:-build-win}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DORVELLO_WERROR=ON -DORVELLO_BENCH=OFF -DCMAKE_BUILD_TYPE=Release \
  -DORVELLO_GTEST_SOURCE=/usr/src/googletest >/dev/null
cmake --build "$build"
exe="$build/orvello.exe"
x86_64-w64-mingw32-strip -o "$build/orvello-stripped.exe" "$exe"
echo "orvello.exe: $(stat -c %s "$exe") bytes ($(stat -c %s "$build/orvello-stripped.exe") stripped)"
if x86_64-w64-mingw32-objdump -p "$exe" | grep -i "DLL Name" | grep -viE "kernel32|user32|advapi32|shell32|msvcrt|ws2_32|ntdll|api-ms-win" ; then
  echo "orvello.exe depends on a non-system DLL" >&2
  exit 1
fi
if [[ "${SKIP_WINE:-}" != 1 ]]; then
  scripts/wine-tests.sh "$build"
fi
