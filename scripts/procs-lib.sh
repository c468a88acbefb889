# Sourced by the scripts that start programs in the background: on every way
# out (the end, an error under set -e, Ctrl+C, a TERM) each process this shell
# started, and every process those started, is stopped by its id. Only the
# descendants of this shell are touched.
#
# A script calls procs_trap CLEANUP once; CLEANUP (a function, may be empty)
# runs first, then the remaining descendants get TERM and, after a grace of
# PROCS_GRACE seconds (default 5), KILL.

# descendants PID: every live process below PID, parents before children.
descendants() {
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# started PID: the process's start time (a pid reused meanwhile differs).
started() { awk '{print $22}' "/proc/$1/stat" 2>/dev/null || true; }

# alive PID START: PID is still that process and has not ended.
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  read -r -a stat <<<"$stat"
  [[ ${stat[0]} != Z && ${stat[19]} == "$2" ]]
}

# stop_descendants: TERM then KILL for what is still running below this shell.
stop_descendants() {
  local pids=() starts=() pid i any _
  # The list is taken whole before any TERM, so that a child's own children
  # are known before it ends and they are handed to init.
  for pid in $(descendants $$); do
    pids+=("$pid")
    starts+=("$(started "$pid")")
  done
  ((${#pids[@]})) || return 0
  for i in "${!pids[@]}"; do
    alive "${pids[i]}" "${starts[i]}" && kill -TERM "${pids[i]}" 2>/dev/null || true
  done
  for _ in $(seq $((${PROCS_GRACE:-5} * 10))); do
    any=0
    for i in "${!pids[@]}"; do
      if alive "${pids[i]}" "${starts[i]}"; then
        any=1
        break
      fi
    done
    ((any)) || break
    sleep 0.1
  done
  for i in "${!pids[@]}"; do
    if alive "${pids[i]}" "${starts[i]}"; then
      echo "stopping ${pids[i]} ($(tr '\0' ' ' <"/proc/${pids[i]}/cmdline" 2>/dev/null | cut -c1-80)): no end after TERM, killed" >&2
      kill -KILL "${pids[i]}" 2>/dev/null || true
    fi
  done
  wait 2>/dev/null || true
}

# procs_trap CLEANUP: runs CLEANUP and stop_descendants on exit, also when
# the script is interrupted or terminated.
procs_trap() {
  procs_cleanup=$1
  trap 'procs_exit' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}
procs_exit() {
  local status=$?
  trap - EXIT INT TERM HUP
  [[ -z ${procs_cleanup:-} ]] || "$procs_cleanup" || true
  stop_descendants
  exit "$status"
}
