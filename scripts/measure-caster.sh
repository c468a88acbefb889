#!/usr/bin/env bash
# Measures `orvtool caster` against its budget and prints one line per
# figure: 1,000 rovers reading one base at a base station's 2 KB/s, then the
# same with 10 of them stalled (tools/caster_load_probe.cpp plays the base
# and the rovers, and reads the caster's CPU and peak memory from /proc):
# CPU under 5 % of a core, memory under 64 MB, every reading rover gets
# every byte, and the latency of the others the same with stalled rovers
# among them. Exit status 1 only when a figure breaks its budget.
# Not part of the test suite: the figures depend on the machine's load.
# Usage: scripts/measure-caster.sh [SECONDS]   (each run's length, default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-20}
build=build-rel
source scripts/procs-lib.sh
tmp=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
procs_trap cleanup

echo "== building orvtool (Release) in $build/"
{ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -DORVELLO_BENCH=OFF &&
  cmake --build "$build" -j2 --target orvtool caster_load_probe; } >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log" >&2; exit 1; }
# 1,000 rovers and the caster's own descriptors.
ulimit -n 8192

breach=0
for stalled in 0 10; do
  "$build/orvtool" caster -listen 127.0.0.1:0 >"$tmp/caster.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do grep -q 'listening on' "$tmp/caster.out" && break; sleep 0.05; done
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$tmp/caster.out")
  line=$("$build/caster_load_probe" "$pid" "$port" 1000 "$stalled" "$secs") || breach=1
  echo "  $line"
  awk -v l="$line" 'BEGIN { split(l, a, "CPU "); split(a[2], c, " "); split(l, b, "peak memory "); split(b[2], m, " ");
    if (c[1] + 0 > 5 || m[1] + 0 > 64) { print "  OVER BUDGET"; exit 1 } }' || breach=1
  kill -TERM "$pid"
  wait "$pid" || true
done
exit "$breach"
