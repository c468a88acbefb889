# Sourced by the scripts that try a build as a user meets it: counted
# pass/fail lines and whole-line checks of what a program printed.

passed=0 failed=0
pass() {
  echo "  ok: $1"
  passed=$((passed + 1))
}
fail() {
  echo "  FAILED: $1" >&2
  failed=$((failed + 1))
}

# check NAME COMMAND...: passes when the command succeeds.
check() {
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}

# show_tail FILE: the end of what a program printed, under a failure.
show_tail() { sed 's/^/    | /' "$1" | tail -n 15 >&2; }

# has_lines FILE LINE...: FILE holds every LINE as a whole line (CR
# ignored); otherwise says which is missing and shows the file's end.
has_lines() {
  local file=$1 line
  shift
  for line in "$@"; do
    if ! tr -d '\r' <"$file" | grep -qxF -- "$line"; then
      echo "    missing line: $line" >&2
      show_tail "$file"
      return 1
    fi
  done
}

# checks_end LABEL: the closing count; fails when anything failed.
checks_end() {
  echo "$1: $passed passed, $failed failed"
  ((failed == 0))
}
