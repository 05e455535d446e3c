#!/usr/bin/env bash
# Installing a downloaded update starts the package, a stand-in installer, in the passive mode from
# the user's temporary folder, and the installing program ends with 0.
#   passive_installer.sh <wine-run> <installer-update-probe.exe> <stand-in-installer.exe>
set -euo pipefail
wine_run=$1
probe=$2
installer=$3

# shellcheck source=tests/win32/wine_prefix.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
record=$work/installer.txt

code=0
output=$(QUORVEL_INSTALLER_RECORD=$(windows_path "$record") "$wine_run" "$probe" "$installer") || code=$?
if [ "$code" -ne 0 ]; then
  echo "FAIL: the installing program ended with $code: $output" >&2
  exit 1
fi
# The installer runs on after the program ended.
if ! wait_until test -e "$record"; then
  echo "FAIL: the installer did not start" >&2
  exit 1
fi
mapfile -t lines <"$record"
if [ "${#lines[@]}" -ne 2 ] || [[ ${lines[0]} != *'\Temp\quorvel-uploader-0.17.0-setup.exe' ]] ||
  [ "${lines[1]}" != "/passive" ]; then
  echo "FAIL: the installer was started as:" >&2
  printf '  %s\n' "${lines[@]}" >&2
  exit 1
fi
echo "the installer started as ${lines[0]} ${lines[1]}; the program ended with 0"
