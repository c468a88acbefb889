#!/usr/bin/env bash
# Runs the Windows test binaries of a cross build under Wine, in a private
# prefix. The serial tests get a COM port mapped onto the receiver simulator's
# pseudo-terminal (ORVELLO_TEST_COM). Tests named OnConsole* need a console,
# which Wine gives only to a program on a terminal: they run in a second pass
# on a pseudo-terminal, the rest in the first with plain pipes.
# Usage: scripts/wine-tests.sh [build folder]    (default build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
source scripts/wine-lib.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/orvello-wine-tests.XXXXXX")
cleanup() {
  rxsim_stop
  wine_prefix_down
  rm -rf "$work"
}
source scripts/procs-lib.sh
procs_trap cleanup
wine_prefix_up
export LANG=C.UTF-8

if rxsim_start COM5 "$work/rxsim.log"; then
  export ORVELLO_TEST_COM=COM5
else
  echo "wine: serial device tests will be skipped" >&2
fi

passed=0 failed=0 skipped=0 broken=()

# json_count FILE KEY: the first top-level count of KEY in a GoogleTest report.
json_count() { grep -m1 -oE "\"$2\": [0-9]+" "$1" | grep -oE '[0-9]+$' || echo 0; }

# tally NAME REPORT STATUS: adds a binary's results to the totals.
tally() {
  local name=$1 report=$2 status=$3
  if [[ ! -s "$report" ]]; then
    echo "    $name: no report (exit status $status)"
    failed=$((failed + 1))
    broken+=("$name")
    return
  fi
  local tests fails skips
  tests=$(json_count "$report" tests)
  fails=$(json_count "$report" failures)
  skips=$(grep -c '"result": "SKIPPED"' "$report" || true)
  passed=$((passed + tests - fails - skips))
  failed=$((failed + fails))
  skipped=$((skipped + skips))
  if [[ $status -ne 0 ]]; then
    # A crash after the report, or failures counted above.
    [[ $fails -eq 0 ]] && failed=$((failed + 1))
    broken+=("$name")
    grep -oE '"failure": "[^"]*' "$report" | sed 's/^"failure": "/      /; s/\\n/ | /g' | head -n 20 || true
  fi
}

shopt -s nullglob
for t in "$build"/*_test.exe; do
  name=$(basename "$t" .exe)
  report="$work/$name.json"
  echo "--- wine $name"
  status=0
  timeout 900 wine "$t" --gtest_brief=1 --gtest_filter='-OnConsole*' \
    --gtest_output="json:$(winepath -w "$report" 2>/dev/null)" >"$work/$name.log" 2>&1 || status=$?
  tr -d '\r' <"$work/$name.log" | tail -n 15
  tally "$name" "$report" "$status"

  # The console pass, only where such tests exist.
  if wine "$t" --gtest_list_tests --gtest_filter='OnConsole*' 2>/dev/null | tr -d '\r' | grep -q '^  '; then
    report="$work/$name.console.json"
    echo "--- wine $name (on a console)"
    status=0
    timeout 300 script -qec "wine '$t' --gtest_filter='OnConsole*' --gtest_output='json:$(winepath -w "$report" 2>/dev/null)'" \
      /dev/null </dev/null >"$work/$name.console.screen" 2>&1 || status=$?
    echo "    $(json_count "$report" tests) tests, $(json_count "$report" failures) failed"
    tally "$name (console)" "$report" "$status"
  fi
done

if [[ ${#broken[@]} -gt 0 ]]; then
  echo "wine: failing: ${broken[*]}"
fi
echo "wine: $passed passed, $failed failed, $skipped skipped"
[[ $failed -eq 0 ]]
