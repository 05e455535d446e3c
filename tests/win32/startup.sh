#!/usr/bin/env bash
# At its start the program removes what writes killed in an earlier run left beside its files in the
# app data folder, and puts back the collector addon that an install killed in its swap left only
# as its backup, in the game folder chosen in an earlier run. Runs under an X server (xvfb-run) in a
# Wine prefix of its own, whose per-user app data folder is the program's.
#   startup.sh <wine-run> <program.exe> <window-driver.exe>
set -euo pipefail
wine_run=$1
program=$2
driver=$3

# shellcheck source=tests/win32/wine_prefix.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
own_wine_prefix
close_window() { "$wine_run" "$driver" close; }

# The prefix's per-user local app data folder, as Linux sees it.
local_data=$("$wine_run" cmd.exe /c echo %LOCALAPPDATA% | tr -d '\r')
[[ $local_data == C:\\* ]] || { echo "FAIL: no local app data folder: $local_data" >&2; exit 1; }
local_data=${local_data#C:}
data="$own_prefix/drive_c${local_data//\\//}/net.quorvel.uploader"

# An earlier run: a sign-in killed while it wrote the new key, and an addon install killed between
# moving the installed addon aside and putting the new one in its place.
root=$work/game/_forever_
addons=$root/Interface/AddOns
mkdir -p "$data" "$addons/QuorvelCollector.quorvel-old" "$root/WTF"
printf '%s' "$(windows_path "$root")" >"$data/game-folder.txt"
printf 'old key' >"$data/upload-key"
printf 'half a key' >"$data/.upload-key.A1b2C3"
printf '## Version: 1.2.0\n' >"$addons/QuorvelCollector.quorvel-old/QuorvelCollector.toc"

"$wine_run" "$program" &
program_pid=$!
state=$("$wine_run" "$driver" wait 1 0) || fail "the window did not open: $state"
# The setup step, which puts the addon back, ends before the loop takes the first message.
wait_until test ! -e "$data/.upload-key.A1b2C3" || fail "the half-written key is still there"
wait_until test -e "$addons/QuorvelCollector/QuorvelCollector.toc" || fail "the addon's backup was not put back"
[ ! -e "$addons/QuorvelCollector.quorvel-old" ] || fail "the addon's backup is still there"
[ "$(cat "$data/upload-key")" == "old key" ] || fail "the key was changed"
"$wine_run" "$driver" close || fail "the window could not be closed"
wait_for_end "$program_pid" close_window
[ "$code" == 0 ] || fail "closing the window ended the program with $code"

[ "$failures" -eq 0 ] || exit 1
echo "the program's start removed the half-written key and put the addon's backup back"
