#!/usr/bin/env bash
# Builds the release packages into out/ (or $OUT_DIR): the Windows zip from a
# MinGW-w64 cross build, the Linux tar.gz and .deb from a native Release build.
# Usage: scripts/package.sh            (clean builds in build-pkg and build-pkg-win)
#        SKIP_WINDOWS=1 scripts/package.sh    Linux packages only
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${OUT_DIR:-$root/out}
sets=(package)
[[ "${SKIP_WINDOWS:-}" == 1 ]] || sets+=(cross)
scripts/deps.sh "${sets[@]}"
mkdir -p "$out"
# A package of another version left here would be checked in place of this one.
rm -f "$out"/orvello*.zip "$out"/orvello*.tar.gz "$out"/orvello*.deb

# Release builds without tests: what ships is what an operator runs.
configure() {
  local dir=$1
  shift
  cmake --no-warn-unused-cli -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLO_WERROR=ON \
    -DORVELLO_TESTS=OFF -DORVELLO_BENCH=OFF "$@" >/dev/null
}

if [[ "${SKIP_WINDOWS:-}" != 1 ]]; then
  configure build-pkg-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
  cmake --build build-pkg-win -j2
  (cd build-pkg-win && cpack -G ZIP -B "$out" >/dev/null)
fi

configure build-pkg
cmake --build build-pkg -j2
(cd build-pkg && cpack -G "TGZ;DEB" -B "$out" >/dev/null)

# CPack leaves its staging folder beside the packages.
rm -rf "$out/_CPack_Packages"
ls -l "$out"/orvello*.zip "$out"/orvello*.tar.gz "$out"/orvello*.deb 2>/dev/null || true
