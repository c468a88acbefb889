#!/usr/bin/env bash
# Configures a simulated receiver end to end: builds orvello, orvtool and the
# receiver simulator, puts the simulator behind a pseudo-terminal and runs the
# base station preset against it. Exits with orvello's status.
# Usage: scripts/demo.sh [command file]   (default conf/config_base.cmd)
set -euo pipefail
cd "$(dirname "$0")/.."

cmdfile=${1:-conf/config_base.cmd}
build=${BUILD_DIR:-build}

scripts/deps.sh
echo "== building orvello, orvtool and orvello-rxsim in $build/"
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target orvello orvtool orvello-rxsim >/dev/null

tmp=$(mktemp -d)
sim_pid=""
cleanup() {
  if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
source scripts/procs-lib.sh
procs_trap cleanup

# Stream RTCM once every command is in, as a base station would.
commands=$(grep -cvE '^[[:space:]]*(#|$)' "$cmdfile" || true)
"$build/orvello-rxsim" -link "$tmp/gnss" -rtcm 1005,1077,1087 -rate 200ms -rtcm-after "$commands" \
  >"$tmp/sim.log" 2>&1 &
sim_pid=$!

device=""
for _ in $(seq 100); do
  device=$(sed -n 's/^device: //p' "$tmp/sim.log" | head -n 1)
  [[ -n $device ]] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    cat "$tmp/sim.log" >&2
    echo "demo: the simulator ended before it was ready" >&2
    exit 1
  fi
  sleep 0.1
done
if [[ -z $device ]]; then
  echo "demo: no device line from the simulator" >&2
  exit 1
fi
echo "== simulated receiver on $device (also $tmp/gnss)"

echo "== orvello -d $tmp/gnss -c $cmdfile"
status=0
"$build/orvello" -d "$tmp/gnss" -c "$cmdfile" || status=$?

kill -TERM "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
echo "== what the simulated receiver saw"
cat "$tmp/sim.log"
echo "== orvello exit status: $status"
exit "$status"
