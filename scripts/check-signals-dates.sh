#!/usr/bin/env bash
# Runs scripts/check-signals.sh on the capture that mixes legacy GLONASS
# observations (a time of day, no day) with GPS times of week, with convbin
# under several fixed dates (Debian's faketime), including dates on which
# convbin, left to take today's, once read it wrongly: the check must print
# the same lines and pass on every one. Only convbin runs under faketime (a
# sanitizer build's orvtool refuses a preloaded library). Status 77
# (skipped) when convbin or faketime is missing.
#
# Usage: scripts/check-signals-dates.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/check-signals-dates.sh BUILD_DIR}
for tool in convbin faketime; do
  command -v "$tool" >/dev/null || { echo "check-signals-dates: skipped, $tool missing (scripts/deps.sh signals)"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/captures" "$work/bin"
ln -s "$PWD/testdata/rtcm/gnssconv_switch-legacy-msm-legacy-msm.rtcm" "$work/captures/"
# convbin as check-signals.sh finds it on the PATH, at the date in FAKE_DATE.
printf '#!/bin/sh\nTZ=UTC exec faketime "$FAKE_DATE" %s "$@"\n' "$(command -v convbin)" >"$work/bin/convbin"
chmod +x "$work/bin/convbin"

status=0 first=
for date in "2026-12-30 10:00:00" "2026-12-31 10:00:00" "2026-12-31 13:35:00" "2027-01-03 10:00:00" \
  "2027-01-06 10:00:00"; do
  if ! FAKE_DATE=$date PATH=$work/bin:$PATH scripts/check-signals.sh "$build" "$work/captures" >"$work/out" 2>&1; then
    echo "FAILED on $date:"
    sed 's/^/  | /' "$work/out"
    status=1
    continue
  fi
  if [[ -z $first ]]; then
    first=$date
    cp "$work/out" "$work/first"
  elif ! cmp -s "$work/first" "$work/out"; then
    echo "FAILED: $date reads otherwise than $first:"
    diff "$work/first" "$work/out" | sed 's/^/  | /' || true
    status=1
    continue
  fi
  echo "ok: $date"
done
exit $status
