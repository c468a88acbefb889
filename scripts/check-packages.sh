#!/usr/bin/env bash
# Checks the release packages as a user meets them: the Windows zip unpacked
# into an empty folder and run under Wine from there (the Chinese menu from the
# unpacked conf\, orvtool pack and ports), the .deb unpacked into a throw-away
# root and run from it, the tar.gz's layout; prints every package's and
# program's size and fails when an exe exceeds 3 MB or imports a DLL that is
# not part of Windows.
# Usage: scripts/check-packages.sh [package folder]    (default out/, as
# scripts/package.sh leaves it)
set -euo pipefail
cd "$(dirname "$0")/.."
pkgdir=$(realpath "${1:-out}")
scripts/deps.sh package cross wine
source scripts/wine-lib.sh
source scripts/checks-lib.sh
source scripts/win-imports-lib.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/orvello-pkgcheck.XXXXXX")
cleanup() {
  wine_prefix_down
  [[ -n "${KEEP:-}" ]] && echo "kept $work" || rm -rf "$work"
}
source scripts/procs-lib.sh
procs_trap cleanup

one() {
  local matches=("$pkgdir"/$1)
  if [[ ${#matches[@]} -ne 1 || ! -f "${matches[0]}" ]]; then
    echo "check-packages: want exactly one $1 in $pkgdir" >&2
    exit 1
  fi
  echo "${matches[0]}"
}
zip=$(one 'orvello-*-win64.zip')
tgz=$(one 'orvello-*-linux-*.tar.gz')
deb=$(one 'orvello_*_*.deb')

echo "packages:"
for f in "$zip" "$tgz" "$deb"; do
  printf '  %-40s %9d bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"
done

budget=$((3 * 1024 * 1024))
# exe_ok EXE: within the size budget, importing only Windows' own DLLs.
exe_ok() {
  local exe=$1 size dll imports ok=0
  size=$(stat -c %s "$exe")
  imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  printf '  %-40s %9d bytes (budget %d); imports: %s\n' "$(basename "$exe")" "$size" "$budget" "$(echo $imports)"
  ((size <= budget)) || { echo "    larger than its budget" >&2; ok=1; }
  for dll in $imports; do
    if ! why=$(win_dll_fault "$dll"); then
      echo "    $why" >&2
      ok=1
    fi
  done
  return $ok
}

echo
echo "Windows zip:"
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
top=$(ls "$work/zip")
check "one folder at the top ($top)" test "$(ls "$work/zip" | wc -l)" -eq 1 -a -d "$work/zip/$top"
win=$work/zip/$top
for f in orvello.exe orvtool.exe conf/app_en.ini conf/app_cn.ini conf/config_base.cmd conf/config_rover.cmd \
  README.txt LICENSE.txt; do
  check "holds $f" test -f "$win/$f"
done
# Every line ends in CR LF: Notepad before Windows 10 shows bare LF as one long line.
crlf_ok() { [[ $(grep -c $'\r$' "$1") == $(wc -l <"$1") ]]; }
check "README.txt has CRLF line ends" crlf_ok "$win/README.txt"
for exe in "$win"/*.exe; do
  check "$(basename "$exe") is small and self-contained" exe_ok "$exe"
done

wine_prefix_up
export LANG=C.UTF-8
unset APP_LANG
cd "$win"
# status_is GOT WANT...: GOT is one of the wanted statuses.
status_is() {
  local got=$1 want
  shift
  for want in "$@"; do [[ $got == "$want" ]] && return 0; done
  echo "    exit status $got, want $*" >&2
  return 1
}

# COM9 is mapped to nothing: the menu comes first, then the port fails.
status=0
printf '1\n' | APP_LANG=cn timeout 120 wine orvello.exe -d COM9 >"$work/menu.out" 2>&1 || status=$?
menu_ok() {
  status_is "$status" 1 && has_lines "$work/menu.out" "请选择工作模式" "1. 基准站模式" "2. 流动站模式" \
    "3. 自定义命令文件" 'loading command file conf\config_base.cmd'
}
check "orvello.exe: the Chinese menu from the unpacked conf\\" menu_ok

status=0
timeout 120 wine orvtool.exe pack 06 01 F8ED0301 >"$work/pack.out" 2>&1 || status=$?
pack_ok() { status_is "$status" 0 && has_lines "$work/pack.out" "F1 D9 06 01 04 00 F8 ED 03 01 F4 FD"; }
check "orvtool.exe pack 06 01 F8ED0301" pack_ok

status=0
timeout 120 wine orvtool.exe ports >"$work/ports.out" 2>&1 || status=$?
# A Wine prefix may or may not have COM ports: found or none are both a run.
ports_ok() { status_is "$status" 0 1 && [[ -s "$work/ports.out" ]]; }
check "orvtool.exe ports runs" ports_ok
sed 's/^/    | /' "$work/ports.out" | head -n 8
cd - >/dev/null

echo
echo "Debian package:"
dpkg-deb -f "$deb" Package Version Architecture Depends | sed 's/^/  /'
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/orvello usr/bin/orvtool usr/bin/orvello-rxsim usr/share/orvello/conf/config_base.cmd \
  usr/share/orvello/conf/app_cn.ini usr/share/doc/orvello/README.md usr/share/doc/orvello/copyright; do
  check "installs /$f" test -f "$work/root/$f"
done
for f in "$work"/root/usr/bin/*; do
  printf '  %-40s %9d bytes\n' "$(basename "$f")" "$(stat -c %s "$f")"
done
help_ok() { "$work/root/usr/bin/orvello" -h >"$work/h.out" 2>&1 && grep -q '^Usage: orvello' "$work/h.out"; }
check "orvello -h runs from the unpacked root" help_ok
version_ok() { "$work/root/usr/bin/orvtool" version | tee "$work/version.out" | grep -qE '^orvtool [0-9]+\.[0-9]+\.[0-9]+'; }
check "orvtool version runs from the unpacked root" version_ok
sed 's/^/    | /' "$work/version.out" 2>/dev/null || true
if command -v lintian >/dev/null; then
  check "lintian finds no errors or warnings" lintian --fail-on error,warning "$deb"
else
  echo "  (lintian not installed: not run)"
fi

echo
echo "Linux tar.gz:"
tgz_top=$(basename "$tgz" .tar.gz)
tgz_ok() {
  local list
  list=$(tar -tzf "$tgz")
  for f in bin/orvello bin/orvtool bin/orvello-rxsim share/orvello/conf/config_base.cmd share/doc/orvello/README.md; do
    grep -qxF "$tgz_top/$f" <<<"$list" || { echo "    missing $tgz_top/$f" >&2; return 1; }
  done
}
check "bin/, conf/ and the README under one folder" tgz_ok

echo
checks_end packages
