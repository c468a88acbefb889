#!/usr/bin/env bash
# Compares the signal strength and the epochs that `orvtool scan -json` reads
# from each RTCM 3 capture holding MSM4 to MSM7 with what an independent
# decoder reads: convbin (Debian's rtklib package) turns the capture into a
# RINEX 3 observation file whose S observables are the C/N0. Per satellite and
# signal the mean C/N0 must agree within 0.25 dB-Hz, and the epoch count
# exactly. Prints a table of figures per capture; status 1 on a mismatch.
#
# Usage: scripts/check-signals.sh BUILD_DIR [CAPTURE_DIR]   (default testdata/rtcm)
#
# convbin needs an approximate time (-tr) to place RTCM's times, which the
# captures do not carry: GPS gives a time of week, legacy GLONASS messages
# only a time of day, and convbin places each relative to the time it last
# placed, starting from -tr (else today's date). A reference days away from
# the capture's own time puts its first GLONASS and GPS epochs on different
# days and collapses convbin's epochs, so the count would depend on the day
# the check runs. The reference is therefore the capture's first GPS time of
# week (read here from the first GPS observation message, not from orvtool,
# the decoder under test) at the instant nearest noon of the date in the file
# name, or else of a fixed date.
#
# Known ways in which the two differ, allowed for below:
# - convbin writes an epoch once its last message (multiple message bit or
#   synchronous flag clear) came; orvtool counts every observation time and
#   says how many never got their last message ("incomplete": lost at a
#   splice, or cut off at the end). Its epochs less those must equal
#   convbin's.
# - Both read the C/N0 of the legacy observation messages (1002/1004,
#   1010/1012) into the same signals as the MSM's. Where one epoch sends a
#   signal in both, convbin averages the two and orvtool keeps the first with
#   a C/N0: in pyrtcm_NTRIP-USCL00CHL0 they differ by up to 0.13 dB-Hz.
# - convbin drops the signals its build has no code for and writes only some
#   constellations of some captures (of rtklib_GMSD7_20121014 only BeiDou);
#   only the signals both report are compared, and the others are counted.
# - rtklib_GMSD7_20121014 (2012) gives one instant several times: its GLONASS
#   time is 16 leap seconds from GPS time, not today's 18, and its BeiDou
#   field carries GPS time, not BeiDou time. orvtool keeps each instant one
#   epoch (the messages after one that says more follow belong to its epoch);
#   convbin makes several, of which only the last is complete and written.
# - orvtool's means include the cells of an incomplete epoch, which convbin
#   never writes: in gnssconv_sept (cut off inside its last epoch) they move
#   a mean by up to 0.17 dB-Hz, within the 0.25 allowed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/check-signals.sh BUILD_DIR [CAPTURE_DIR]}
captures=${2:-testdata/rtcm}
orvtool=$build/orvtool
[[ -x $orvtool ]] || { echo "check-signals: $orvtool is not built" >&2; exit 2; }
command -v convbin >/dev/null || { echo "check-signals: convbin missing (scripts/deps.sh signals)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for capture in "$captures"/*; do
  [[ -f $capture && $capture != *.md ]] || continue
  name=$(basename "$capture")
  "$orvtool" scan -json "$capture" >"$work/scan.json"
  # MSM4 to MSM7 only: MSM1 to 3 carry no C/N0 and legacy messages are not
  # this comparison's subject.
  python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))["files"][0]
sys.exit(0 if any(1070 < t["number"] < 1140 and t["number"] % 10 >= 4 for t in doc["rtcm"]["types"]) else 1)
' "$work/scan.json" || continue
  # The fixed date has today's 18 leap seconds, which convbin uses to turn
  # GLONASS time into GPS time.
  anchor=2026/01/07
  if [[ $name =~ (19|20)([0-9]{2})([01][0-9])([0-3][0-9]) ]]; then
    anchor=${BASH_REMATCH[1]}${BASH_REMATCH[2]}/${BASH_REMATCH[3]}/${BASH_REMATCH[4]}
  fi
  reference=$(python3 - "$capture" "$anchor" <<'PY'
import datetime, sys

data = open(sys.argv[1], "rb").read()

def crc24q(b):
    crc = 0
    for byte in b:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF

# The GPS time of week of the first GPS observation message (1001 to 1004,
# 1071 to 1077) whose frame checks: 30 bits of milliseconds after the
# message number and the station.
tow, i = None, data.find(b"\xd3")
while 0 <= i and i + 6 <= len(data):
    n = ((data[i + 1] & 3) << 8) | data[i + 2]
    frame = data[i:i + n + 6]
    if n >= 7 and len(frame) == n + 6 and crc24q(frame[:-3]) == int.from_bytes(frame[-3:], "big"):
        head = int.from_bytes(frame[3:10], "big")
        number = head >> 44
        if 1001 <= number <= 1004 or 1071 <= number <= 1077:
            tow = (head >> 2) & ((1 << 30) - 1)
            break
        i = data.find(b"\xd3", i + n + 6)
    else:
        i = data.find(b"\xd3", i + 1)
anchor = datetime.datetime.strptime(sys.argv[2], "%Y/%m/%d") + datetime.timedelta(hours=12)
if tow is None:
    print(anchor.strftime("%Y/%m/%d %H:%M:%S"))
    sys.exit(0)
gps = datetime.datetime(1980, 1, 6)
week = (anchor - gps).days // 7
t = min((gps + datetime.timedelta(weeks=w, milliseconds=tow) for w in (week - 1, week, week + 1)),
        key=lambda t: abs(t - anchor))
print(t.strftime("%Y/%m/%d %H:%M:%S"))
PY
  )
  convbin -r rtcm3 -v 3.04 -od -os -tr "$reference" -d "$work" -o "$work/obs.rnx" "$capture" >/dev/null 2>&1 || true
  python3 - "$name" "$work/scan.json" "$work/obs.rnx" <<'EOF' || status=1
import json, sys

name, scan_path, rinex_path = sys.argv[1:4]
letters = {"GPS": "G", "GLONASS": "R", "Galileo": "E", "SBAS": "S", "QZSS": "J", "BeiDou": "C", "NavIC": "I"}
tolerance = 0.25

doc = json.load(open(scan_path))["files"][0]
ours = {}
for s in doc["signals"]:
    if s["cn0_mean"] is not None and s["signal"]:
        ours[(letters[s["system"]], s["prn"], s["signal"])] = s["cn0_mean"]

# RINEX 3: the S observables of each satellite line, 16 columns per field.
types, theirs, epochs, in_header, system, skip = {}, {}, 0, True, None, 0
with open(rinex_path) as f:
    for line in f:
        if in_header:
            if line[60:].startswith("SYS / # / OBS TYPES"):
                if line[0] != " ":
                    system = line[0]
                    types[system] = []
                types[system] += line[7:60].split()
            elif line[60:].startswith("END OF HEADER"):
                in_header = False
            continue
        if skip:
            skip -= 1
            continue
        # Event flags 2 to 5 announce header records, not observations
        # (convbin writes such a line without its ">").
        if line[0] in "> " and len(line) > 35 and line[31] in "2345":
            skip = int(line[32:35])
            continue
        if line.startswith(">"):
            epochs += 1
            continue
        sys_letter, prn = line[0], int(line[1:3])
        for i, t in enumerate(types.get(sys_letter, [])):
            field = line[3 + 16 * i: 3 + 16 * i + 14].strip()
            if t[0] != "S" or not field or float(field) == 0:
                continue
            sums = theirs.setdefault((sys_letter, prn, t[1:]), [0.0, 0])
            sums[0] += float(field)
            sums[1] += 1

common = sorted(set(ours) & set(theirs))
bad = [(k, ours[k], theirs[k][0] / theirs[k][1]) for k in common
       if abs(ours[k] - theirs[k][0] / theirs[k][1]) > tolerance]
worst = max((abs(ours[k] - theirs[k][0] / theirs[k][1]) for k in common), default=0.0)
# convbin writes an epoch once its last message came: orvtool's epochs less
# those whose last message never did (lost, or cut off at the end).
complete = doc["time"]["epochs"] - doc["time"]["incomplete"]
epochs_ok = complete == epochs
print(f"{name}: epochs orvtool {doc['time']['epochs']} ({doc['time']['incomplete']} incomplete) convbin {epochs}; "
      f"signals compared {len(common)}, orvtool only {len(set(ours) - set(theirs))}, "
      f"convbin only {len(set(theirs) - set(ours))}; largest C/N0 difference {worst:.3f} dB-Hz")
for k, a, b in bad:
    print(f"  mismatch {k[0]}{k[1]:02d} {k[2]}: orvtool {a:.3f} convbin {b:.3f}")
ok = epochs_ok and not bad and common
if not epochs_ok:
    print("  mismatch: epoch counts differ")
if not common:
    print("  mismatch: no signal in common")
sys.exit(0 if ok else 1)
EOF
done
exit $status
