#!/usr/bin/env bash
# Measures `orvtool scan -html` on a recording of about 70 MB, made by
# concatenating the shared captures in testdata/rtcm/, against its budget:
# under 2 s and at most 64 MB of memory. Prints one line per figure, with the
# page's size. Not part of the test suite: the figures depend on the
# machine's load.
# Usage: scripts/measure-report.sh [BUILD_DIR]   (default build; an
# optimised build, as scripts/test.sh makes)
# Exit status: 0 within budget, 3 over, other: failed to measure.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
cd "$(dirname "$0")/.."
if [ ! -x "$build/orvtool" ]; then
  echo "measure-report: $build/orvtool not found: build it first" >&2
  exit 2
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rec=$tmp/day.rtcm
while [ ! -s "$rec" ] || [ "$(wc -c <"$rec")" -lt 70000000 ]; do
  cat testdata/rtcm/*.rtcm* >>"$rec"
done
/usr/bin/time -v "$build/orvtool" scan "$rec" >/dev/null 2>"$tmp/plain.txt"
/usr/bin/time -v "$build/orvtool" scan -html "$tmp/report.html" "$rec" >/dev/null 2>"$tmp/time.txt"

mb=$(awk '{printf "%.1f", $1 / 1e6}' <<<"$(wc -c <"$rec")")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + p[i]; print s }' "$tmp/time.txt")
# CPU seconds (user + system): the wall time of a loaded machine says little.
cpu() { awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' "$1"; }
rss=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$tmp/time.txt")
page=$(wc -c <"$tmp/report.html")

status=0
report() {  # report TEXT CONDITION
  if awk "BEGIN { exit !($2) }"; then echo "$1: ok"; else echo "$1: OVER"; status=3; fi
}
report "scan -html of $mb MB: wall $wall s (budget 2 s)" "$wall < 2"
echo "scan -html of $mb MB: CPU $(cpu "$tmp/time.txt") s (scan alone: $(cpu "$tmp/plain.txt") s)"
report "scan -html of $mb MB: peak memory $rss MB (budget 64 MB)" "$rss <= 64"
report "scan -html of $mb MB: page $page bytes (budget 3 MB)" "$page < 3145728"
exit $status
