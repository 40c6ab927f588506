#!/usr/bin/env bash
# Runs Windows programs in a Wine prefix of the project's own.
#
#   wine.sh PREFIX start              makes the prefix if it is missing, and boots it
#   wine.sh PREFIX run PROGRAM ARG...
#   wine.sh PREFIX stop               ends its server and every program in it
#
# Start first: programs that boot a prefix side by side ruin it, and a boot removes the links
# PREFIX/dosdevices/comN through which a pty becomes a COM port.
set -euo pipefail

WINEPREFIX=$(realpath -m "$1")
# No debug output, no offer to download .NET or a browser, no menu entries, no windows.
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY

# A server that nobody stops ends by itself this long after its last program.
IDLE_SECONDS=120

stop() {
  [[ -d $WINEPREFIX ]] || return 0
  wineserver --kill || true # fails when none runs
  wineserver --wait
}

start() {
  stop
  # One whose making was interrupted is of no use.
  [[ -e $WINEPREFIX/ready ]] || rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  # The server and its services live on, and must not hold our caller's pipes open.
  local log=$WINEPREFIX/boot.log
  if ! { wineserver "-p$IDLE_SECONDS" && wine wineboot; } </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    stop
    return 1
  fi
  touch "$WINEPREFIX/ready"
}

case "$2" in
  start) start ;;
  stop) stop ;;
  run) exec wine "${@:3}" ;;
  *) echo "usage: $0 PREFIX start | stop | run PROGRAM..." >&2 && exit 2 ;;
esac
