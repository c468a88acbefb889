#!/usr/bin/env bash
# Makes the HTML report of the largest shared capture with `orvtool scan
# -html`, renders it in headless Chromium with the network shut off, and
# checks through the rendered DOM that every section is there with the key
# numbers of the scan's own JSON (frames, message types, station ID) and a
# sky plot with a track per satellite of the JSON's sky; also that the file
# names nothing outside itself.
# Usage: scripts/check-report.sh BUILD_DIR [PICTURE.png]
#   PICTURE.png: also save a screenshot of the rendered page (1200 px wide).
# Exit status: 0 the page is whole, 1 something is missing, 2 usage error or
# a tool missing.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -d "$1" ]; then
  echo "usage: scripts/check-report.sh BUILD_DIR [PICTURE.png]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
picture=""
[ $# -eq 2 ] && picture=$(realpath -m "$2")
cd "$(dirname "$0")/.."
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "check-report: chromium not found (scripts/deps.sh browser)" >&2
  exit 2
fi
if [ ! -x "$build/orvtool" ]; then
  echo "check-report: $build/orvtool not found: build it first" >&2
  exit 2
fi

capture=testdata/rtcm/gnssconv_dropped-packets-STR24.rtcm3
tmp=$(mktemp -d)
cleanup() { rm -rf "$tmp"; }
# The browser's helpers are stopped with it on every way out.
source scripts/procs-lib.sh
procs_trap cleanup
page=$tmp/report.html
"$build/orvtool" scan -json -html "$page" "$capture" >"$tmp/scan.json"

# Chromium without any way out: a page that tried to fetch something would
# render without it, and the checks below would miss what it fetched.
render() {
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --host-resolver-rules="MAP * ~NOTFOUND" --user-data-dir="$tmp/profile" "$@" "file://$page" 2>>"$tmp/browser.log"
}
render --dump-dom >"$tmp/dom.html"

failed=0
need() {  # need WHAT PATTERN: the rendered DOM holds PATTERN
  if ! grep -qF -- "$2" "$tmp/dom.html"; then
    echo "check-report: $1 missing from the rendered page (looked for: $2)"
    failed=1
  fi
}
read -r frames types station skytracks < <(python3 -c '
import json, sys
f = json.load(open(sys.argv[1]))["files"][0]
print(f["rtcm"]["frames"], len(f["rtcm"]["types"]), f["stations"][0]["station_id"] if f["stations"] else -1,
      len(f["sky"]))
' "$tmp/scan.json")
for section in summary arrivals satellites cn0 sky cn0-elevation station; do
  need "section $section" "<section class=\"$section\""
done
need "frame count $frames" "<td>RTCM 3 frames</td><td class=\"n\">$frames</td>"
need "type count $types" "<td>RTCM 3 message types</td><td class=\"n\">$types</td>"
need "station ID $station" "<td class=\"n\">$station</td>"
need "pictures" "<svg"
drawn=$(grep -o 'class="prn"' "$tmp/dom.html" | wc -l)
if [ "$skytracks" -eq 0 ] || [ "$drawn" -ne "$skytracks" ]; then
  echo "check-report: the sky plot draws $drawn tracks, the JSON's sky has $skytracks"
  failed=1
fi
for ref in http:// https:// "src=" "url(" "<link" "<script"; do
  if grep -qiF -- "$ref" "$page"; then
    echo "check-report: the page refers outside itself ($ref)"
    failed=1
  fi
done

if [ -n "$picture" ]; then
  render --screenshot="$tmp/shot.png" --window-size=1200,3000 >/dev/null
  cp "$tmp/shot.png" "$picture"
  echo "check-report: picture in $picture"
fi
if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "check-report: the report of $capture shows $frames frames of $types types from station $station and $drawn sky tracks ($(wc -c <"$page") bytes)"
