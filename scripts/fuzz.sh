#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS (default 600) from
# its kept corpus fuzz/corpus/NAME (NAME: the target without "_fuzz"), then
# merges what added coverage back into that corpus. Prints one line per
# target; a crash, leak, timeout or out-of-memory leaves its input in
# fuzz/findings/NAME/ and makes the script fail at the end.
#
#   scripts/fuzz.sh [--no-merge] [--build-only | --no-build] [SECONDS]
#
# --no-merge leaves the corpus as it is (CI), --build-only stops after the
# build, --no-build runs the targets as built. Environment: JOBS targets at
# a time (default 1), TARGETS a list of names to run (default all),
# BUILD_DIR (default build-fuzz), FUZZ_ARGS more libFuzzer options,
# FUZZ_TIMEOUT seconds one input may take (default 300), BUILD_JOBS compile
# jobs. For a long campaign beside other work:
#   JOBS=2 nice -n 19 scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

merge=1 build_only=0 build_none=0 seconds=600
for arg in "$@"; do
  case $arg in
    --no-merge) merge=0 ;;
    --build-only) build_only=1 ;;
    --no-build) build_none=1 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *[!0-9]* | '') echo "fuzz.sh: unknown argument $arg" >&2; exit 2 ;;
    *) seconds=$arg ;;
  esac
done
build=${BUILD_DIR:-build-fuzz}
jobs_max=${JOBS:-1}
# Seconds one input may take. Generous: under nice on a busy machine a
# target gets a small share of a core, and the clock libFuzzer reads is the wall's.
timeout=${FUZZ_TIMEOUT:-300}

[[ $build_none == 1 ]] || cmake -S . -B "$build" -G Ninja -DORVELLO_WERROR=ON -DORVELLO_TESTS=OFF -DORVELLO_BENCH=OFF \
  -DORVELLO_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" ${CMAKE_ARGS:-} >/dev/null
names=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  names+=("${name%_fuzz}")
done
[[ $build_none == 1 ]] || cmake --build "$build" ${BUILD_JOBS:+-j "$BUILD_JOBS"} --target "${names[@]/%/_fuzz}"
[[ $build_only == 1 ]] && exit 0
[[ -n ${TARGETS:-} ]] && read -r -a names <<<"$TARGETS"

results=$(mktemp -d)
cleanup() { rm -rf "$results"; }
# Targets still running when the pass is cut short are stopped with it.
source scripts/procs-lib.sh
procs_trap cleanup
mkdir -p "$build/fuzz-logs"

# Counts and bytes of a folder's files.
files() { find "$1" -type f 2>/dev/null | wc -l; }
bytes() { du -sb "$1" 2>/dev/null | cut -f1; }

run_one() {
  local name=$1 bin=$build/${1}_fuzz corpus=$root/fuzz/corpus/$1 findings=$root/fuzz/findings/$1
  local log=$build/fuzz-logs/$1.log scratch
  scratch=$(mktemp -d)
  mkdir -p "$corpus" "$findings"
  local before_files before_bytes
  before_files=$(files "$corpus") before_bytes=$(bytes "$corpus")
  local found_before
  found_before=$(ls "$findings")
  local status=0
  # New inputs go to the first folder, so the kept corpus is only read.
  # shellcheck disable=SC2086
  "$bin" -max_total_time="$seconds" -rss_limit_mb=512 -timeout="$timeout" -print_final_stats=1 \
    -artifact_prefix="$findings/" ${FUZZ_ARGS:-} "$scratch" "$corpus" >"$log" 2>&1 || status=$?
  # The corpus and the run's inputs merged afresh: inputs made redundant by
  # newer ones drop out. What a run found before a finding stopped it is kept too.
  if [[ $merge == 1 ]]; then
    local fresh
    fresh=$(mktemp -d)
    if "$bin" -merge=1 -rss_limit_mb=512 -timeout="$timeout" "$fresh" "$corpus" "$scratch" \
      >"${log%.log}.merge.log" 2>&1; then
      find "$corpus" -type f -delete
      mv "$fresh"/* "$corpus"/ 2>/dev/null || true
    else
      status=1
    fi
    rm -rf "$fresh"
  fi
  rm -rf "$scratch"
  local runs rate cov ft new found
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o ' cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 | awk '{print $2 " " $4}' || true)
  new=$(comm -13 <(echo "$found_before") <(ls "$findings") | grep -E '^(crash|leak|timeout|oom)-' || true)
  found=$(echo -n "$new" | grep -c . || true)
  if [[ $status != 0 && $found == 0 ]]; then found="failed (status $status, see $log)"; fi
  printf '%-15s %10s runs %7s exec/s  cov %5s ft %6s  corpus %4s -> %4s files, %8s -> %8s bytes  findings %s\n' \
    "$name" "${runs:-?}" "${rate:-?}" "${cov% *}" "${cov#* }" "$before_files" "$(files "$corpus")" \
    "$before_bytes" "$(bytes "$corpus")" "$found" >"$results/$name"
  for f in $new; do echo "  reproducer: fuzz/findings/$name/$f" >>"$results/$name"; done
  cat "$results/$name"
  [[ $found == 0 ]] || touch "$results/$name.failed"
}

echo "fuzzing ${#names[@]} targets for ${seconds}s each, $jobs_max at a time (logs in $build/fuzz-logs)"
for name in "${names[@]}"; do
  if [[ ! -x $build/${name}_fuzz ]]; then
    echo "fuzz.sh: no target $name" >&2
    exit 2
  fi
  while (($(jobs -rp | wc -l) >= jobs_max)); do wait -n || true; done
  run_one "$name" &
done
wait

echo
echo "summary"
for name in "${names[@]}"; do head -n 1 "$results/$name"; done
if compgen -G "$results/*.failed" >/dev/null; then
  echo "fuzz.sh: findings; reproduce one with $build/NAME_fuzz FILE" >&2
  exit 1
fi
