#!/usr/bin/env bash
# Measures orvello's resource and timing budgets on this machine and prints
# one line per figure with its budget. Release build in build-rel/; the
# receiver is the bundled simulator or, where exact timestamps are needed,
# tools/measure_probe.cpp playing the receiver on a pseudo-terminal. CPU
# time and peak memory come from the child's rusage (microsecond figures, not
# the 10 ms steps of /usr/bin/time). Takes about 80 s after the build.
# Not part of the test suite: the figures depend on the machine's load.
# Usage: scripts/measure.sh [--no-bench]
# Exit status: 0 all figures within budget, 3 some over, other: failed to measure.
set -euo pipefail
cd "$(dirname "$0")/.."

run_bench=1
case "${1:-}" in
  --no-bench) run_bench=0 ;;
  "") ;;
  *) echo "usage: scripts/measure.sh [--no-bench]" >&2; exit 2 ;;
esac

build="build-rel"
data=testdata/rtcm

scripts/deps.sh
echo "== building orvello, orvello-rxsim, orvello_bench and measure_probe (Release) in $build/"
tmp=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$tmp"
}
source scripts/procs-lib.sh
procs_trap cleanup

if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF &&
       cmake --build "$build" -j2 --target orvello orvello-rxsim orvello_bench measure_probe; } >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log" >&2
  echo "measure: build failed" >&2
  exit 1
fi
orvello=$build/orvello
rxsim=$build/orvello-rxsim
probe=$build/measure_probe

over=0
# report LABEL VALUE BUDGET UNIT [NOTE]: one figure line; VALUE may be fractional.
report() {
  local flag=""
  if awk -v v="$2" -v b="$3" 'BEGIN { exit !(v > b) }'; then
    flag="  << OVER BUDGET"
    over=$((over + 1))
  fi
  printf '%s: %s %s (budget %s %s)%s%s\n' "$1" "$2" "$4" "$3" "$4" "${5:+ $5}" "$flag"
}
# kv KEY LINE: the value of KEY=... in a probe line.
kv() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f", us / 1000 }'; }
cpu_ms() { ms $(($(kv user_us "$1") + $(kv sys_us "$1"))); }
# stats US...: "max median" in ms.
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f %.1f\n", v[NR] / 1000, v[int((NR + 1) / 2)] / 1000 }'; }

# start_sim LOG ARGS...: starts the simulator, waits for its device line and
# leaves the device path in $dev and the process in $sim_pid.
start_sim() {
  local log=$1
  shift
  "$rxsim" "$@" >"$log" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  dev=""
  for _ in $(seq 100); do
    dev=$(sed -n 's/^device: //p' "$log" | head -n 1)
    [[ -n $dev ]] && return 0
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$log" >&2
  echo "measure: the simulator did not start" >&2
  exit 1
}
stop_sim() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# expect_status WANT LINE OUTFILE: stops with the program's output when the
# run did not end the way the measurement needs.
expect_status() {
  local got
  got=$(kv status "$2")
  if [[ $got != "$1" ]]; then
    echo "measure: orvello ended with status $got, expected $1: $2" >&2
    cat "$3" >&2
    exit 1
  fi
}

cmd_a='F1 D9 06 01 04 00 F8 ED 03 01 F4 FD'
cmd_b='F1 D9 06 01 04 00 F8 35 04 01 3D D7'
printf '%s\n' "$cmd_a" >"$tmp/one.cmd"
printf '%s\n%s\n' "$cmd_a" "$cmd_b" >"$tmp/two.cmd"
for _ in $(seq 20); do printf '%s\n' "$cmd_a"; done >"$tmp/twenty.cmd"

echo "== load before measuring: $(uptime)"
echo

# --- CPU while idle: the three 10 s runs wait side by side, each on its own
# silent simulator. A run of 2 commands 7 s apart ends 3 s after the second
# with the ACK time-out.
start_sim "$tmp/sim-idle.log" -silent all
sim_idle=$sim_pid
"$probe" exec -limit 20000 -out "$tmp/idle.out" -- "$orvello" -d "$dev" -c "$tmp/two.cmd" -i 7000 >"$tmp/idle.res" &
p_idle=$!
pids+=("$p_idle")
start_sim "$tmp/sim-dump.log" -silent all
sim_dump=$sim_pid
"$probe" exec -sigint-after 10000 -limit 20000 -out "$tmp/dump.out" -- "$orvello" -test -d "$dev" >"$tmp/dump.res" &
p_dump=$!
pids+=("$p_dump")
start_sim "$tmp/sim-dump0.log" -silent all
sim_dump0=$sim_pid
"$probe" exec -sigint-after 10000 -limit 20000 -out "$tmp/dump0.out" -- \
  "$orvello" -test -read-timeout 0 -d "$dev" >"$tmp/dump0.res" &
p_dump0=$!
pids+=("$p_dump0")
wait "$p_idle" "$p_dump" "$p_dump0"
stop_sim "$sim_idle"
stop_sim "$sim_dump"
stop_sim "$sim_dump0"

r=$(cat "$tmp/idle.res")
expect_status 1 "$r" "$tmp/idle.out"
report "idle run cpu (10 s, ACKs never come)" "$(cpu_ms "$r")" 20 ms "[wall $(ms "$(kv wall_us "$r")") ms]"
r=$(cat "$tmp/dump.res")
expect_status 0 "$r" "$tmp/dump.out"
report "idle dump cpu (10 s, -read-timeout 200)" "$(cpu_ms "$r")" 20 ms
r=$(cat "$tmp/dump0.res")
expect_status 0 "$r" "$tmp/dump0.out"
report "idle dump cpu (10 s, -read-timeout 0)" "$(cpu_ms "$r")" 20 ms

# --- Reaction times, with the probe as the receiver.
acks=()
for _ in 1 2 3 4 5; do
  r=$("$probe" rx -ack -commands 2 -limit 10000 -out "$tmp/ack.out" -- \
    "$orvello" -d @DEV -c "$tmp/two.cmd" -i 50)
  expect_status 0 "$r" "$tmp/ack.out"
  acks+=("$(kv ack_to_exit_us "$r")")
done
read -r mx med < <(stats "${acks[@]}")
report "last ACK to exit" "$mx" 50 ms "[max of 5, median $med ms]"

# stop_latency LABEL SIGINT_AFTER_MS ARGS...: SIGINT that long after the
# program has the device open, three times.
stop_latency() {
  local label=$1 after=$2 r
  shift 2
  local lat=()
  for _ in 1 2 3; do
    r=$("$probe" rx -sigint-after "$after" -limit 15000 -out "$tmp/stop.out" -- "$orvello" "$@")
    expect_status 0 "$r" "$tmp/stop.out"
    lat+=("$(kv stop_to_exit_us "$r")")
  done
  read -r mx med < <(stats "${lat[@]}")
  report "$label" "$mx" 50 ms "[max of 3, median $med ms]"
}
stop_latency "SIGINT to exit, run in the pause between commands" 500 -d @DEV -c "$tmp/two.cmd" -i 7000
stop_latency "SIGINT to exit, run waiting for ACKs" 1000 -d @DEV -c "$tmp/one.cmd"
stop_latency "SIGINT to exit, dump -read-timeout 0" 300 -test -read-timeout 0 -d @DEV
stop_latency "SIGINT to exit, dump -read-timeout 200" 300 -test -d @DEV

r=$("$probe" rx -ack -commands 20 -limit 15000 -out "$tmp/spread.out" -- \
  "$orvello" -d @DEV -c "$tmp/twenty.cmd" -i 100)
expect_status 0 "$r" "$tmp/spread.out"
gaps=$(kv gaps_us "$r")
read -r lo hi dev_ms < <(tr ',' '\n' <<<"$gaps" | awk '
  NR == 1 { lo = hi = $1 } { if ($1 < lo) lo = $1; if ($1 > hi) hi = $1
    d = $1 - 100000; if (d < 0) d = -d; if (d > m) m = d }
  END { printf "%.2f %.2f %.2f\n", lo / 1000, hi / 1000, m / 1000 }')
report "pause between commands, -i 100, largest deviation" "$dev_ms" 5 ms "[19 gaps from $lo to $hi ms]"

# --- Peak memory under a 50 MB RTCM flood (the captures end to end). MB are
# 10^6 bytes throughout; ru_maxrss counts KiB.
if ! ls "$data"/*.rtcm* >/dev/null 2>&1; then
  echo "measure: no captures in $data" >&2
  exit 1
fi
flood=$tmp/flood.rtcm
size=50000000
: >"$flood"
while (($(stat -c %s "$flood") < size)); do cat "$data"/*.rtcm "$data"/*.rtcm3 >>"$flood"; done
truncate -s "$size" "$flood"

# The whole flood while the commands are being sent: the run lasts 10 s, and
# the reader and the ACK parser take the 50 MB well within that. Only the
# ACK parser sees these bytes.
start_sim "$tmp/sim-flood.log" -silent all -replay "$flood" -flood -rtcm-after 1
r=$("$probe" exec -limit 30000 -out "$tmp/flood.out" -- "$orvello" -d "$dev" -c "$tmp/two.cmd" -i 7000)
stop_sim "$sim_pid"
expect_status 1 "$r" "$tmp/flood.out"
if ! grep -q '^replay done' "$tmp/sim-flood.log" || ! grep -q ' 0 bytes undelivered$' "$tmp/sim-flood.log"; then
  cat "$tmp/sim-flood.log" >&2
  echo "measure: the flood did not reach orvello within the run" >&2
  exit 1
fi
report "peak memory, 50 MB flood during sending" "$(awk -v k="$(kv maxrss_kb "$r")" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')" 8 MB \
  "[cpu $(cpu_ms "$r") ms, $(awk -v us=$(($(kv user_us "$r") + $(kv sys_us "$r"))) -v n="$size" 'BEGIN { printf "%.0f", us * 1000 / n }') ns/byte]"

# The flood right after the only command, so both parsers see (nearly) every
# byte: the 3 s ACK wait may end the run before all 50 MB arrive on a busy
# machine; the simulator's count tells how much did.
start_sim "$tmp/sim-flood2.log" -silent all -replay "$flood" -flood -rtcm-after 1
r=$("$probe" exec -limit 30000 -out "$tmp/flood2.out" -- "$orvello" -d "$dev" -c "$tmp/one.cmd" -i 0)
stop_sim "$sim_pid"
expect_status 1 "$r" "$tmp/flood2.out"
sent=$(sed -n 's/.*, \([0-9]*\) replay bytes sent, \([0-9]*\) bytes undelivered$/\1 \2/p' "$tmp/sim-flood2.log")
read -r rs ru <<<"$sent"
got=$((rs - ru))
if grep -q '^replay done' "$tmp/sim-flood2.log" && ((ru == 0)); then
  taken="all 50 MB taken within the 3 s wait"
else
  taken="$(awk -v b="$got" 'BEGIN { printf "%.1f MB taken in 3 s: %.1f MB/s", b / 1e6, b / 3e6 }')"
fi
report "peak memory, flood while parsing RTCM (3 s)" "$(awk -v k="$(kv maxrss_kb "$r")" 'BEGIN { printf "%.1f", k * 1024 / 1e6 }')" 8 MB \
  "[$taken, cpu $(cpu_ms "$r") ms]"

# --- Benchmarks: three runs, the best (shortest wall time) of each.
if ((run_bench)); then
  echo
  echo "== benchmarks, best of 3 (the machine is shared: load shown per run)"
  for i in 1 2 3; do
    echo "   run $i, $(uptime | sed 's/.*load/load/')"
    "$build/orvello_bench" --benchmark_format=json >"$tmp/bench$i.json" 2>/dev/null
  done
  # The rate shown uses wall time (the pipeline's own threads are not in the
  # benchmark's cpu time); bytes per pass = bytes_per_second * cpu_time.
  awk '
    function val(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); gsub(/"/, "", line); return line }
    /"name":/ { name = val($0); real = cpu = bps = 0; unit = "" }
    /"real_time":/ { real = val($0) + 0 }
    /"cpu_time":/ { cpu = val($0) + 0 }
    /"time_unit":/ { unit = val($0) }
    /"bytes_per_second":/ { bps = val($0) + 0 }
    /^    }/ && name != "" {
      if (!(name in best)) order[++n] = name
      if (!(name in best) || real < best[name]) { best[name] = real; bcpu[name] = cpu; u[name] = unit; rate[name] = bps }
      name = ""
    }
    END {
      scale["ns"] = 1e-9; scale["us"] = 1e-6; scale["ms"] = 1e-3; scale["s"] = 1
      for (i = 1; i <= n; i++) {
        k = order[i]; wall = best[k] * scale[u[k]]; bytes = rate[k] * bcpu[k] * scale[u[k]]
        printf "bench %s: %.1f MB/s (per pass %.3g %s wall, %.3g %s cpu)\n", k, bytes / wall / 1e6, best[k], u[k], bcpu[k], u[k]
      }
    }' "$tmp"/bench[123].json
fi

echo
if ((over > 0)); then
  echo "$over figure(s) over budget"
  exit 3
fi
echo "all figures within budget"
