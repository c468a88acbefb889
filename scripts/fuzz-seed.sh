#!/usr/bin/env bash
# Makes the fuzz targets' seed corpus: scripts/fuzz-seeds.py writes inputs
# from conf/, testdata/check/ and the captures in testdata/rtcm/, and each
# target's libFuzzer merge keeps those that add coverage to fuzz/corpus/NAME.
#
#   scripts/fuzz-seed.sh [--fresh] [NAME...]
#
# --fresh empties each corpus first (what the campaigns added is lost);
# without it only inputs that add coverage are added. Default: every target.
set -euo pipefail
cd "$(dirname "$0")/.."
fresh=0
if [[ ${1:-} == --fresh ]]; then
  fresh=1
  shift
fi
build=${BUILD_DIR:-build-fuzz}
scripts/fuzz.sh --build-only
raw=$(mktemp -d)
trap 'rm -rf "$raw"' EXIT
python3 scripts/fuzz-seeds.py "$raw" >/dev/null
names=("$@")
if ((${#names[@]} == 0)); then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    names+=("${name%_fuzz}")
  done
fi
for name in "${names[@]}"; do
  corpus=fuzz/corpus/$name
  mkdir -p "$build/fuzz-logs"
  [[ $fresh == 1 ]] && rm -rf "$corpus"
  mkdir -p "$corpus" "$raw/$name"
  "$build/${name}_fuzz" -merge=1 -rss_limit_mb=512 -timeout=300 "$corpus" "$raw/$name" >"$build/fuzz-logs/$name.seed.log" 2>&1
  printf '%-15s %4d seeds -> %4d files, %8d bytes\n' "$name" "$(find "$raw/$name" -type f | wc -l)" \
    "$(find "$corpus" -type f | wc -l)" "$(du -sb "$corpus" | cut -f1)"
done
echo "fuzz/corpus: $(du -sh fuzz/corpus | cut -f1)"
