#!/usr/bin/env bash
# Checks that the manual pages in docs/ list the options the programs offer:
# each orvtool command's `-h` against its section `## orvtool NAME` in
# docs/orvtool.md, and orvello-rxsim's `-h` against docs/simulator.md.
# Usage: scripts/check-docs.sh BUILD_DIR   (the folder holding orvtool and
# orvello-rxsim). Exit status: 0 the pages agree, 1 a mismatch (each named by
# program, command and option), 2 usage error or a program missing.
#
# Everything is read mechanically, so a new command or option only needs its
# page: the commands come from `orvtool help`; an option is an indented
# `-name` at the start of a line of the `-h` text; on a page, the options are
# the `-name` words in backquotes of the paragraph that starts with
# "Options:" (up to the next blank line). `-h` itself is left out: every
# command answers it the same way.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -d "$1" ]; then
  echo "usage: scripts/check-docs.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
cd "$(dirname "$0")/.."
for prog in orvtool orvello-rxsim; do
  if [ ! -x "$build/$prog" ]; then
    echo "check-docs: $build/$prog not found: build it first" >&2
    exit 2
  fi
done

# The option names in a program's -h text, one per line, sorted.
help_options() {
  sed -nE 's/^[[:space:]]+-([A-Za-z0-9][A-Za-z0-9-]*).*/\1/p' | grep -vx 'h' | sort -u || true
}

# The option names of the "Options:" paragraphs on stdin, one per line, sorted.
doc_options() {
  awk '/^Options:/ { on = 1 } /^[[:space:]]*$/ { on = 0 } on' |
    grep -oE '`-[A-Za-z0-9][A-Za-z0-9-]*[ `]' | sed -E 's/^`-//; s/[ `]$//' | grep -vx 'h' | sort -u || true
}

# The lines of section "## TITLE" of a page, up to the next "## " heading.
section() {
  awk -v want="## $2" '$0 == want { on = 1; next } /^## / { on = 0 } on' "$1"
}

failed=0
# compare WHAT PAGE HELP_OPTIONS DOC_OPTIONS
compare() {
  local what=$1 page=$2 from_help=$3 from_doc=$4 name
  for name in $(comm -23 <(echo "$from_help") <(echo "$from_doc")); do
    echo "check-docs: $what: option -$name is in its -h but not in $page"
    failed=1
  done
  for name in $(comm -13 <(echo "$from_help") <(echo "$from_doc")); do
    echo "check-docs: $what: option -$name is in $page but not in its -h"
    failed=1
  done
}

page=docs/orvtool.md
commands=$("$build/orvtool" help | awk '/^commands:/ { on = 1; next } /^$/ { on = 0 } on { print $1 }')
if [ -z "$commands" ]; then
  echo "check-docs: 'orvtool help' lists no commands" >&2
  exit 2
fi
for cmd in $commands; do
  [ "$cmd" = help ] && continue
  if ! grep -qx "## orvtool $cmd" "$page"; then
    echo "check-docs: orvtool $cmd: no section '## orvtool $cmd' in $page"
    failed=1
    continue
  fi
  compare "orvtool $cmd" "$page" \
    "$("$build/orvtool" "$cmd" -h 2>&1 | help_options)" "$(section "$page" "orvtool $cmd" | doc_options)"
done

page=docs/simulator.md
compare "orvello-rxsim" "$page" "$("$build/orvello-rxsim" -h 2>&1 | help_options)" "$(doc_options <"$page")"

if [ "$failed" -ne 0 ]; then
  echo "check-docs: the pages in docs/ and the programs' -h disagree (see above)"
  exit 1
fi
echo "check-docs: docs/ lists every option of orvtool's commands and orvello-rxsim"
