#!/usr/bin/env bash
# Installs the Debian packages a build needs, only when something is missing.
# Usage: scripts/deps.sh [base|cross|wine|fuzz|format|package|signals|browser|remote]...
set -euo pipefail

pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev)
for extra in "$@"; do
  case "$extra" in
    base) ;;
    cross) pkgs+=(g++-mingw-w64-x86-64-posix) ;;
    wine) pkgs+=(wine wine64) ;;
    fuzz|clang) pkgs+=(clang libclang-rt-14-dev) ;;
    format) pkgs+=(clang-format) ;;
    # Packages: zip for CPack's ZIP, dpkg-shlibdeps for the .deb's dependencies.
    package) pkgs+=(zip unzip dpkg-dev file nlohmann-json3-dev) ;;
    # An independent RTCM 3 decoder (convbin) and positioning program
    # (rnx2rtkp) for scripts/check-signals.sh and check-sky.sh, and faketime
    # to fix the date they assume.
    signals) pkgs+=(rtklib python3 faketime) ;;
    # The HTML report rendered as a reader's browser would (scripts/check-report.sh).
    browser) pkgs+=(chromium) ;;
    # A serial device server in front of the simulator, for the remote-device
    # end-to-end tests, and curl as an independent NTRIP revision-2 client for
    # the relay's (they skip without them).
    remote) pkgs+=(ser2net curl) ;;
    *) echo "deps.sh: unknown set $extra" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
