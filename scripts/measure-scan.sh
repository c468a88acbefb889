#!/usr/bin/env bash
# Measures how fast `orvtool scan` reads recordings, against its budgets:
#  - `scan -json` over the shared captures in testdata/rtcm/ concatenated to
#    at least 70 MB: 300 MB/s or more, and at least 20 times gpsdecode on the
#    same bytes in the same run;
#  - `scan` of 1 GB of random bytes: 500 MB/s or more, its peak memory as
#    small as for the captures (flat);
#  - BM_ScanAnalyzer (STR24 in memory): 300 MB/s or more;
#  - `monitor` with the sky at a base station's rate (the simulator sends the
#    ephemerides of STR24 and observes the satellites they put above its
#    station, one epoch a second) for MONITOR_SECS seconds (default 70, so
#    that its once-a-minute sky view is worked out in it): under 0.2 % of a
#    core, with the same stream without ephemerides beside it.
# Rates are of CPU time (user + system), which a busy machine disturbs less
# than the wall's, the least of three runs; the wall time is printed beside. With --against ORVTOOL
# the same runs of another build (an older checkout's, say) are printed in
# the same run, for a before/after. Not part of the test suite: the figures
# depend on the machine and its load.
# Usage: scripts/measure-scan.sh [--against ORVTOOL]
# Exit status: 0 all figures within budget, 3 some over, other: failed to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/procs-lib.sh

against=""
case "${1:-}" in
  --against)
    against=$(realpath "${2:?usage: scripts/measure-scan.sh [--against ORVTOOL]}")
    ;;
  "") ;;
  *) echo "usage: scripts/measure-scan.sh [--against ORVTOOL]" >&2; exit 2 ;;
esac

build=build-rel
tmp=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
# The simulators are stopped on every way out.
procs_trap cleanup
echo "== building orvtool, orvello-rxsim and orvello_bench (Release) in $build/"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -DORVELLO_BENCH=ON &&
       cmake --build "$build" -j2 --target orvtool orvello-rxsim orvello_bench; } >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  echo "measure-scan: build failed" >&2
  exit 1
fi
for tool in gpsdecode /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "measure-scan: $tool is needed" >&2; exit 1; }
done
echo "== load before measuring: $(uptime)"

rec=$tmp/day.rtcm
while [ ! -s "$rec" ] || [ "$(wc -c <"$rec")" -lt 70000000 ]; do
  cat testdata/rtcm/*.rtcm* >>"$rec"
done
random=$tmp/random.bin
head -c 1000000000 /dev/urandom >"$random"

status=0
# judge TEXT CONDITION: one figure line with its verdict.
judge() {
  if awk "BEGIN { exit !($2) }"; then echo "$1: ok"; else echo "$1: OVER"; status=3; fi
}
# run OUT CMD...: runs CMD under /usr/bin/time -v with standard output to
# /dev/null and leaves "cpu_s wall_s rss_mb" in OUT.
run() {
  local out=$1
  shift
  /usr/bin/time -v "$@" >/dev/null 2>"$out.time"
  awk -F': ' '/User time|System time/ { cpu += $2 }
    /Elapsed \(wall clock\)/ { n = split($2, p, ":"); w = 0; for (i = 1; i <= n; ++i) w = w * 60 + p[i] }
    /Maximum resident set size/ { rss = $2 / 1024 }
    END { printf "%.3f %.3f %.1f\n", cpu, w, rss }' "$out.time" >"$out"
}
# best OUT CMD...: run, three times, keeping the run of least CPU time: a
# busy machine only ever slows a run down.
best() {
  local out=$1
  shift
  run "$out" "$@"
  for _ in 2 3; do
    run "$out.again" "$@"
    if awk -v a="$(cut -d' ' -f1 "$out.again")" -v b="$(cut -d' ' -f1 "$out")" 'BEGIN { exit !(a < b) }'; then
      mv "$out.again" "$out"
    fi
  done
}
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? b / 1e6 / s : 0) }'; }

bytes=$(wc -c <"$rec")
mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
run "$tmp/gps" sh -c 'exec gpsdecode <"$1"' gpsdecode "$rec"
read -r gps_cpu gps_wall _ <"$tmp/gps"
echo "gpsdecode over $mb MB: $(rate "$bytes" "$gps_cpu") MB/s (cpu $gps_cpu s, wall $gps_wall s)"

# figures LABEL ORVTOOL: the scan figures of one build.
figures() {
  local label=$1 tool=$2
  best "$tmp/json" "$tool" scan -json "$rec"
  read -r cpu wall rss <"$tmp/json"
  local r
  r=$(rate "$bytes" "$cpu")
  local ratio
  ratio=$(awk -v g="$gps_cpu" -v s="$cpu" 'BEGIN { printf "%.1f", (s > 0 ? g / s : 0) }')
  judge "$label scan -json over $mb MB: $r MB/s (cpu $cpu s, wall $wall s, peak $rss MB; budget 300 MB/s)" "$r >= 300"
  judge "$label scan -json: ${ratio}x gpsdecode (budget 20x)" "$ratio >= 20"
  best "$tmp/rand" "$tool" scan "$random"
  read -r cpu wall rand_rss <"$tmp/rand"
  r=$(rate 1000000000 "$cpu")
  judge "$label scan of 1 GB random: $r MB/s (cpu $cpu s, wall $wall s; budget 500 MB/s)" "$r >= 500"
  judge "$label scan of 1 GB random: peak memory $rand_rss MB, captures $rss MB (flat: within 4 MB)" \
    "$rand_rss <= $rss + 4"
}

if [ -n "$against" ]; then
  # The other build's figures are for comparison only: they do not judge.
  saved=$status
  figures "[against]" "$against"
  status=$saved
fi
figures "[this]" "$build/orvtool"

bench=$("$build/orvello_bench" --benchmark_filter='^BM_ScanAnalyzer$' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true 2>/dev/null | awk '/_median/ { for (i = 1; i <= NF; ++i) if ($i ~ /^bytes_per_second=/) print $i }')
bench_mb=$(sed -E 's/bytes_per_second=([0-9.]+)([kMG]?)\/s/\1 \2/' <<<"$bench" |
  awk '{ v = $1; if ($2 == "k") v /= 1024; if ($2 == "G") v *= 1024; printf "%.0f", v * 1.048576 }')
judge "BM_ScanAnalyzer (STR24 in memory, median of 3): $bench_mb MB/s (budget 300 MB/s)" "${bench_mb:-0} >= 300"

# monitor with the sky: two simulated base stations, one sending the
# ephemerides (and so the satellites they put above it), one not, watched at
# the same time for the same while.
secs=${MONITOR_SECS:-70}
# start_sim VAR NAME ARGS...: starts a simulator in the background and sets
# VAR to its device (not in a command substitution: this shell records its pid).
start_sim() {
  local var=$1 name=$2
  shift 2
  "$build/orvello-rxsim" "$@" >"$tmp/$name.sim" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^device: ' "$tmp/$name.sim" && break
    sleep 0.05
  done
  printf -v "$var" %s "$(sed -n 's/^device: //p' "$tmp/$name.sim")"
  [ -n "${!var}" ] || { echo "measure-scan: the simulator did not start: $(cat "$tmp/$name.sim")" >&2; exit 1; }
}
start_sim skydev sky -station -ephemeris testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3 -rate 1s
start_sim plaindev plain -station -rate 1s
/usr/bin/time -f '%U %S' -o "$tmp/plain.time" "$build/orvtool" monitor -d "$plaindev" -for "${secs}s" >"$tmp/plain.out" 2>&1 &
plain=$!
pids+=("$plain")
/usr/bin/time -f '%U %S' -o "$tmp/sky.time" "$build/orvtool" monitor -d "$skydev" -for "${secs}s" >"$tmp/sky.out" 2>&1
wait "$plain"
share() { awk -v t="$secs" '{ printf "%.3f", ($1 + $2) / t * 100 }' "$1"; }
bytes_rate() { grep -o '^line  *[0-9]* B/s' "$1" | tail -1 | awk '{print $2}'; }
sky_share=$(share "$tmp/sky.time")
sats=$(grep '^sky ' "$tmp/sky.out" | tail -1 | sed -E 's/^sky +//; s/ +/ /g' || true)
judge "monitor with the sky, ${secs} s at $(bytes_rate "$tmp/sky.out") B/s: $sky_share % of a core (sky ${sats:-not shown}; budget 0.2 %)" \
  "$sky_share < 0.2"
echo "monitor of the same station without ephemerides: $(share "$tmp/plain.time") % of a core"
exit $status
