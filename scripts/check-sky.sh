#!/usr/bin/env bash
# Compares each satellite's azimuth and elevation that `orvtool scan -json`
# works out from the broadcast ephemerides of each RTCM 3 capture carrying
# them ("sky") with an independent program's: convbin (Debian's rtklib
# package) turns the capture into RINEX 3 observation and navigation files,
# and rnx2rtkp's solution status (out-outstat = residual) gives each
# satellite's azimuth and elevation per epoch, to 0.1°. At every epoch that
# both report, satellites above 5° on either side must agree within 0.1°
# beyond that rounding (0.15° in all). Prints per capture the figures, the
# largest differences, and each satellite that one side leaves out with the
# reason; status 1 on a mismatch.
#
# Usage: scripts/check-sky.sh BUILD_DIR [CAPTURE_DIR]   (default testdata/rtcm)
#
# No verdict depends on today's date: RTCM carries times of week, and
# rtklib resolves the GPS ephemeris's 10-bit week against the machine's
# clock. Each capture is converted once to learn its week from the Galileo
# or BeiDou ephemerides' full weeks (else from GPS's, resolved against a
# fixed clock in week 2009), then again
# with convbin's -tr and both programs' clock (faketime) on that week and
# the capture's first time of week.
#
# Known ways in which the two differ, allowed for and named below:
# - rnx2rtkp reports only the satellites its solution used: none before its
#   first solution, none without an ephemeris within its own age limit
#   (Galileo's is shorter than ours), none whose ephemeris says unhealthy,
#   and none of an epoch it rejects. orvtool's samples of those are counted
#   as "orvtool only".
# - convbin may keep Galileo's F/NAV record of an issue of data and then
#   look for I/NAV only: a satellite's F/NAV records are dropped from the
#   navigation file where it has I/NAV ones, which leave the same orbit;
#   rnx2rtkp reads I/NAV records only, so a satellite's F/NAV-only records
#   (gnssconv_sept's and pyrtcm_NTRIP-USCL00CHL0's E03) are marked I/NAV.
# - orvtool is asked for a sample every second (-sky-every 1s), so every
#   epoch both have is compared.
# - A capture without 1005/1006 is given rnx2rtkp's own mean position with
#   -position: metres from the antenna, well under 0.001° at a satellite.
# - With one ephemeris per constellation (gnssconv_sept,
#   pyrtcm_NTRIP-USCL00CHL0) rnx2rtkp has no single-point solution and
#   writes no $SAT line, in fixed mode neither (its double differences need
#   two satellites of a system). Its fixed mode at the 1005/1006 position,
#   with the capture as its own base, still works out each satellite's
#   direction from that position and writes it, to 0.1° as well, to its
#   trace ("tropmapf: pos=... azel=..."): read from there, and only at an
#   epoch where each satellite with a position has exactly one direction.
#   gnssconv_sept's ephemerides come at the end of its stream and
#   pyrtcm_NTRIP-USCL00CHL0 holds one whole epoch: one epoch each.
# - A 2012 capture's (rtklib_GMSD7_20121014) BeiDou MSM carries GPS time,
#   14 s off BeiDou time: convbin sees two epochs, keeps only the BeiDou
#   one, and writes no GPS or GLONASS observation (-y, -ro -RT_INP or
#   -EPHALL do not change that). convbin is given a copy of the capture
#   without those messages (it has no BeiDou ephemeris anyway).
# - A capture rnx2rtkp finds no direction for is said so ("not compared").
#   At least one capture must be compared.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/check-sky.sh BUILD_DIR [CAPTURE_DIR]}
captures=${2:-testdata/rtcm}
orvtool=$build/orvtool
[[ -x $orvtool ]] || { echo "check-sky: $orvtool is not built" >&2; exit 2; }
for tool in convbin rnx2rtkp faketime; do
  command -v $tool >/dev/null || { echo "check-sky: $tool missing (scripts/deps.sh signals)" >&2; exit 2; }
done
export TZ=UTC

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/conf" <<'EOF'
pos1-posmode       =single
pos1-elmask        =0
pos1-navsys        =61
out-outstat        =residual
EOF

# gps_date WEEK TOW FORMAT: the date of a GPS time.
gps_date() { python3 -c 'import datetime,sys; print((datetime.datetime(1980,1,6)+datetime.timedelta(weeks=int(sys.argv[1]),seconds=float(sys.argv[2]))).strftime(sys.argv[3]))' "$@"; }

status=0
compared=0
for capture in "$captures"/*; do
  [[ -f $capture && $capture != *.md ]] || continue
  name=$(basename "$capture")
  "$orvtool" scan -json -sky-every 1s "$capture" >"$work/scan.json"
  first=$(python3 - "$work/scan.json" <<'EOF'
import json, sys
doc = json.load(open(sys.argv[1]))["files"][0]
numbers = {t["number"] for t in doc["rtcm"]["types"]}
msm = any(1070 < n < 1140 for n in numbers)
eph = numbers & {1019, 1020, 1042, 1044, 1045, 1046}
print(int(doc["time"]["first"]) if msm and eph and doc["time"]["first"] is not None else "")
EOF
)
  [[ -n $first ]] || continue
  # First pass: the week the Galileo or BeiDou ephemerides give.
  clock=$(gps_date 2009 "$first" "%Y-%m-%d %H:%M:%S")
  faketime "$clock" convbin -r rtcm3 -v 3.04 -od -os -tr "$(gps_date 2009 "$first" "%Y/%m/%d %H:%M:%S")" \
    -d "$work" -o "$work/obs.rnx" -n "$work/nav.rnx" "$capture" >/dev/null 2>&1 || true
  week=$(python3 - "$work/nav.rnx" <<'EOF'
import datetime, sys
# Galileo's and BeiDou's weeks are whole; GPS's and QZSS's were resolved
# against the fixed clock, right within 512 weeks of it.
weeks = {}
for line in open(sys.argv[1]):
    if line[:1] in "ECGJ" and line[1:3].isdigit() and len(line) > 23:
        t = datetime.datetime(*map(int, line[4:23].split()))
        weeks.setdefault(line[0] in "EC", (t - datetime.datetime(1980, 1, 6)).days // 7)
print(weeks.get(True, weeks.get(False, 2009)))
EOF
)
  clock=$(gps_date "$week" "$first" "%Y-%m-%d %H:%M:%S")
  rm -f "$work"/*.rnx "$work"/out.pos* "$work"/fixed.pos*
  # A BeiDou MSM stamped with GPS time instead of BeiDou time puts the epoch
  # 14 s apart for convbin, which then keeps that message's satellites only:
  # convbin gets a copy without such messages, the one before each taking
  # over its "last of the epoch" bit. orvtool reads the capture as it is.
  dropped=$(python3 - "$capture" "$work/capture" <<'EOF'
import sys

def crc24q(b):
    c = 0
    for x in b:
        c ^= x << 16
        for _ in range(8):
            c <<= 1
            if c & 0x1000000:
                c ^= 0x1864CFB
    return c & 0xFFFFFF

data = open(sys.argv[1], "rb").read()
out, i, gps_epoch, last_msm, dropped = [], 0, None, None, 0
while i + 6 <= len(data):
    n = (data[i + 1] & 3) << 8 | data[i + 2]
    end = i + n + 6
    if data[i] != 0xD3 or data[i + 1] & 0xFC or end > len(data) or n < 7 \
            or crc24q(data[i:end - 3]) != int.from_bytes(data[end - 3:end], "big"):
        out.append(bytearray(data[i:i + 1]))
        i += 1
        continue
    f = bytearray(data[i:end])
    i = end
    number = f[3] << 4 | f[4] >> 4
    if 1070 < number < 1140:
        epoch = int.from_bytes(f[3:10], "big") >> 2 & (1 << 30) - 1  # payload bits 24..53
        if 1070 < number < 1080:
            gps_epoch = epoch
        if 1120 < number < 1130 and epoch == gps_epoch:
            dropped += 1
            if not f[9] & 2 and last_msm is not None:
                prev = out[last_msm]
                prev[9] &= ~2 & 0xFF
                prev[-3:] = crc24q(prev[:-3]).to_bytes(3, "big")
            continue
        last_msm = len(out)
    out.append(f)
open(sys.argv[2], "wb").write(b"".join(out))
print(dropped)
EOF
)
  faketime "$clock" convbin -r rtcm3 -v 3.04 -od -os -tr "$(gps_date "$week" "$first" "%Y/%m/%d %H:%M:%S")" \
    -d "$work" -o "$work/obs.rnx" -n "$work/nav.rnx" "$work/capture" >/dev/null 2>&1 || true
  # Galileo's F/NAV records out (data sources with bit 1 set) of each
  # satellite that has I/NAV ones; those of a satellite with F/NAV only are
  # marked I/NAV (data sources 513), since rnx2rtkp reads I/NAV only: the
  # orbit is the same, the clock's signal pair is not, which moves no
  # direction.
  python3 - "$work/nav.rnx" <<'EOF'
import sys
lines = open(sys.argv[1]).read().splitlines(keepends=True)
source = lambda i: int(float(lines[i + 5][23:42].replace("D", "E")))
records = [i for i, l in enumerate(lines) if l[:1] == "E" and l[1:3].isdigit() and i + 5 < len(lines)]
inav = {lines[i][:3] for i in records if not source(i) & 2}
out, i = [], 0
while i < len(lines):
    l = lines[i]
    if i in records and source(i) & 2 and l[:3] in inav:
        i += 8
        continue
    if i in records and source(i) & 2:
        f = lines[i + 5]
        lines[i + 5] = f[:23] + f"{513:19.12E}".replace("E", "D") + f[42:]
    out.append(l)
    i += 1
open(sys.argv[1], "w").writelines(out)
EOF
  faketime "$clock" rnx2rtkp -k "$work/conf" -o "$work/out.pos" "$work/obs.rnx" "$work/nav.rnx" >/dev/null 2>&1 || true
  [[ -s $work/out.pos.stat ]] || touch "$work/out.pos.stat"
  # Without a single-point solution (one ephemeris per constellation) its
  # fixed mode still works out each direction from the station's 1005/1006
  # position, but writes it to its trace only, so it is read from there.
  fixed=
  station=$(python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))["files"][0].get("stations") or [{}]; print(*(s[0].get(k, "") for k in ("x_m", "y_m", "z_m", "latitude_deg", "longitude_deg")))' "$work/scan.json")
  if ! grep -q '^\$SAT' "$work/out.pos.stat" && [[ -n ${station// /} ]]; then
    read -r x y z lat lon <<<"$station"
    { cat "$work/conf"; for rcv in 1 2; do
        printf 'ant%s-postype =xyz\nant%s-pos1 =%s\nant%s-pos2 =%s\nant%s-pos3 =%s\n' $rcv $rcv "$x" $rcv "$y" $rcv "$z"
      done; } | sed 's/^pos1-posmode .*/pos1-posmode       =fixed\npos1-dynamics      =on/' >"$work/conf.fixed"
    # The capture is its own base: fixed mode's filter needs one.
    faketime "$clock" rnx2rtkp -x 4 -k "$work/conf.fixed" -o "$work/fixed.pos" \
      "$work/obs.rnx" "$work/obs.rnx" "$work/nav.rnx" >/dev/null 2>&1 || true
    python3 - "$lat" "$lon" "$work/fixed.pos.trace" >"$work/out.pos.stat" <<'EOF'
import datetime, re, sys
# Per epoch the trace lists the satellites with a position (satposs, in
# observation order, the rover's then the base's), then, per satellite its
# residuals keep, "tropmapf: pos=LAT LON H azel=AZ EL" seen from the fixed
# position (checked to be the station's).
# Satellites are numbered in the order of its "no satellite antenna pcv" list.
ids, out, epoch, sats, azel, state, listed = [], [], None, [], [], None, []

def flush():
    # Only an epoch where every satellite with a position gave one direction,
    # so that each direction is known to be whose.
    if epoch is not None and sats and len(sats) == len(azel):
        for s, (az, el) in zip(sats, azel):
            out.append(f"$SAT,0,{epoch:.3f},{ids[s - 1]},1,{az},{el}\n")

lat, lon = float(sys.argv[1]), float(sys.argv[2])
for line in open(sys.argv[3]) if len(sys.argv) > 3 else []:
    if m := re.match(r"3 no satellite antenna pcv: (\w+)", line):
        ids.append(m.group(1))
    elif m := re.match(r"3 rtkpos  : time=(\S+ \S+)", line):
        flush()
        t = datetime.datetime.strptime(m.group(1), "%Y/%m/%d %H:%M:%S.%f")
        epoch = (t - datetime.datetime(1980, 1, 6)).total_seconds() % 604800
        sats, azel, state, listed = [], [], None, []
    elif line.startswith("3 satposs"):
        state, listed = "satposs", []
    elif (m := re.match(r"4 \S+ \S+ sat=\s*(\d+) rs=\s*(\S+)\s+(\S+)\s+(\S+)", line)) and state == "satposs":
        listed.append((int(m.group(1)), any(float(v) != 0 for v in m.groups()[1:])))
    elif line.startswith("3 zdres") and state == "satposs":
        rover, base = listed[: len(listed) // 2], listed[len(listed) // 2 :]
        sats = [s for s, ok in rover if ok] if rover == base else []
        state = "zdres"
    elif line.startswith("3 zdres") and state == "zdres":
        state = "done"
    elif (m := re.match(r"4 tropmapf: pos=\s*(\S+)\s+(\S+)\s.* azel=\s*(\S+)\s+(\S+)", line)) and state == "zdres":
        at = float(m.group(1)), float(m.group(2))
        if abs(at[0] - lat) > 1e-5 or abs((at[1] - lon + 180) % 360 - 180) > 1e-5:
            sys.exit(f"check-sky: rnx2rtkp's fixed position {at} is not the station's")
        azel.append((float(m.group(3)), float(m.group(4))))
flush()
sys.stdout.writelines(out)
EOF
    [[ -s $work/out.pos.stat ]] && fixed=1
  fi
  position=$(python3 - "$work/scan.json" "$work/out.pos" <<'EOF'
import json, statistics, sys
doc = json.load(open(sys.argv[1]))["files"][0]
if doc.get("stations"):
    sys.exit(0)
rows = [l.split() for l in open(sys.argv[2]) if l[:1] not in "%" and len(l.split()) > 5]
if rows:
    lat, lon, h = (statistics.median(float(r[i]) for r in rows) for i in (2, 3, 4))
    print(f"{lat:.9f},{lon:.9f},{h:.3f}")
EOF
)
  if [[ -n $position ]]; then
    "$orvtool" scan -json -sky-every 1s -position "$position" "$capture" >"$work/scan.json"
  fi
  python3 - "$name" "$week" "$work/scan.json" "$work/out.pos.stat" "$position" "$fixed" "$dropped" <<'EOF' && verdict=0 || verdict=$?
import json, sys

name, week, scan_path, stat_path, where, fixed, dropped = sys.argv[1:8]
letters = {"GPS": "G", "GLONASS": "R", "Galileo": "E", "SBAS": "S", "QZSS": "J", "BeiDou": "C", "NavIC": "I"}
mask, tolerance = 5.0, 0.15  # their 0.1° rounding and 0.1° of agreement

doc = json.load(open(scan_path))["files"][0]
where = where or ("1005/1006" if doc.get("stations") else "none")
ours = {}  # (sat, tow) -> (az, el), observed samples only
predicted_only = {}
for t in doc["sky"]:
    sat = f"{letters[t['system']]}{t['prn']:02d}"
    unobserved = set(t["unobserved"])
    for tow, az, el in t["track"]:
        if tow in unobserved:
            if el > mask:
                predicted_only[sat] = predicted_only.get(sat, 0) + 1
            continue
        ours[(sat, tow)] = (az, el)
theirs = {}
for line in open(stat_path):
    f = line.split(",")
    if f[0] != "$SAT" or f[4] != "1":
        continue
    theirs[(f[3], round(float(f[2]), 3))] = (float(f[5]), float(f[6]))

towsOurs = {tow for _, tow in ours}
towsTheirs = {tow for _, tow in theirs}
common_tows = towsOurs & towsTheirs
pairs, worst_az, worst_el, bad = 0, (0.0, ""), (0.0, ""), []
only_ours, only_theirs, before_first = {}, {}, {}
for tow in sorted(common_tows):
    sats = {s for s, t in ours if t == tow} | {s for s, t in theirs if t == tow}
    for s in sorted(sats):
        a, b = ours.get((s, tow)), theirs.get((s, tow))
        if a and b:
            if a[1] <= mask and b[1] <= mask:
                continue
            pairs += 1
            daz = abs((a[0] - b[0] + 180) % 360 - 180)
            del_ = abs(a[1] - b[1])
            where_ = f"{s} at {tow:.0f}"
            if daz > worst_az[0]:
                worst_az = (daz, where_)
            if del_ > worst_el[0]:
                worst_el = (del_, where_)
            if daz > tolerance or del_ > tolerance:
                bad.append(f"{where_}: orvtool az {a[0]:.1f} el {a[1]:.1f}, rnx2rtkp az {b[0]:.1f} el {b[1]:.1f}")
        elif a and a[1] > mask:
            only_ours[s] = only_ours.get(s, 0) + 1
        elif b and b[1] > mask:
            # Ephemerides come in stream order: before a satellite's first
            # one orvtool has no position for it; rnx2rtkp reads them all first.
            later = any(sat == s and t > tow for sat, t in ours)
            into = before_first if later else only_theirs
            into[s] = into.get(s, 0) + 1
# Samples at epochs rnx2rtkp has no solution for at all.
no_solution = sum(1 for s, t in ours if t not in towsTheirs and ours[(s, t)][1] > mask)

how = ", rnx2rtkp fixed there (its trace)" if fixed else ""
print(f"{name}: week {week}, position {where}{how}; {pairs} directions compared at {len(common_tows)} epochs, "
      f"largest difference azimuth {worst_az[0]:.2f}° ({worst_az[1] or '-'}) "
      f"elevation {worst_el[0]:.2f}° ({worst_el[1] or '-'})")
if dropped != "0":
    print(f"  convbin read it without its {dropped} BeiDou MSM stamped with GPS time")
if no_solution:
    print(f"  orvtool only, at epochs without an rnx2rtkp solution: {no_solution} samples")
if only_ours:
    print("  orvtool only, not in rnx2rtkp's solution (ephemeris past its age limit, unhealthy, or an epoch it "
          "rejects): " + " ".join(f"{s}×{n}" for s, n in sorted(only_ours.items())))
if predicted_only:
    print("  predicted above 5° but not observed (not compared): "
          + " ".join(f"{s}×{n}" for s, n in sorted(predicted_only.items())))
if before_first:
    print("  rnx2rtkp only, before the satellite's first ephemeris in the stream: "
          + " ".join(f"{s}×{n}" for s, n in sorted(before_first.items())))
if only_theirs:
    print("  mismatch, rnx2rtkp only (orvtool had no ephemeris or position): "
          + " ".join(f"{s}×{n}" for s, n in sorted(only_theirs.items())))
for b in bad:
    print(f"  mismatch {b}")
if not theirs:
    print("  not compared: rnx2rtkp found no solution (too few ephemerides or epochs)")
elif not ours:
    print("  not compared: no epoch on a multiple of the sampling with a position and an ephemeris")
elif pairs == 0:
    print("  mismatch: no direction in common")
sys.exit(3 if not theirs or not ours else 0 if pairs and not bad and not only_theirs else 1)
EOF
  case $verdict in
    0) compared=$((compared + 1)) ;;
    3) ;;
    *) status=1 ;;
  esac
done
if ((compared == 0)); then
  echo "check-sky: no capture with ephemerides and observations" >&2
  exit 1
fi
exit $status
