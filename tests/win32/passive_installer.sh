#!/usr/bin/env bash
# Installing a downloaded update starts the package, a stand-in installer, in the passive mode from
# a new folder of its own with an unpredictable name in the user's temporary folder, held from its
# write to its start so that no other opener can write, delete or move it meanwhile; and the
# installing program ends with 0.
#   passive_installer.sh <wine-run> <installer-update-probe.exe> <stand-in-installer.exe>
set -euo pipefail
wine_run=$1
probe=$2
installer=$3

# shellcheck source=tests/win32/wine_prefix.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"

# Two installs, each recorded by the installer it started.
folders=()
for run in 1 2; do
  record=$work/installer-$run.txt
  code=0
  output=$(QUORVEL_INSTALLER_RECORD=$(windows_path "$record") "$wine_run" "$probe" "$installer" | tr -d '\r') || code=$?
  if [ "$code" -ne 0 ]; then
    fail "install $run: the installing program ended with $code: $output"
    continue
  fi
  for attempt in write delete move-folder; do
    grep -qx "$attempt refused" <<<"$output" || fail "install $run: the held installer let another opener $attempt: $output"
  done
  # The installer runs on after the program ended.
  if ! wait_until test -e "$record"; then
    fail "install $run: the installer did not start"
    continue
  fi
  mapfile -t lines <"$record"
  if [ "${#lines[@]}" -ne 2 ] || [ "${lines[1]}" != "/passive" ] ||
    ! [[ ${lines[0]} =~ \\Temp\\(quorvel-update-[a-z0-9]{16})\\quorvel-uploader-0\.17\.0-setup\.exe$ ]]; then
    fail "install $run: the installer was started as: ${lines[*]}"
    continue
  fi
  folders+=("${BASH_REMATCH[1]}")
  echo "install $run: the installer started as ${lines[0]} ${lines[1]}; the program ended with 0"
done
[ "${#folders[@]}" -ne 2 ] || [ "${folders[0]}" != "${folders[1]}" ] || fail "both installs used the folder ${folders[0]}"

[ "$failures" -eq 0 ] || exit 1
echo "each installer started held, from a new folder of its own"
