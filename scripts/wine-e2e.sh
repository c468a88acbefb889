#!/usr/bin/env bash
# Runs orvello.exe end to end under Wine against the Linux receiver simulator,
# whose pseudo-terminal is mapped as a COM port of a private prefix: a full
# configuration run, a missing acknowledgement, the menu in Chinese on a pipe
# and on a console, a command file with a Chinese name, a missing port, and
# Ctrl+C during the dump mode and during a run; then orvtool's check, fix and
# scan on fixtures, its send (with Ctrl+C, and to two ports at once) and
# monitor on the simulator, and its relay from a COM port to its caster, read
# by a Linux client.
# Ctrl+C is typed on a pseudo-terminal, which Wine's console turns into the
# console control event.
# Usage: scripts/wine-e2e.sh [build folder]    (default build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
exe=$build/orvello.exe
if ! command -v wine >/dev/null; then
  echo "wine-e2e: skipped: wine is not installed (Debian: apt-get install wine)"
  exit 0
fi
source scripts/wine-lib.sh
source scripts/checks-lib.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/orvello-wine-e2e.XXXXXX")
ctl_fd=""
cleanup() {
  [[ -n $ctl_fd ]] && exec {ctl_fd}>&- || true
  rxsim_stop
  wine_prefix_down
  [[ -n "${KEEP:-}" ]] && echo "kept $work" || rm -rf "$work"
}
source scripts/procs-lib.sh
procs_trap cleanup
wine_prefix_up
export LANG=C.UTF-8
unset APP_LANG

# expect NAME FILE STATUS WANT_STATUS LINE...: the run ended with WANT_STATUS
# and FILE holds every LINE as a whole line.
expect() {
  local name=$1 file=$2 status=$3 want=$4 ok=1
  shift 4
  has_lines "$file" "$@" || ok=0
  if [[ $status -ne $want ]]; then
    echo "    $name: exit status $status, want $want" >&2
    [[ $ok == 1 ]] && show_tail "$file"
    ok=0
  fi
  if [[ $ok == 1 ]]; then pass "$name"; else fail "$name"; fi
}

# refuse NAME FILE LINE...: none of the lines is in FILE.
refuse() {
  local name=$1 file=$2
  shift 2
  for line in "$@"; do
    if tr -d '\r' <"$file" | grep -qxF -- "$line"; then
      fail "$name: unexpected line: $line"
      return
    fi
  done
  pass "$name"
}

# wait_for FILE TEXT SECONDS: true once FILE contains TEXT (a screen's
# cursor controls ignored).
wait_for() {
  local deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$1" 2>/dev/null | grep -qF -- "$2" && return 0
    sleep 0.2
  done
  return 1
}

# on_terminal NAME COMMAND: starts COMMAND (a shell command line) on a
# pseudo-terminal in the background; keys are typed with `type_keys`, and
# `terminal_status` waits for its end. Its screen goes to $work/NAME.screen.
on_terminal() {
  local fifo=$work/$1.keys
  mkfifo "$fifo"
  script -qec "$2" /dev/null <"$fifo" >"$work/$1.screen" 2>&1 &
  term_pid=$!
  exec {ctl_fd}>"$fifo"
}
type_keys() { printf '%b' "$1" >&"$ctl_fd"; }
terminal_status() {
  local deadline=$((SECONDS + $1)) status=0
  while kill -0 "$term_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
  local hung=0
  if kill -0 "$term_pid" 2>/dev/null; then
    echo "    still running after $1 s" >&2
    hung=1
    kill -TERM "$term_pid" 2>/dev/null || true
  fi
  wait "$term_pid" || status=$?
  exec {ctl_fd}>&-
  ctl_fd=""
  # 124, as timeout(1) says it, when it had to be ended.
  if [[ $hung == 1 ]]; then return 124; fi
  return "$status"
}

# interrupt NAME COMMAND FILE TEXT [PAUSE]: runs COMMAND on a terminal and
# types Ctrl+C once FILE shows TEXT (and PAUSE seconds more); returns the
# command's exit status, 124 when it did not end within 30 s.
interrupt() {
  local name=$1 cmd=$2 file=$3 text=$4 pause=${5:-0}
  on_terminal "$name" "$cmd"
  if wait_for "$file" "$text" 60; then
    sleep "$pause"
    type_keys '\003'
  fi
  terminal_status 30
}

# run_wine ARGS...: orvello.exe under Wine, ended after 120 s; a run that
# had to be ended, or that a signal ended (Wine kills a process that does not
# end soon after it asked to), says so in its output.
run_wine() {
  local status=0
  timeout 120 wine "$exe" "$@" || status=$?
  if ((status == 124)); then
    echo "wine-e2e: orvello.exe $* did not end within 120 s (ended by timeout)"
  elif ((status > 128)); then
    echo "wine-e2e: orvello.exe $* was ended by signal $((status - 128)) (status $status)"
  fi
  return "$status"
}

echo "--- wine end-to-end: $exe"

# A full configuration run; the file named with Windows separators.
rxsim_start COM5 "$work/sim1.log"
status=0
run_wine -d COM5 -c 'conf\config_base.cmd' </dev/null >"$work/run.out" 2>&1 || status=$?
expect "configuration run" "$work/run.out" "$status" 0 \
  "starting orvello: device=COM5 baud=230400 command_file=conf\\config_base.cmd interval=100ms" \
  "loading command file conf\\config_base.cmd" \
  "received 0x0501 ALS packet" \
  "ALS ACK matched: sent 9 commands, received 9 ACKs" \
  "command/ack cycle completed, configured successfully." \
  "exiting app."

# The same file under a Chinese name, given as an absolute path.
cp conf/config_base.cmd "$work/基准站.cmd"
winname=$(winepath -w "$work/基准站.cmd")
status=0
run_wine -d COM5 -c "$winname" -i 0 </dev/null >"$work/cn.out" 2>&1 || status=$?
expect "command file with a Chinese name" "$work/cn.out" "$status" 0 \
  "loading command file $winname" \
  "command/ack cycle completed, configured successfully."

# The menu in Chinese on a pipe: the UTF-8 text passes unchanged.
status=0
printf '1\n' | APP_LANG=cn timeout 120 wine "$exe" -d COM5 >"$work/menu.out" 2>&1 || status=$?
expect "Chinese menu on a pipe" "$work/menu.out" "$status" 0 \
  "请选择工作模式" "1. 基准站模式" "2. 流动站模式" "3. 自定义命令文件" \
  "command/ack cycle completed, configured successfully."

# The menu on a console: written as UTF-16, read back with ReadConsoleW.
on_terminal menu-console "APP_LANG=cn wine '$exe' -d COM5 -i 0"
if wait_for "$work/menu-console.screen" "(1-3)" 60; then
  # The prompt shows just before Wine puts the terminal into raw mode; keys
  # typed in between reach it as cooked input, Enter turned into a line feed
  # that it takes for Ctrl+J, and the menu waits for ever.
  sleep 1
  type_keys '2\r'
fi
status=0
terminal_status 60 || status=$?
# Wine draws the screen with cursor controls; only the text is compared.
sed 's/\x1b\[K\x1b\[1C/ /g; s/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/menu-console.screen" | tr -d '\r' >"$work/menu-console.txt"
expect "Chinese menu on a console" "$work/menu-console.txt" "$status" 0 \
  "请选择工作模式" "2. 流动站模式" \
  "command/ack cycle completed, configured successfully."

# Before the run starts an interrupt keeps its default: the process ends.
status=0
interrupt menu-stop "wine '$exe' -d COM5 >'$work/menu-stop.out' 2>&1" \
  "$work/menu-stop.out" "(1-3)" || status=$?
# Windows ends it with STATUS_CONTROL_C_EXIT, Wine with 0: only "it went no
# further" is compared.
if [[ $status -ne 124 ]] && ! grep -qE "starting orvello|command file selection failed" "$work/menu-stop.out"; then
  pass "Ctrl+C at the menu ends the process"
else
  fail "Ctrl+C at the menu ends the process (status $status)"
fi
rxsim_stop

# One command never answered: the 3 s wait ends the run.
rxsim_start COM5 "$work/sim2.log" -silent 2
status=0
run_wine -d COM5 -c conf/config_base.cmd -i 0 </dev/null >"$work/timeout.out" 2>&1 || status=$?
expect "missing acknowledgement" "$work/timeout.out" "$status" 1 \
  "ALS ACK timeout after 3s: sent 9 commands, received 8 ACKs"
rxsim_stop

# No device behind the name.
status=0
run_wine -d COM9 -c conf/config_base.cmd </dev/null >"$work/missing.out" 2>&1 || status=$?
expect "missing port" "$work/missing.out" "$status" 1 \
  "failed to open serial port: open serial port: Serial port not found"

# The dump mode prints what arrives until Ctrl+C, then ends with status 0.
rxsim_start COM5 "$work/sim3.log" -rtcm 1005 -rate 100ms
status=0
interrupt dump "wine '$exe' -test -d COM5 </dev/null >'$work/dump.out' 2>&1" \
  "$work/dump.out" "serial dump (25 bytes): d3 00 13 3e d0" || status=$?
expect "dump mode until Ctrl+C" "$work/dump.out" "$status" 0 \
  "running in --test mode; dumping serial data from COM5 @ 230400 baud" \
  "test mode exiting: context canceled"
rxsim_stop

# Without a read time-out the pending read is cancelled by Ctrl+C at once.
rxsim_start COM5 "$work/sim4.log"
status=0
interrupt dump-wait "wine '$exe' -test -d COM5 -read-timeout 0 </dev/null >'$work/dump-wait.out' 2>&1" \
  "$work/dump-wait.out" "running in --test mode" 1 || status=$?
expect "waiting dump read ended by Ctrl+C" "$work/dump-wait.out" "$status" 0 \
  "test mode exiting: context canceled"

# Ctrl+C in the pause between commands ends the run quietly with status 0.
status=0
interrupt run-stop "wine '$exe' -d COM5 -c conf/config_base.cmd -i 3000 </dev/null >'$work/run-stop.out' 2>&1" \
  "$work/run-stop.out" "received 0x0501 ALS packet" || status=$?
expect "run stopped by Ctrl+C" "$work/run-stop.out" "$status" 0 "received 0x0501 ALS packet"
refuse "run stopped by Ctrl+C prints no closing lines" "$work/run-stop.out" \
  "command/ack cycle completed, configured successfully." "exiting app."
rxsim_stop

# orvtool: check (and a fix, which replaces the file through the system)
# and scan on fixtures.
tool=$build/orvtool.exe
status=0
timeout 120 wine "$tool" check conf/config_base.cmd testdata/check/faults.cmd >"$work/check.out" 2>&1 || status=$?
expect "orvtool check reports each fault" "$work/check.out" "$status" 1 \
  "testdata/check/faults.cmd:2:31: checksum is F4 FE, expected F4 FD" \
  "2 files, 15 commands, 8 errors"
printf 'F1 D9 06 01 04 00 F8 ED 03 01 f4 fe\r\n' >"$work/fix.cmd"
status=0
tool_abs=$(cd "$(dirname "$tool")" && pwd)/orvtool.exe
(cd "$work" && timeout 120 wine "$tool_abs" check -fix fix.cmd) >"$work/fix.out" 2>&1 || status=$?
expect "orvtool check -fix rewrites the checksum" "$work/fix.out" "$status" 0 \
  "fix.cmd:1: checksum F4 FE -> F4 FD" "1 file, 1 command, 0 errors"
if [[ $(od -An -c "$work/fix.cmd" | tr -d ' \n') != 'F1D906010400F8ED0301f4fd\r\n' ]]; then
  fail "orvtool check -fix kept the line's case and CRLF: $(od -An -c "$work/fix.cmd")"
fi
# A file saved as UTF-16 with a mark, as PowerShell's ">" writes it: told
# once, converted by -fix, then clean and in plain UTF-8.
printf '# base\r\nF1 D9 06 01 04 00 F8 ED 03 01 F4 FD\r\n' | iconv -f UTF-8 -t UTF-16LE |
  { printf '\xff\xfe'; cat; } >"$work/ps.cmd"
status=0
(cd "$work" && timeout 120 wine "$tool_abs" check -fix ps.cmd) >"$work/ps-fix.out" 2>&1 || status=$?
expect "orvtool check -fix converts a UTF-16 file" "$work/ps-fix.out" "$status" 0 \
  "ps.cmd: encoding UTF-16 LE with a byte-order mark -> UTF-8 without a mark" "1 file, 1 command, 0 errors"
if [[ $(od -An -c "$work/ps.cmd" | tr -d ' \n') != '#base\r\nF1D906010400F8ED0301F4FD\r\n' ]]; then
  fail "orvtool check -fix wrote plain UTF-8 with the CRLF kept: $(od -An -c "$work/ps.cmd")"
fi
status=0
timeout 120 wine "$tool" scan testdata/rtcm/gnssconv_trimble.rtcm >"$work/scan.out" 2>&1 || status=$?
expect "orvtool scan reads a capture" "$work/scan.out" "$status" 0 \
  "  ALS packets 0, RTCM 3 frames 688, NMEA sentences 0" \
  "  1006 station 349: ECEF X 830573.1625 m, Y -4803148.5253 m, Z 4100083.9344 m"

# orvtool on the live port: a traced run with one refusal, the monitor in a
# file, and Ctrl+C in the pause between commands.
rxsim_start COM5 "$work/sim5.log" -nak 3
status=0
timeout 120 wine "$tool" send -d COM5 -keep-going conf/config_base.cmd >"$work/send.out" 2>&1 || status=$?
expect "orvtool send names the refused line" "$work/send.out" "$status" 1 \
  "9 commands: 8 ACK, 1 NAK (line 8), 0 unanswered"
rxsim_stop

rxsim_start COM5 "$work/sim6.log" -station
status=0
timeout 120 wine "$tool" monitor -d COM5 -for 3s >"$work/monitor.out" 2>&1 || status=$?
expect "orvtool monitor reads the station" "$work/monitor.out" "$status" 0 \
  "RTCM    type     count   rate/s    last"

status=0
interrupt send-stop "wine '$tool' send -d COM5 -i 3000 conf/config_base.cmd </dev/null >'$work/send-stop.out' 2>&1" \
  "$work/send-stop.out" "bytes  ACK" || status=$?
expect "orvtool send stopped by Ctrl+C" "$work/send-stop.out" "$status" 1 \
  "interrupted" "9 commands: 1 ACK, 0 NAK, 0 unanswered, 8 not sent"
rxsim_stop

# A COM port that vanishes and returns (an unplugged adapter, a restarting
# receiver): the monitor waits for it and goes on counting.
rxsim_start COM5 "$work/sim7.log" -station -unplug-after 2s -replug-after 2s
status=0
timeout 120 wine "$tool" monitor -d COM5 -for 8s >"$work/monitor-replug.out" 2>&1 || status=$?
expect "orvtool monitor outlives a COM port that vanishes" "$work/monitor-replug.out" "$status" 0
# How long it was away depends on when the next reopen fell.
if ! tr -d '\r' <"$work/monitor-replug.out" | grep -q '^link    reconnects 1  offline [0-9.]* s$'; then
  fail "orvtool monitor counts the reconnect"
  show_tail "$work/monitor-replug.out"
fi
rxsim_stop

# A batch: one simulator playing two receivers, mapped as COM5 and COM6,
# both configured by one send.
rxsim_start COM5 "$work/sim8.log" -count 2
for _ in $(seq 100); do
  [[ $(grep -c '^device: ' "$work/sim8.log") -ge 2 ]] && break
  sleep 0.1
done
for k in 1 2; do ln -sfn "$(readlink -f "$work/sim8.log.dev-$k")" "$WINEPREFIX/dosdevices/com$((k + 4))"; done
status=0
timeout 120 wine "$tool" send -d COM5 -d COM6 conf/config_base.cmd >"$work/send-batch.out" 2>&1 || status=$?
expect "orvtool send configures two COM ports at once" "$work/send-batch.out" "$status" 0 \
  "2 devices: 2 configured, 0 failed"
rxsim_stop
for k in 1 2; do
  if grep -q "^rx$k: summary: 9 commands (9 ACK, 0 NAK, 0 silent)" "$work/sim8.log"; then
    pass "receiver $k of the batch got the whole file"
  else
    fail "receiver $k of the batch got the whole file"
    show_tail "$work/sim8.log"
  fi
done

# relay from a COM port to the built-in caster, with curl on the Linux side
# as the rover (revision 2, chunks decoded): the bytes the receiver sent, in
# order. The replay waits a few seconds after the port opens, so that the
# rover is there from its first byte; one that came late still gets an
# unbroken tail of it, from a frame on.
if command -v curl >/dev/null; then
  capture=testdata/rtcm/gnssconv_trimble.rtcm
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  rxsim_start COM5 "$work/sim9.log" -replay "$capture" -replay-rate 40000 -stream-delay 4s
  timeout 120 wine "$tool" relay -from COM5 -to "ntripc://127.0.0.1:$port/BASE" -for 10s \
    >"$work/relay.out" 2>&1 &
  relay_pid=$!
  rover_pid=""
  if wait_for "$work/relay.out" "ntripc://127.0.0.1:$port/BASE: listening" 60; then
    curl -s -N --max-time 60 -H 'Ntrip-Version: Ntrip/2.0' -o "$work/rover.rtcm3" \
      "http://127.0.0.1:$port/BASE" 2>"$work/rover.err" &
    rover_pid=$!
  fi
  status=0
  wait "$relay_pid" || status=$?
  [[ -n $rover_pid ]] && { wait "$rover_pid" || true; }
  rxsim_stop
  expect "orvtool relay serves a COM port through its caster" "$work/relay.out" "$status" 0
  got=$(stat -c %s "$work/rover.rtcm3" 2>/dev/null || echo 0)
  want=$(stat -c %s "$capture")
  if ((got > 0)) && cmp -s <(tail -c "$got" "$capture") "$work/rover.rtcm3"; then
    if ((got == want)); then
      pass "the rover read the COM port's bytes through the caster ($got bytes, all)"
    else
      pass "the rover read the COM port's bytes through the caster ($got of $want bytes: it came late)"
    fi
  else
    fail "the rover read the COM port's bytes through the caster ($got of $want bytes, not the capture's tail)"
    show_tail "$work/relay.out"
    show_tail "$work/sim9.log"
  fi
else
  echo "  skipped: orvtool relay to a Linux rover (curl is not installed)"
fi

checks_end wine-e2e
