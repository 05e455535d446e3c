# shellcheck shell=bash
# What the scripts of the Windows tests share; each sources it after `set -euo pipefail`:
#   source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
# It makes `work`, a folder that is removed when the script ends, and gives a Wine prefix of the
# script's own in it (own_wine_prefix), Windows paths, counted failures and waits for what the
# programs write and for their end.

work=$(mktemp -d)
own_prefix=
wine_prefix_cleanup() {
  # Only a prefix of the script's own: a shared one's server belongs to the other tests too.
  if [ -n "$own_prefix" ]; then
    WINEPREFIX=$own_prefix wineserver -k 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap wine_prefix_cleanup EXIT

# Runs the script's programs in a Wine prefix of its own, made at the first start, so that its
# desktop, tray and single-instance objects belong to it alone.
own_wine_prefix() {
  own_prefix=$work/prefix
  export QUORVEL_WINEPREFIX=$own_prefix
}

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Wine shows the Unix root as drive Z:.
windows_path() { local path=${1//\//\\}; echo "Z:$path"; }

# Runs the command every tenth of a second until it succeeds; fails after two minutes, a limit only
# for a program that hangs or died.
wait_until() {
  for _ in $(seq 1 1200); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Waits for a line starting with $2 in the file $1.
wait_for_line() { wait_until grep -q "^$2" "$1" 2>/dev/null; }

has_ended() { ! kill -0 "$1" 2>/dev/null; }

# Sets `code` to the exit code of the background process $1 once it has ended, or to "running" when
# it did not end within the limit; then the command in the other arguments is run to close it.
# shellcheck disable=SC2034  # the caller reads `code`
wait_for_end() {
  local pid=$1
  shift
  code=0
  if ! wait_until has_ended "$pid"; then
    "$@" >/dev/null 2>&1 || true
    wait "$pid" || true
    code=running
    return
  fi
  wait "$pid" || code=$?
}
