#!/usr/bin/env bash
# Runs the Windows test binaries of a cross build under Wine, in a fresh prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
prefix=$(mktemp -d)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEARCH=win64
wineboot -i >/dev/null 2>&1 || true
passed=0 failed=0
for t in "$build"/*_test.exe; do
  [[ -e "$t" ]] || continue
  echo "--- wine $(basename "$t")"
  if timeout 600 wine "$t" --gtest_brief=1 2>&1 | tr -d '\r' | tail -n 20; [[ ${PIPESTATUS[0]} -eq 0 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
echo "wine: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
