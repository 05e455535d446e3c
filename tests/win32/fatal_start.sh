#!/usr/bin/env bash
# A start that cannot build its windows ends with 101 and says why on the standard error stream.
# Without an X server Wine cannot make a window: run in a Wine prefix of its own with no display,
# the program fails while it builds (its single-instance window) or at the ready event (the window
# "main").
#   fatal_start.sh <wine-run> <program.exe>
set -euo pipefail
wine_run=$1
program=$2

# shellcheck source=tests/win32/wine_prefix.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
own_wine_prefix

code=0
env -u DISPLAY -u WAYLAND_DISPLAY "$wine_run" "$program" 2>"$work/stderr" || code=$?
message=$(grep -E '^(Quorvel uploader failed: |Failed to setup app: )' "$work/stderr" || true)
if [ "$code" -ne 101 ] || [ -z "$message" ]; then
  echo "FAIL: the start without a display ended with $code and wrote:" >&2
  cat "$work/stderr" >&2
  exit 1
fi
echo "ended with 101: $message"
