#!/usr/bin/env bash
# Cross-builds the static orvello.exe, orvtool.exe and the test binaries for Windows, checks
# each exe's size and imports, and runs the tests and the end-to-end checks
# under Wine (SKIP_WINE=1 builds only).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cross wine
source scripts/win-imports-lib.sh
build=${BUILD_DIR:-build-win}
cmake --no-warn-unused-cli -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DORVELLO_WERROR=ON -DORVELLO_BENCH=OFF -DCMAKE_BUILD_TYPE=Release \
  -DORVELLO_GTEST_SOURCE=/usr/src/googletest >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}"

# Both programs: within the size budget, and system DLLs only.
budget=$((3 * 1024 * 1024))
for exe in "$build/orvello.exe" "$build/orvtool.exe"; do
  name=$(basename "$exe")
  size=$(stat -c %s "$exe")
  echo "$name: $size bytes (budget $budget)"
  if ((size > budget)); then
    echo "$name is larger than its budget" >&2
    exit 1
  fi

  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  echo "$name imports: $(echo $imports)"
  for dll in $imports; do
    if ! why=$(win_dll_fault "$dll"); then
      echo "$name $why" >&2
      exit 1
    fi
  done
done

if [[ "${SKIP_WINE:-}" == 1 ]]; then
  exit 0
fi

# One prefix for both runs; removed, with its own wineserver, on the way out.
source scripts/wine-lib.sh
source scripts/procs-lib.sh
procs_trap wine_prefix_down
wine_prefix_up
export ORVELLO_WINE_PREFIX=$WINEPREFIX
status=0
scripts/wine-tests.sh "$build" || status=1
scripts/wine-e2e.sh "$build" || status=1
exit "$status"
