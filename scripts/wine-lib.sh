# Sourced by the Wine scripts: a private Wine prefix in a temporary folder,
# the receiver simulator behind a COM port, and clean-up of only what these
# functions started.

# A fresh prefix, unless the caller already made one (ORVELLO_WINE_PREFIX).
# Sets WINEPREFIX and wine_owned (1 when this shell must remove it).
wine_prefix_up() {
  export WINEDEBUG=-all WINEARCH=win64
  # No installer prompts for the .NET and HTML runtimes.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ -n "${ORVELLO_WINE_PREFIX:-}" ]]; then
    export WINEPREFIX=$ORVELLO_WINE_PREFIX
    wine_owned=0
    return 0
  fi
  wine_tmp=$(mktemp -d "${TMPDIR:-/tmp}/orvello-wine.XXXXXX")
  export WINEPREFIX=$wine_tmp/prefix
  wine_owned=1
  mkdir -p "$WINEPREFIX"
  # A server that stays until wine_prefix_down, started here and not by a
  # program on a pseudo-terminal: a server in that terminal's session would
  # take the terminal's Ctrl+C and hang-up as its own and end every program.
  wineserver -p >"$wine_tmp/wineserver.log" 2>&1
  if ! timeout 300 wineboot -i >"$wine_tmp/wineboot.log" 2>&1; then
    echo "wine: wineboot failed or hung; its log:" >&2
    tail -n 20 "$wine_tmp/wineboot.log" >&2 || true
    return 1
  fi
}

# Ends this prefix's own wineserver (never another's) and removes the prefix.
wine_prefix_down() {
  if [[ "${wine_owned:-0}" == 1 && -n "${wine_tmp:-}" ]]; then
    WINEPREFIX=$WINEPREFIX timeout 60 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$wine_tmp"
    wine_tmp=""
  fi
}

# The Linux receiver simulator, built in the Linux build folder when missing.
rxsim_bin() {
  local bin=${ORVELLO_RXSIM:-build/orvello-rxsim}
  if [[ ! -x "$bin" ]]; then
    echo "wine: building $bin" >&2
    cmake -S . -B build -G Ninja -DORVELLO_WERROR=ON -DORVELLO_BENCH=OFF >/dev/null
    cmake --build build -j2 --target orvello-rxsim >/dev/null
    bin=build/orvello-rxsim
  fi
  echo "$bin"
}

# rxsim_start COMn LOG [simulator options...]: starts the simulator on a
# pseudo-terminal, maps COMn of the prefix onto it and sets rxsim_pid.
rxsim_start() {
  local com=$1 log=$2
  shift 2
  local bin link
  bin=$(rxsim_bin) || return 1
  link="$log.dev"
  "$bin" -link "$link" "$@" >"$log" 2>&1 &
  rxsim_pid=$!
  for _ in $(seq 100); do
    grep -q '^device: ' "$log" 2>/dev/null && break
    sleep 0.1
  done
  if ! grep -q '^device: ' "$log"; then
    echo "wine: the receiver simulator did not start:" >&2
    cat "$log" >&2
    return 1
  fi
  # The link, not the pseudo-terminal it names now: a simulator that
  # replugs makes a new one under the same link, and the old number may go
  # to another program meanwhile.
  ln -sfn "$(realpath -s "$link")" "$WINEPREFIX/dosdevices/${com,,}"
}

# Stops the simulator started last, by its process id.
rxsim_stop() {
  if [[ -n "${rxsim_pid:-}" ]]; then
    kill -TERM "$rxsim_pid" 2>/dev/null || true
    wait "$rxsim_pid" 2>/dev/null || true
    rxsim_pid=""
  fi
}
