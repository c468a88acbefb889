#!/usr/bin/env bash
# Measures orvtool's live commands against their budgets and prints one line
# per figure: the time from the last byte of an answer to its line in `send`
# (tools/live_latency_probe.cpp plays the receiver), and the CPU and peak
# memory of `monitor` with a silent receiver and at a base station's ~2 KB/s
# (the simulator; tools/measure_probe.cpp reads the child's rusage; the busy
# one also on a terminal, where it draws its strips), and a
# batch `send` to 16 and 64 simulated receivers against one (wall time ratio,
# orvtool's CPU while it waits on 16, and the answer-to-line time with 16),
# and a fleet of 256 against one (wall time ratio, with the slowest
# receiver's own answer time beside it, orvtool's CPU while they answer, the
# answer-to-line time with 256) and, where ser2net is installed, rfc2217
# against raw TCP through it on loopback. Exit status 1 only when a figure
# breaks its budget. 256 receivers hold 256 pseudo-terminals besides
# orvtool's own descriptors: the open-file limit is raised to 4096 for the run.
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
ulimit -n 4096 2>/dev/null || echo "  (open-file limit stays $(ulimit -n): 256 receivers may not open)"
breach=0
# batch NAME N DELAY [SEND OPTIONS...]: sends conf/config_base.cmd to N
# receivers answering after DELAY each; leaves the probe's line in
# $tmp/NAME.res and send's report in $tmp/NAME.json.
batch() {
  local name=$1 n=$2 delay=$3 dev args=() sim_pid
  shift 3
  "$sim" -count "$n" -delay "$delay" >"$tmp/$name.sim" 2>&1 &
  sim_pid=$!
  pids+=("$sim_pid")
  for _ in $(seq 200); do
    [ "$(grep -c '^device: ' "$tmp/$name.sim")" -ge "$n" ] && break
    sleep 0.05
  done
  for dev in $(sed -n 's/^device: //p' "$tmp/$name.sim"); do args+=(-d "$dev"); done
  "$build/measure_probe" exec -limit 120000 -out "$tmp/$name.out" -- \
    "$tool" send "${args[@]}" -jobs "$n" -report "$tmp/$name.json" "$@" conf/config_base.cmd >"$tmp/$name.res"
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

# A fleet of 256 receivers (the simulator's -count). Where the time goes
# besides orvtool: the slowest of 256 receivers drawing its delays from
# 20-60 ms takes longer over its 9 answers than a single one does; the run
# with every answer at 40 ms shows orvtool's own share.
# ms_of REPORT: the answers' times (write to answer), one a line.
ms_of() { grep -o '"ms": *[0-9]*' "$1" | sed 's/.*: *//'; }
# pct P: the P-th percentile of the numbers on standard input.
pct() { sort -n | awk -v p="$1" '{ a[NR] = $1 } END { i = int((NR - 1) * p / 100) + 1; print (NR ? a[i] : 0) }'; }
# slowest REPORT: the largest sum of one device's answer times, in ms.
slowest() { awk '/"port":/ { if (n) print s; s = 0; n = 1 } /"ms":/ { v = $2; gsub(/[^0-9]/, "", v); s += v } END { if (n) print s }' "$1" | sort -n | tail -1; }
ratio() { # NAME-OF-256 NAME-OF-1 LABEL BUDGET (- for none)
  awk -v a="$(field "$1" wall_us)" -v b="$(field "$2" wall_us)" -v l="$3" -v max="$4" \
    'BEGIN { r = a / b; over = (max != "-" && r > max); printf "  %s: 256 in %.0f ms, one in %.0f ms, ratio %.2f%s%s\n", l, a / 1e3, b / 1e3, r, (max == "-" ? "" : " (budget " max ")"), (over ? "  OVER BUDGET" : ""); exit over }'
}
echo "batch send of conf/config_base.cmd to 256 receivers against one:"
batch f1 1 20ms-60ms
batch f256 256 20ms-60ms
ratio f256 f1 "answers in 20-60 ms" 1.2 || breach=1
batch f1i 1 20ms-60ms -i 0
batch f256i 256 20ms-60ms -i 0
ratio f256i f1i "the same with -i 0" - || true
echo "    answers' sum (write to answer): one's $(slowest "$tmp/f1i.json") ms, the slowest of 256: $(slowest "$tmp/f256i.json") ms"
batch f1c 1 40ms -i 0
batch f256c 256 40ms -i 0
ratio f256c f1c "every answer in 40 ms, -i 0" - || true
echo "    answers' sum: one's $(slowest "$tmp/f1c.json") ms, the slowest of 256: $(slowest "$tmp/f256c.json") ms"
echo "orvtool's CPU while 256 receivers answer (budget 2 % of a core):"
awk -v u="$(field f256 user_us)" -v s="$(field f256 sys_us)" -v w="$(field f256 wall_us)" \
  'BEGIN { c = (u + s) / w * 100; printf "  answers in 20-60 ms, whole run: cpu %.1f %% of a core (user %d us, sys %d us over %.0f ms)%s\n", c, u, s, w / 1e3, (c >= 2 ? "  OVER BUDGET" : ""); exit (c >= 2) }' ||
  breach=1
# The start-up (threads, opens) apart: the CPU ticks between 1.5 s and 5.5 s
# into a run whose receivers answer in 700 ms.
"$sim" -count 256 -delay 700ms >"$tmp/slow.sim" 2>&1 &
slow_pid=$!
pids+=("$slow_pid")
for _ in $(seq 200); do
  [ "$(grep -c '^device: ' "$tmp/slow.sim")" -ge 256 ] && break
  sleep 0.05
done
args=()
for dev in $(sed -n 's/^device: //p' "$tmp/slow.sim"); do args+=(-d "$dev"); done
"$tool" send "${args[@]}" conf/config_base.cmd >"$tmp/slow.out" 2>&1 &
send_pid=$!
pids+=("$send_pid")
ticks() { awk '{ print $14 + $15 }' "/proc/$send_pid/stat" 2>/dev/null || echo 0; }
sleep 1.5
t0=$(ticks)
sleep 4
t1=$(ticks)
hz=$(getconf CLK_TCK)
awk -v d=$((t1 - t0)) -v hz="$hz" 'BEGIN { printf "  answers in 700 ms, from 1.5 s to 5.5 s: cpu %.2f %% of a core (%d ticks of 1/%d s)\n", d / hz / 4 * 100, d, hz }'
wait "$send_pid" || echo "  send to 256 slow receivers failed: $(tail -n 3 "$tmp/slow.out")" >&2
kill -TERM "$slow_pid" 2>/dev/null || true
wait "$slow_pid" 2>/dev/null || true
# The probe answers at once; a pause of 40 ms after each answer gives the
# load of receivers answering in 20-60 ms (with -i 0 the probe, one thread
# for 256 receivers, falls behind and measures itself).
echo "send to 256 devices, -i 40: answer's last byte to its line (budget p95 5000 us):"
args=()
for _ in $(seq 256); do args+=(-d @DEV); done
line=$("$build/live_latency_probe" -- "$tool" send "${args[@]}" -i 40 conf/config_base.cmd) || true
p95=$(sed -n 's/.*p95_us=\([0-9]*\).*/\1/p' <<<"$line")
if [ -n "$p95" ] && [ "$p95" -lt 5000 ]; then
  echo "  $line"
else
  echo "  $line  OVER BUDGET"
  breach=1
fi

# rfc2217 against raw TCP through ser2net, 8 receivers each answering at
# once: the round trip of each of 200 commands (write to the answer's line).
ser2net=$(command -v ser2net || { [ -x /usr/sbin/ser2net ] && echo /usr/sbin/ser2net; } || true)
if [ -z "$ser2net" ] || ! command -v python3 >/dev/null; then
  echo "rfc2217 against tcp: skipped (needs ser2net and python3; Debian: apt-get install ser2net)"
else
  echo "rfc2217 against tcp through ser2net, 8 receivers, 200 commands each (budget: within 1 ms):"
  # Loopback ports free now, one per link (the system picks them).
  read -r -a ports <<<"$(python3 -c 'import socket
s = [socket.socket() for _ in range(16)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')"
  : >"$tmp/ser2net.yaml"
  for kind in tcp rfc2217; do
    "$sim" -count 8 -delay 0ms >"$tmp/$kind.sim" 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do
      [ "$(grep -c '^device: ' "$tmp/$kind.sim")" -ge 8 ] && break
      sleep 0.05
    done
  done
  k=0
  for kind in tcp rfc2217; do
    accepter=tcp
    [ "$kind" = rfc2217 ] && accepter="telnet(rfc2217),tcp"
    for dev in $(sed -n 's/^device: //p' "$tmp/$kind.sim"); do
      printf 'connection: &c%d\n  accepter: %s,127.0.0.1,%d\n  connector: serialdev,%s,230400n81,local\n' \
        "$k" "$accepter" "${ports[$k]}" "$dev" >>"$tmp/ser2net.yaml"
      echo "$kind://127.0.0.1:${ports[$k]}" >>"$tmp/$kind.devices"
      k=$((k + 1))
    done
  done
  "$ser2net" -n -c "$tmp/ser2net.yaml" -P "$tmp/ser2net.pid" >"$tmp/ser2net.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    [ "$(ss -ltnH 2>/dev/null | grep -c -E "127\.0\.0\.1:($(IFS='|'; echo "${ports[*]}")) ")" -ge 16 ] && break
    sleep 0.05
  done
  for kind in tcp rfc2217; do
    "$build/measure_probe" exec -limit 120000 -out "$tmp/$kind.out" -- \
      "$tool" send -devices "$tmp/$kind.devices" -i 0 -report "$tmp/$kind.json" "$tmp/many.cmd" >"$tmp/$kind.res"
    grep -q 'status=0 ' "$tmp/$kind.res" || { echo "  send over $kind failed: $(tail -n 3 "$tmp/$kind.out")" >&2; breach=1; }
    echo "  $kind: answers p50 $(ms_of "$tmp/$kind.json" | pct 50) ms, p95 $(ms_of "$tmp/$kind.json" | pct 95) ms;" \
      "$(awk -v w="$(field "$kind" wall_us)" 'BEGIN { printf "%.0f", w / 200 }') us a command"
  done
  awk -v r="$(field rfc2217 wall_us)" -v t="$(field tcp wall_us)" \
    'BEGIN { d = (r - t) / 200; printf "  rfc2217 - tcp: %.0f us a command%s\n", d, (d > 1000 ? "  OVER BUDGET" : ""); exit (d > 1000) }' ||
    breach=1
fi
exit "$breach"
