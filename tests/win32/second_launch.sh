#!/usr/bin/env bash
# A later launch of the program hands its working directory and arguments over to the running
# instance, ends with 0 and brings the running instance's window forward; a left click on the tray
# icon and its menu's "open" bring it back too; closing the window and the menu's "quit" end the
# program with 0. Runs under an X server (xvfb-run) in a Wine
# prefix of its own, so that Wine's desktop and tray belong to this display.
#   second_launch.sh <wine-run> <program.exe> <instance-probe.exe> <window-driver.exe>
set -euo pipefail
wine_run=$1
program=$2
probe=$3
driver=$4

# shellcheck source=tests/win32/wine_prefix.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
own_wine_prefix
# A window that does not end is told to close.
close_window() { "$wine_run" "$driver" close; }

# A working folder whose name has a space and a letter outside ASCII, and arguments with a space,
# an accented letter, an empty one and a quote.
launch_dir="$work/launch folder ü"
mkdir -p "$launch_dir"
launch_args=("a b" "é" "" 'say "hi"')

# 1. The hand-over text, as the running instance receives it. The probe is the first instance;
#    the program is the later launch.
record=$work/probe.txt
QUORVEL_PROBE_RECORD=$(windows_path "$record") "$wine_run" "$probe" &
probe_pid=$!
wait_for_line "$record" "ready" || fail "the probe did not start"
grep -qx "menu Open Quorvel Uploader|Quit" "$record" || fail "the tray menu is not \"open\" and \"quit\""
grep -q "^ready icon=1 " "$record" || fail "the window has not the program file's icon"
grep -q "^ready .* hidden=1" "$record" || fail "the minimised window was not hidden"
code=0
(cd "$launch_dir" && "$wine_run" "$program" "${launch_args[@]}") || code=$?
[ "$code" -eq 0 ] || fail "the later launch ended with $code"
wait_for_line "$record" "done" || fail "the probe did not end after the hand-over"
wait_for_end "$probe_pid" close_window
[ "$code" == 0 ] || fail "the first instance ended with $code"
# One copy-data message 1542: the working directory, "|" and each argument, then a zero byte.
text="$(windows_path "$launch_dir")|$(windows_path "$program")|a b|é||say \"hi\""
expected="message id=1542 bytes=$(printf '%s' "$text" | od -An -v -tx1 | tr -d ' \n')00"
received=$(grep '^message ' "$record" || true)
[ "$received" == "$expected" ] || fail "the message was"$'\n'"$received"$'\n'"instead of"$'\n'"$expected"
# What the running instance read of it.
expected=$(printf '%s\n' "cwd $(windows_path "$launch_dir")" "arg $(windows_path "$program")" \
  "arg a b" "arg é" "arg " 'arg say "hi"')
received=$(grep -E '^(cwd|arg) ' "$record" || true)
[ "$received" == "$expected" ] || fail "the hand-over was"$'\n'"$received"$'\n'"instead of"$'\n'"$expected"
grep -q "^after visible=1 iconic=0" "$record" || fail "the probe window did not come forward"

# 2. The program as the running instance.
"$wine_run" "$program" &
program_pid=$!
state=$("$wine_run" "$driver" wait 1 0) || fail "the window did not open: $state"
"$wine_run" "$driver" minimise || fail "the window could not be minimised"
state=$("$wine_run" "$driver" wait 0 1) || fail "the minimised window was not hidden: $state"
code=0
(cd "$launch_dir" && "$wine_run" "$program" "${launch_args[@]}") || code=$?
[ "$code" -eq 0 ] || fail "the later launch ended with $code"
state=$("$wine_run" "$driver" wait 1 0) || fail "a later launch did not bring the window back: $state"
"$wine_run" "$driver" minimise || fail "the window could not be minimised"
state=$("$wine_run" "$driver" wait 0 1) || fail "the minimised window was not hidden: $state"
"$wine_run" "$driver" tray-click || fail "the tray icon could not be clicked"
state=$("$wine_run" "$driver" wait 1 0) || fail "a left click on the tray did not bring the window back: $state"
"$wine_run" "$driver" minimise || fail "the window could not be minimised"
state=$("$wine_run" "$driver" wait 0 1) || fail "the minimised window was not hidden: $state"
"$wine_run" "$driver" tray-menu 1 || fail "the tray menu did not open"
state=$("$wine_run" "$driver" wait 1 0) || fail "the tray menu's \"open\" did not bring the window back: $state"
"$wine_run" "$driver" close || fail "the window could not be closed"
wait_for_end "$program_pid" close_window
[ "$code" == 0 ] || fail "closing the window ended the program with $code"

# 3. The tray menu's "quit" ends the program with 0.
"$wine_run" "$program" &
program_pid=$!
state=$("$wine_run" "$driver" wait 1 0) || fail "the window did not open: $state"
"$wine_run" "$driver" tray-menu 2 || fail "the tray menu did not open"
wait_for_end "$program_pid" close_window
[ "$code" == 0 ] || fail "the tray menu's \"quit\" ended the program with $code"

[ "$failures" -eq 0 ] || exit 1
echo "a later launch handed over and ended with 0; the window came forward, also from the tray;" \
  "closing it and \"quit\" ended with 0"
