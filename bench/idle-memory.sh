#!/usr/bin/env bash
# The program's memory at rest: starts it on a private X display (Xvfb, in a D-Bus session) with a
# fresh home, waits until its window shows, lets it settle for 10 s, then sums the proportional set
# size (PSS) and the private memory of the program and every process it started (the WebKit web and
# network processes) from /proc/<pid>/smaps_rollup. Repeats the start N times and gives every run
# and the smallest sum: on a busy machine the best of N is the figure to compare.
#
#   bench/idle-memory.sh [-n RUNS] [-s SETTLE_SECONDS] [-t WINDOW_TITLE] [PROGRAM [ARGS...]]
#
# PROGRAM defaults to build/quorvel-uploader; WINDOW_TITLE to "Quorvel Uploader". PSS shares each
# library page among the processes that map it, so other programs of the same libraries running on
# the machine lower it a little; the private sum does not depend on them.
set -euo pipefail

runs=3
settle=10
title="Quorvel Uploader"
while getopts "n:s:t:" option; do
  case $option in
    n) runs=$OPTARG ;;
    s) settle=$OPTARG ;;
    t) title=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then set -- "$here/../build/quorvel-uploader"; fi

# ---- inside the private display: one measured start -----------------------------------------
if [ "${QUORVEL_IDLE_MEMORY_RUN:-}" = 1 ]; then
  home=$(mktemp -d)
  finish() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"
  }
  trap finish EXIT
  mkdir -p "$home/rt" && chmod 700 "$home/rt"
  HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
    XDG_RUNTIME_DIR=$home/rt "$@" >"$home/out.txt" 2>&1 &
  pid=$!

  shown=
  for _ in $(seq 1 600); do
    if xwininfo -root -tree 2>/dev/null | grep -qF "\"$title\""; then shown=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$shown" ]; then
    echo "the window \"$title\" did not show; the program wrote:"
    cat "$home/out.txt"
    exit 1
  fi
  sleep "$settle"

  # The program and everything below it in the process tree.
  descendants() {
    local parent=$1 child
    echo "$parent"
    for child in $(ps -o pid= --ppid "$parent"); do descendants "$child"; done
  }
  total_pss=0
  total_private=0
  for p in $(descendants "$pid"); do
    [ -r "/proc/$p/smaps_rollup" ] || continue
    read -r pss private < <(awk '/^Pss:/ {pss = $2} /^Private_(Clean|Dirty):/ {private += $2}
                                 END {print pss + 0, private + 0}' "/proc/$p/smaps_rollup")
    printf '  %-24s pid %-7s PSS %7.1f MB  private %7.1f MB\n' "$(cat "/proc/$p/comm")" "$p" \
      "$(echo "$pss / 1024" | bc -l)" "$(echo "$private / 1024" | bc -l)"
    total_pss=$((total_pss + pss))
    total_private=$((total_private + private))
  done
  printf 'total PSS %.1f MB private %.1f MB\n' "$(echo "$total_pss / 1024" | bc -l)" \
    "$(echo "$total_private / 1024" | bc -l)"
  exit 0
fi

# ---- outside: N starts, each on a display of its own ----------------------------------------
program=$(readlink -f "$1")
shift
echo "load: $(uptime)"
best=
for run in $(seq 1 "$runs"); do
  echo "run $run:"
  # The session bus and the display talk on standard error; the measurement is on standard output.
  if ! output=$(QUORVEL_IDLE_MEMORY_RUN=1 dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    "$0" -s "$settle" -t "$title" "$program" "$@" 2>/dev/null); then
    echo "$output"
    exit 1
  fi
  echo "$output"
  pss=$(echo "$output" | awk '/^total PSS/ {print $3}')
  if [ -z "$best" ] || [ "$(echo "$pss < $best" | bc -l)" = 1 ]; then best=$pss; fi
done
echo "best of $runs: PSS $best MB"
