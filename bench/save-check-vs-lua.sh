#!/usr/bin/env bash
# The save check as a player meets it, against the game's own interpreter: the largest save (4 MiB,
# 10,000 version-4 rows) is written to a file once, then a fresh `save_check_once` process reads
# it and checks it once (parse, validate, seal, keys), on one thread and on every core, in turns
# with a fresh `lua5.4` that reads the same file and runs load(text, "save", "t", env)():
# ours one thread, Lua, ours every core, Lua, and again, so that each round sees the machine alike.
# Each time is a whole process from its start to its end; the processor time comes from the
# system's accounting of that ended process (wait4) and the peak memory from /usr/bin/time. Prints
# the medians, the ratios and the load average before and after.
#
#   QUORVEL_BENCH_RUNS  rounds (default 11)
#   BUILD_DIR           the build folder (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${QUORVEL_BENCH_RUNS:-11}

if [ ! -x "$build/bench/save_check_once" ] || [ ! -x "$build/bench/bench_save_check" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target save_check_once bench_save_check >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
save="$work/QuorvelCollector.lua"
# The generator's save, as the in-process benchmark checks it; one short run of its parse writes it.
if ! QUORVEL_BENCH_SAVE_OUT="$save" "$build/bench/bench_save_check" --benchmark_filter='^BM_Parse/' \
  --benchmark_repetitions=1 --benchmark_min_time=0.01 >"$work/generate.log" 2>&1; then
  cat "$work/generate.log" >&2
  exit 1
fi
cat "$save" >/dev/null  # every process starts from a warm page cache

python3 - "$runs" "$build/bench/save_check_once" "$save" <<'PY'
import json, os, statistics, subprocess, sys, time

runs, ours, save = int(sys.argv[1]), sys.argv[2], sys.argv[3]
# The path as a double-quoted string, which Lua reads as JSON writes it for a path like this one.
lua_chunk = (f'local f = assert(io.open({json.dumps(save)}, "rb")); local text = f:read("a"); f:close(); '
             'assert(load(text, "save", "t", {}))()')
commands = {
    "ours, one thread": [ours, save, "1"],
    "ours, every core": [ours, save, "0"],
    "Lua 5.4 load": ["lua5.4", "-e", lua_chunk],
}

# Each program once, untimed: it must work, and its binary is then in the page cache too.
for name, command in commands.items():
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{name} failed: {result.stderr.strip()}")
    if command[0] == ours and not result.stdout.startswith("10000 rows"):
        sys.exit(f"{name} did not seal every row: {result.stdout.strip()}")

peak_file = os.path.join(os.path.dirname(save), "peak")

def once(command):
    """Wall ms, processor ms (user and system) and peak resident MiB of one process.

    The program is started through /usr/bin/time, which reports its peak. Started from here
    directly, a program would begin with this Python's peak as its own (the system counts the
    starter's pages until the new program replaces them), enough to hide Lua's. time's own start,
    a millisecond or so, is in every wall time alike."""
    timed = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + command
    start = time.perf_counter()
    pid = os.posix_spawn(timed[0], timed, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter() - start) * 1000
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed")
    with open(peak_file) as report:
        peak_kib = int(report.read().split()[-1])
    return wall, (usage.ru_utime + usage.ru_stime) * 1000, peak_kib / 1024

load_before = os.getloadavg()
samples = {name: [] for name in commands}
for _ in range(runs):
    for name in ("ours, one thread", "Lua 5.4 load", "ours, every core", "Lua 5.4 load"):
        samples[name].append(once(commands[name]))
load_after = os.getloadavg()

def median(name, field):
    return statistics.median(sample[field] for sample in samples[name])

print(f"save: {os.path.getsize(save)} bytes; {runs} rounds, {os.cpu_count()} cores")
print(f"load average (1, 5, 15 min): before {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f}, "
      f"after {load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f}")
print(f"{'program':20} {'runs':>5} {'wall ms':>9} {'cpu ms':>9} {'peak MiB':>9}   (medians; peak: highest)")
for name in commands:
    peak = max(sample[2] for sample in samples[name])
    print(f"{name:20} {len(samples[name]):5} {median(name, 0):9.1f} {median(name, 1):9.1f} {peak:9.1f}")
lua = median("Lua 5.4 load", 0)
print(f"Lua / ours, one thread: {lua / median('ours, one thread', 0):.2f}x wall (target >= 1.5)")
print(f"Lua / ours, every core: {lua / median('ours, every core', 0):.2f}x wall (target >= 5)")
PY
