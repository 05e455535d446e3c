#!/usr/bin/env bash
# The program's shell and its commands (shell_commands_test.cpp) under an X server (xvfb-run), in a
# Wine prefix of its own, so that the folder dialog and the window belong to this display.
#   shell_commands.sh <wine-run> <shell-commands-test.exe>
set -euo pipefail
wine_run=$1
program=$2

# shellcheck source=tests/win32/wine_prefix.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
own_wine_prefix

"$wine_run" "$program"
