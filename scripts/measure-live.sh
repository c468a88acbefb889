#!/usr/bin/env bash
# Measures orvtool's live commands against their budgets and prints one line
# per figure: the time from the last byte of an answer to its line in `send`
# (tools/live_latency_probe.cpp plays the receiver), and the CPU and peak
# memory of `monitor` with a silent receiver and at a base station's ~2 KB/s
# (the simulator; tools/measure_probe.cpp reads the child's rusage; the busy
# one also on a terminal, where it draws its strips), and a
# batch `send` to 16 and 64 simulated receivers against one (wall time ratio,
# orvtool's CPU while it waits on 16, and the answer-to-line time with 16). Exit status 1 only when a figure
# breaks its budget. 64 receivers hold 64 pseudo-terminals besides orvtool's
# own descriptors: the open-file limit is raised to 4096 for the run.
# Not part of the test suite: the figures depend on the machine's load.
# Usage: scripts/measure-live.sh [SECONDS]   (monitor run length, default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-30}
build=build-rel
source scripts/procs-lib.sh
tmp=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
# Whatever is still running below this shell is stopped after cleanup too.
procs_trap cleanup

echo "== building orvtool and orvello-rxsim (Release) in $build/"
{ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -DORVELLO_BENCH=OFF &&
  cmake --build "$build" -j2 --target orvtool orvello-rxsim live_latency_probe measure_probe; } >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log" >&2; exit 1; }
tool=$build/orvtool
sim=$build/orvello-rxsim

for i in $(seq 1 200); do "$tool" pack 06 "$(printf %02X $((i % 256)))"; done >"$tmp/many.cmd"
echo "send: answer's last byte to its line (budget 5000 us):"
echo "  $("$build/live_latency_probe" -- "$tool" send -d @DEV -i 0 "$tmp/many.cmd")"

# start_sim VAR NAME ARGS...: starts a simulator in the background and sets
# VAR to its device. Not called in a command substitution: its pid must be
# recorded by this shell, not by a subshell that ends at once.
start_sim() {
  local var=$1 name=$2
  shift 2
  "$sim" "$@" >"$tmp/$name.sim" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^device: ' "$tmp/$name.sim" && break
    sleep 0.05
  done
  printf -v "$var" %s "$(sed -n 's/^device: //p' "$tmp/$name.sim")"
}
start_sim idle idle
start_sim busy busy -station -rate 300ms -nmea GGA,RMC -nmea-rate 300ms
echo "monitor, ${secs} s in a pipe (budget 0.2 % of a core):"
"$build/measure_probe" exec -limit $(((secs + 10) * 1000)) -out "$tmp/idle.out" -- "$tool" monitor -d "$idle" -for "${secs}s" >"$tmp/idle.res" &
idle_probe=$!
pids+=("$idle_probe")
"$build/measure_probe" exec -limit $(((secs + 10) * 1000)) -out "$tmp/busy.out" -- "$tool" monitor -d "$busy" -for "${secs}s" >"$tmp/busy.res"
wait "$idle_probe"
for run in idle busy; do
  line=$(cat "$tmp/$run.res")
  user=$(sed -n 's/.*user_us=\([0-9]*\).*/\1/p' <<<"$line")
  sys=$(sed -n 's/.*sys_us=\([0-9]*\).*/\1/p' <<<"$line")
  rss=$(sed -n 's/.*maxrss_kb=\([0-9]*\).*/\1/p' <<<"$line")
  rate=$(grep -o '^line  *[0-9]* B/s' "$tmp/$run.out" | tail -1 | awk '{print $2}')
  awk -v u="$user" -v s="$sys" -v t="$secs" -v r="$rss" -v n="$run" -v b="${rate:-0}" \
    'BEGIN { printf "  %-4s %5s B/s: cpu %.3f %% of a core (user %d us, sys %d us), peak memory %d KB\n", n, b, (u + s) / (t * 1e6) * 100, u, s, r }'
done

# The same busy receiver on a terminal, where monitor redraws its screen with
# a 60-second strip per type and the C/N0 lines (script(1) gives it a pty).
echo "monitor, ${secs} s on a 120x40 terminal with strips (budget 0.2 % of a core):"
LANG=C.UTF-8 script -qc "stty cols 120 rows 40; /usr/bin/time -f '%U %S %M' -o '$tmp/tty.time' '$tool' monitor -d '$busy' -for ${secs}s" /dev/null >"$tmp/tty.out" 2>&1 </dev/null
read -r tuser tsys trss <"$tmp/tty.time"
awk -v u="$tuser" -v s="$tsys" -v t="$secs" -v r="$trss" \
  'BEGIN { printf "  busy: cpu %.3f %% of a core (user %.2f s, sys %.2f s), peak memory %d KB\n", (u + s) / t * 100, u, s, r }'

# Batch send: the simulator plays N receivers (-count) in one process.
ulimit -n 4096 2>/dev/null || echo "  (open-file limit stays $(ulimit -n): 64 receivers may not open)"
breach=0
# batch NAME N DELAY: sends conf/config_base.cmd to N receivers answering
# after DELAY each; leaves the probe's line in $tmp/NAME.res.
batch() {
  local name=$1 n=$2 delay=$3 dev args=() sim_pid
  "$sim" -count "$n" -delay "$delay" >"$tmp/$name.sim" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 200); do
    [ "$(grep -c '^device: ' "$tmp/$name.sim")" -ge "$n" ] && break
    sleep 0.05
  done
  for dev in $(sed -n 's/^device: //p' "$tmp/$name.sim"); do args+=(-d "$dev"); done
  "$build/measure_probe" exec -limit 120000 -out "$tmp/$name.out" -- \
    "$tool" send "${args[@]}" -jobs "$n" conf/config_base.cmd >"$tmp/$name.res"
  kill -TERM "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  if ! grep -q 'status=0 ' "$tmp/$name.res"; then
    echo "  send to $n receivers failed: $(cat "$tmp/$name.res")" >&2
    tail -n 5 "$tmp/$name.out" >&2
    breach=1
  fi
}
field() { sed -n "s/.*$2=\([0-9]*\).*/\1/p" "$tmp/$1.res"; }
echo "batch send of conf/config_base.cmd, receivers answering in 20-60 ms:"
batch one 1 20ms-60ms
batch b16 16 20ms-60ms
batch b64 64 20ms-60ms
for run in b16:16:1.3 b64:64:2; do
  IFS=: read -r name n budget <<<"$run"
  awk -v a="$(field "$name" wall_us)" -v b="$(field one wall_us)" -v n="$n" -v max="$budget" \
    'BEGIN { r = a / b; printf "  %2d receivers: %.0f ms, one: %.0f ms, ratio %.2f (budget %s)%s\n", n, a / 1e3, b / 1e3, r, max, (r > max ? "  OVER BUDGET" : ""); exit (r > max) }' ||
    breach=1
done
echo "orvtool waiting on 16 receivers answering in 700 ms (budget 1 % of a core, start-up included):"
batch wait16 16 700ms
awk -v u="$(field wait16 user_us)" -v s="$(field wait16 sys_us)" -v w="$(field wait16 wall_us)" \
  'BEGIN { c = (u + s) / w * 100; printf "  cpu %.3f %% of a core (user %d us, sys %d us over %.0f ms)%s\n", c, u, s, w / 1e3, (c >= 1 ? "  OVER BUDGET" : ""); exit (c >= 1) }' ||
  breach=1
echo "send to 16 devices: answer's last byte to its line (budget p95 5000 us):"
args=()
for _ in $(seq 16); do args+=(-d @DEV); done
line=$("$build/live_latency_probe" -- "$tool" send "${args[@]}" -i 0 "$tmp/many.cmd") || true
p95=$(sed -n 's/.*p95_us=\([0-9]*\).*/\1/p' <<<"$line")
if [ -n "$p95" ] && [ "$p95" -lt 5000 ]; then
  echo "  $line"
else
  echo "  $line  OVER BUDGET"
  breach=1
fi
exit "$breach"
