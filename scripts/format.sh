#!/usr/bin/env bash
# Formats the C++ sources under cmd/ internal/ fuzz/ bench/ tools/ with
# clang-format and the tree's .clang-format (generated *.inc tables are left
# as their generator writes them).
# Usage: scripts/format.sh           format the files in place
#        scripts/format.sh --check   list the files that are not formatted
# Exit status: 0 done (with --check: every file formatted), 1 some file not
# formatted (--check), 2 usage error or no clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case "${1:-}" in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
if ! command -v clang-format >/dev/null; then
  echo "format.sh: clang-format not found (Debian: apt-get install clang-format)" >&2
  exit 2
fi

mapfile -t files < <(find cmd internal fuzz bench tools -type f \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort)

if [ "$check" -eq 0 ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi

unformatted=0
for f in "${files[@]}"; do
  if ! clang-format --style=file "$f" | cmp -s - "$f"; then
    echo "$f"
    unformatted=$((unformatted + 1))
  fi
done
if [ "$unformatted" -ne 0 ]; then
  echo "format.sh: $unformatted files not formatted: run scripts/format.sh" >&2
  exit 1
fi
