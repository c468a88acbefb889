#!/usr/bin/env bash
# Runs the programs side by side against simulated receivers for MINUTES and
# checks that nothing is lost, nothing leaks and nothing fails that should
# pass (docs/reliability.md says what each figure means):
#   - orvtool monitor -json on a base station (-station -nmea GGA,RMC with
#     line noise) and on a replayed capture, for the whole time; each
#     simulator unplugs and replugs itself mid-segment and is restarted under
#     the same link at the end of each segment, so the monitor sees the device
#     go and return every SEGMENT/2;
#   - orvtool send of each conf/*.cmd in a loop;
#   - orvello's configuration run of conf/config_base.cmd in a loop;
#   - orvello's dump (-test) of a flooded capture in a loop, each compared
#     byte for byte with the capture.
# Every 10 s it samples the long-running processes' RSS, descriptors and
# threads. Exits 1 on a lost or extra frame, a failed run, descriptor growth
# or memory growth above the bound after warm-up.
# Usage: scripts/soak.sh MINUTES
#   BUILD_DIR: the build to use (default build); SOAK_BIN: a folder of
#   programs already built, used instead; SOAK_DIR: keeps the logs there.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:?usage: scripts/soak.sh MINUTES}
build=${BUILD_DIR:-build}
total=$((minutes * 60))
# A simulator's life under one link; the monitors see a loss at its middle
# (unplug, replugged 5 s later) and at its end (the next one takes over).
segment=$((total >= 360 ? 180 : total / 2))
((segment >= 20)) || segment=20
# Memory allowed to grow after warm-up (the first minute), in KiB.
rss_bound_kb=2048
warmup=60
capture=testdata/rtcm/gnssconv_trimble.rtcm

tmp=${SOAK_DIR:-$(mktemp -d)}
mkdir -p "$tmp/bin"
bin=${SOAK_BIN:-}
if [[ -z $bin ]]; then
  cmake --build "$build" --target orvello orvtool orvello-rxsim >/dev/null
  bin=$build
fi
# Copies, so that a rebuild meanwhile does not pull a program from under a loop.
cp "$bin/orvello" "$bin/orvtool" "$bin/orvello-rxsim" "$tmp/bin/"
sim=$tmp/bin/orvello-rxsim
orvtool=$tmp/bin/orvtool
orvello=$tmp/bin/orvello
pids=()
cleanup() {
  local p
  # The loops first, then the programs they started last.
  for p in "${pids[@]}"; do
    kill -TERM "$p" 2>/dev/null || true
  done
  for p in $(cat "$tmp"/*.pid 2>/dev/null); do
    kill -TERM "$p" 2>/dev/null || true
  done
  for p in "${pids[@]}"; do
    wait "$p" 2>/dev/null || true
  done
  [[ -n ${SOAK_DIR:-} ]] || rm -rf "$tmp"
}
source scripts/procs-lib.sh
procs_trap cleanup
start=$SECONDS
deadline=$((start + total))
left() { echo $((deadline - SECONDS)); }

# Waits until a simulator has made its link (a pseudo-terminal behind it).
await_link() {
  local i
  for i in $(seq 100); do
    [[ -e $1 ]] && return 0
    sleep 0.1
  done
  echo "soak: no device at $1" >&2
  return 1
}

# Simulator segments under one link until the deadline; each writes its own
# JSON summary. $1 name, then the simulator's options.
segments() {
  local name=$1 k=0 seg
  shift
  while (($(left) > 2)); do
    seg=$(($(left) < segment ? $(left) : segment))
    k=$((k + 1))
    "$sim" -link "$tmp/$name" -seed "$k" -duration "${seg}s" -unplug-after "$((seg / 2))s" -replug-after 5s \
      -summary-json "$tmp/$name-$k.json" "$@" >>"$tmp/$name-sim.log" 2>&1 &
    echo $! >"$tmp/$name-sim.pid"
    wait $! || true
  done
}

segments station -station -nmea GGA,RMC -noise 0.0005 &
pids+=($!)
segments replay -replay "$capture" &
pids+=($!)
await_link "$tmp/station"
await_link "$tmp/replay"
"$orvtool" monitor -d "$tmp/station" -json >"$tmp/monitor-station.json" 2>"$tmp/monitor-station.err" &
mon_station=$!
pids+=($mon_station)
"$orvtool" monitor -d "$tmp/replay" -json >"$tmp/monitor-replay.json" 2>"$tmp/monitor-replay.err" &
mon_replay=$!
pids+=($mon_replay)

"$sim" -link "$tmp/send" >"$tmp/send-sim.log" 2>&1 &
sim_send=$!
pids+=($sim_send)
"$sim" -link "$tmp/run" >"$tmp/run-sim.log" 2>&1 &
sim_run=$!
pids+=($sim_run)
await_link "$tmp/send"
await_link "$tmp/run"

# Loops of short runs; each appends "ok" or "FAIL what" to its tally.
send_loop() {
  local f
  while (($(left) > 5)); do
    for f in conf/*.cmd; do
      if "$orvtool" send -d "$tmp/send" -i 0 "$f" >"$tmp/send-last.log" 2>&1; then
        echo ok
      else
        echo "FAIL send $f"
        cat "$tmp/send-last.log" >>"$tmp/send-failures.log"
      fi
    done
  done >"$tmp/send.tally"
}
run_loop() {
  while (($(left) > 5)); do
    if "$orvello" -d "$tmp/run" -c conf/config_base.cmd >"$tmp/run-last.log" 2>&1; then
      echo ok
    else
      echo "FAIL orvello run"
      cat "$tmp/run-last.log" >>"$tmp/run-failures.log"
    fi
  done >"$tmp/run.tally"
}
# The dump of one flooded capture: its bytes must be the capture's, once, in order.
dump_loop() {
  local want got k=0 sp dp i
  want=$(od -An -tx1 -v "$capture" | tr -d ' \n')
  while (($(left) > 10)); do
    k=$((k + 1))
    "$sim" -link "$tmp/flood" -replay "$capture" -flood -exit-on-close >"$tmp/flood-sim.log" 2>&1 &
    sp=$!
    echo "$sp" >"$tmp/flood-sim.pid"
    await_link "$tmp/flood" || { echo "FAIL dump: no simulator"; kill -TERM "$sp" 2>/dev/null; continue; }
    "$orvello" -test -d "$tmp/flood" >"$tmp/dump.txt" 2>&1 &
    dp=$!
    echo "$dp" >"$tmp/dump.pid"
    for i in $(seq 300); do
      got=$(sed -n 's/^serial dump ([0-9]* bytes): //p' "$tmp/dump.txt" | tr -d ' \n')
      ((${#got} >= ${#want})) && break
      sleep 0.1
    done
    kill -INT "$dp" 2>/dev/null || true
    wait "$dp" 2>/dev/null || true
    # The simulator ends once the dump has closed its device; one that missed
    # the open and close would wait for ever, and the soak with it: a bounded
    # wait, then it is stopped and the round fails, naming why.
    for i in $(seq 50); do
      kill -0 "$sp" 2>/dev/null || break
      sleep 0.1
    done
    local stuck=""
    if kill -0 "$sp" 2>/dev/null; then
      stuck=" (the simulator did not end when the dump closed its device)"
      kill -TERM "$sp" 2>/dev/null || true
    fi
    wait "$sp" 2>/dev/null || true
    got=$(sed -n 's/^serial dump ([0-9]* bytes): //p' "$tmp/dump.txt" | tr -d ' \n')
    if [[ $got == "$want" && -z $stuck ]]; then
      echo ok
    else
      echo "FAIL dump $k: ${#got} of ${#want} hex digits, or different$stuck"
    fi
  done >"$tmp/dump.tally"
}
send_loop &
loops=($!)
run_loop &
loops+=($!)
dump_loop &
loops+=($!)
pids+=("${loops[@]}")

# name pid; one line per sample: seconds name rss_kb fds threads
sample() {
  local st rss thr fds
  st=$(cat "/proc/$2/status" 2>/dev/null) || return 0
  fds=$(find "/proc/$2/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l) || return 0
  # A process that ended meanwhile is not sampled.
  [[ -d /proc/$2 ]] || return 0
  rss=$(awk '/^VmRSS:/ {print $2}' <<<"$st")
  thr=$(awk '/^Threads:/ {print $2}' <<<"$st")
  echo "$((SECONDS - start)) $1 ${rss:-0} $fds ${thr:-0}" >>"$tmp/samples"
}
: >"$tmp/samples"
while (($(left) > 0)); do
  sample monitor-station "$mon_station"
  sample monitor-replay "$mon_replay"
  sample sim-send "$sim_send"
  sample sim-run "$sim_run"
  [[ -r $tmp/dump.pid ]] && sample orvello-dump "$(cat "$tmp/dump.pid")"
  sleep $(($(left) < 10 ? ($(left) > 0 ? $(left) : 1) : 10))
done

for p in "${loops[@]}"; do wait "$p" || true; done
# The simulators end with their segment; the monitors read what is left,
# then print their summaries.
sleep 3
kill -INT "$mon_station" "$mon_replay" 2>/dev/null || true
wait "$mon_station" || true
wait "$mon_replay" || true
kill -TERM "$sim_send" "$sim_run" 2>/dev/null || true
wait "$sim_send" "$sim_run" 2>/dev/null || true
pids=()

python3 - "$tmp" "$warmup" "$rss_bound_kb" "$capture" "$orvtool" <<'EOF'
import glob, json, os, subprocess, sys
tmp, warmup, bound = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
failed = []

def tally(name):
    lines = open(os.path.join(tmp, name + ".tally")).read().split("\n") if os.path.exists(os.path.join(tmp, name + ".tally")) else []
    lines = [l for l in lines if l]
    bad = [l for l in lines if l != "ok"]
    print(f"{name:8} runs {len(lines):5}  failures {len(bad)}")
    failed.extend(bad)
    if not lines:
        failed.append(f"{name}: no run finished")

for name in ("send", "run", "dump"):
    tally(name)

# Frames: what the simulators sent against what the monitor counted. A loss
# (an unplug, or a segment's end) cuts off what was written to the
# pseudo-terminal and not read yet: at most one frame of each kind per loss,
# since the simulators send about one of each a second.
def segments(name):
    return [json.load(open(s)) for s in sorted(glob.glob(os.path.join(tmp, name + "-[0-9]*.json")))]

def monitor(name):
    mon = json.load(open(os.path.join(tmp, "monitor-" + name + ".json")))
    if "error" in mon:
        failed.append(f"monitor {name}: {mon['error']}")
    return mon

# slack: damaged items that may still read whole (see below).
def judge(name, kind, sent, counted, losses, note="", slack=0):
    missing = sum(sent.values()) - sum(counted.values())
    extra = sorted(k for k in counted if counted[k] > sent.get(k, 0) + slack)
    allowance = losses * max(1, len(sent))
    print(f"monitor {name} {kind:4}: sent {sum(sent.values())}, counted {sum(counted.values())}, "
          f"missing {missing} (allowed {-slack}..{allowance} for {losses} losses){note}")
    if extra:
        failed.append(f"monitor {name}: more {kind} frames counted than sent: {extra}")
    if missing < -slack or missing > allowance:
        failed.append(f"monitor {name}: {missing} {kind} frames missing")

# The station simulator counts a frame it damaged on the line apart from
# those it sent whole. A damaged RTCM frame never counts (its CRC catches any
# damaged byte); an NMEA sentence ends at its checksum digits, so one whose
# damage hit only its line end still reads whole and counts.
segs, mon = segments("station"), monitor("station")
for kind in ("rtcm", "nmea"):
    sent, damaged = {}, 0
    for j in segs:
        for k, v in j["sent"][kind].items():
            sent[k] = sent.get(k, 0) + v
        damaged += j["sent"][kind + "_damaged"]
    if kind == "rtcm":
        counted = {str(r["type"]): r["count"] for r in mon.get("rtcm", [])}
    else:
        counted = dict(mon.get("nmea", {}))
    judge("station", kind, sent, counted, 2 * len(segs),
          f"; damaged on the line {damaged}, checksum failures seen {mon['checksum_failures'][kind]}",
          damaged if kind == "nmea" else 0)
print(f"monitor station: reconnects {mon.get('reconnects')}, offline {mon.get('offline_seconds')} s")

# The replay simulator starts the capture again at each open; every replay
# but a segment's last runs whole (3 s at the line's speed), so the frames
# sent are the capture's times the whole replays, plus those in the last
# one's prefix.
capture, orvtool = sys.argv[4], sys.argv[5]
def scan(path):
    out = subprocess.run([orvtool, "scan", "-json", path], capture_output=True, check=True).stdout
    return {str(t["number"]): t["count"] for t in json.loads(out)["files"][0]["rtcm"]["types"]}
data = open(capture, "rb").read()
whole = scan(capture)
segs, mon = segments("replay"), monitor("replay")
sent, replayed = {}, 0
for j in segs:
    b = j["sent"]["replay_bytes"]
    replayed += b
    part = {}
    if b % len(data):
        prefix = os.path.join(tmp, "prefix.rtcm")
        open(prefix, "wb").write(data[: b % len(data)])
        part = scan(prefix)
    for k in set(whole) | set(part):
        sent[k] = sent.get(k, 0) + whole.get(k, 0) * (b // len(data)) + part.get(k, 0)
counted = {str(r["type"]): r["count"] for r in mon.get("rtcm", [])}
judge("replay", "rtcm", sent, counted, 2 * len(segs), f"; bytes replayed {replayed}, read {mon['bytes']}")
if mon["bytes"] > replayed:
    failed.append(f"monitor replay: read {mon['bytes']} bytes of {replayed} replayed")

procs = {}
for line in open(os.path.join(tmp, "samples")):
    t, name, rss, fds, thr = line.split()
    procs.setdefault(name, []).append((int(t), int(rss), int(fds), int(thr)))
for name, s in procs.items():
    if name == "orvello-dump":  # one process per flood; shown, not judged
        print(f"{name:16} rss peak {max(x[1] for x in s)} KiB  fds peak {max(x[2] for x in s)}  threads peak {max(x[3] for x in s)}")
        continue
    warm = [x for x in s if x[0] <= warmup] or s[:1]
    after = [x for x in s if x[0] >= warmup] or s[-1:]
    rss0, fds0 = max(x[1] for x in warm), max(x[2] for x in warm)
    end = s[-1]
    peak = max(x[1] for x in after)
    print(f"{name:16} rss start {s[0][1]} warm {rss0} peak {max(x[1] for x in s)} end {end[1]} KiB  "
          f"fds start {s[0][2]} end {end[2]}  threads start {s[0][3]} end {end[3]}  samples {len(s)}")
    if end[2] > fds0:
        failed.append(f"{name}: descriptors grew from {fds0} to {end[2]}")
    if peak > rss0 + bound:
        failed.append(f"{name}: memory grew from {rss0} to {peak} KiB after warm-up (bound {bound} KiB)")

if failed:
    print("soak FAILED:")
    for f in failed:
        print("  " + f)
    sys.exit(1)
print("soak passed")
EOF
