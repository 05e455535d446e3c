#!/usr/bin/env bash
# Runs one command on a private desktop: a D-Bus session, Xvfb, the openbox window manager and an
# XEmbed tray host (trayer). The command waits for the window manager and the tray itself.
set -uo pipefail

if [ -z "${QUORVEL_ON_PRIVATE_DESKTOP:-}" ]; then
  export QUORVEL_ON_PRIVATE_DESKTOP=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

openbox >/dev/null 2>&1 &
wm=$!
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 \
  --transparent false --expand false >/dev/null 2>&1 &
tray=$!

"$@"
status=$?

kill "$tray" "$wm" 2>/dev/null
wait "$tray" "$wm" 2>/dev/null
exit $status
