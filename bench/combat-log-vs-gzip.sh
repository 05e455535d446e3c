#!/usr/bin/env bash
# Times combat-log preparation (split, rewrite, gzip then Base64, one thread; and the upload's whole
# prepare_combat_log, which also digests and encrypts every part) against `gzip -6` and
# `libdeflate-gzip -6` on the same generated log, with each program's peak memory, and prints the
# ratios. The programs run in turns, several rounds; the best time of each counts.
#
#   QUORVEL_BENCH_COMBAT_LOG_MIB   log size in MiB (default 256; 2048 for the 2 GiB case)
#   QUORVEL_BENCH_COMBAT_LOG_FILE  where the log is kept (default in the temporary folder)
#   QUORVEL_BENCH_RUNS             runs of each program (default 3)
#   BUILD_DIR                      the build folder (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
runs=${QUORVEL_BENCH_RUNS:-3}
mib=${QUORVEL_BENCH_COMBAT_LOG_MIB:-256}
export QUORVEL_BENCH_COMBAT_LOG_MIB=$mib
export QUORVEL_BENCH_COMBAT_LOG_FILE=${QUORVEL_BENCH_COMBAT_LOG_FILE:-${TMPDIR:-/tmp}/quorvel-bench-combat-${mib}mib.txt}

if ! command -v libdeflate-gzip >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends libdeflate-tools >/dev/null
fi
if [ ! -x "$build/bench/bench_combat_log" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target bench_combat_log >/dev/null
fi

log=$("$build/bench/bench_combat_log" --generate-only)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$log" >/dev/null  # every program starts from a warm page cache

# once NAME COMMAND...: one run, adding its wall time, processor time (user and system) and peak
# memory, from the child's own accounting (getrusage), to NAME's list. On a shared machine the
# processor time is the steadier of the two times.
once() {
  local name=$1; shift
  python3 - "$work/$name.out" "$@" >>"$work/$name.runs" <<'PY'
import resource, subprocess, sys, time
out, command = sys.argv[1], sys.argv[2:]
start = time.perf_counter()
with open(out, "wb") as sink:
    subprocess.run(command, stdout=sink, check=True)
wall = time.perf_counter() - start
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.3f} {usage.ru_utime + usage.ru_stime:.3f} {usage.ru_maxrss}")
PY
}

# best NAME: the best wall and processor times of NAME's runs and its highest peak memory.
best() {
  python3 -c 'import sys; r=[l.split() for l in open(sys.argv[1])]; print(min(float(x[0]) for x in r), min(float(x[1]) for x in r), max(int(x[2]) for x in r))' "$work/$1.runs"
}

# The programs take turns, so that each round sees the machine alike. Ours runs twice: with the
# SHA-256 pseudonym computed for every GUID field, and with each GUID's pseudonym remembered.
for _ in $(seq "$runs"); do
  once gzip gzip -6 -c "$log"
  once libdeflate libdeflate-gzip -6 -c "$log"
  once ours "$build/bench/bench_combat_log" --benchmark_filter='^BM_SplitRewriteGzipBase64/' --benchmark_format=json
  once memo "$build/bench/bench_combat_log" --benchmark_filter='^BM_SplitRewriteGzipBase64RememberedPseudonyms/' --benchmark_format=json
  once prepare "$build/bench/bench_combat_log" --benchmark_filter='^BM_PrepareCombatLog/' --benchmark_format=json
done
read -r gzip_s gzip_cpu gzip_kib < <(best gzip)
read -r ldgz_s ldgz_cpu ldgz_kib < <(best libdeflate)
read -r ours_s ours_cpu ours_kib < <(best ours)
read -r memo_s memo_cpu memo_kib < <(best memo)
read -r prep_s prep_cpu prep_kib < <(best prepare)
gzip_bytes=$(stat -c %s "$work/gzip.out")
ldgz_bytes=$(stat -c %s "$work/libdeflate.out")

python3 - "$mib" "$gzip_s" "$gzip_cpu" "$gzip_kib" "$gzip_bytes" "$ldgz_s" "$ldgz_cpu" "$ldgz_kib" "$ldgz_bytes" \
  "$ours_s" "$ours_cpu" "$ours_kib" "$work/ours.out" "$memo_s" "$memo_cpu" "$memo_kib" "$work/memo.out" \
  "$prep_s" "$prep_cpu" "$prep_kib" "$work/prepare.out" <<'PY'
import json, sys
a = sys.argv
mib = a[1]
gzip = (float(a[2]), float(a[3]), int(a[4]), int(a[5]))
ld = (float(a[6]), float(a[7]), int(a[8]), int(a[9]))

print(f"combat log: {mib} MiB, best of the runs")
print(f"{'program':32} {'wall s':>7} {'cpu s':>7} {'output bytes':>13} {'peak MiB':>9}")
for label, (wall, cpu, kib, size) in (("gzip -6", gzip), ("libdeflate-gzip -6", ld)):
    print(f"{label:32} {wall:7.2f} {cpu:7.2f} {size:13} {kib/1024:9.1f}")
rows = []
for label, wall, cpu, kib, path in (("ours, SHA-256 per GUID field", a[10], a[11], a[12], a[13]),
                                    ("ours, pseudonyms remembered", a[14], a[15], a[16], a[17])):
    run = json.load(open(path))["benchmarks"][0]
    wall, cpu, kib = float(wall), float(cpu), int(kib)
    b64, gz = int(run["base64_bytes"]), int(run["gzip_bytes"])
    print(f"{label:32} {wall:7.2f} {cpu:7.2f} {b64:13} {kib/1024:9.1f}   (Base64; gzip members {gz} bytes, "
          f"{int(run['chunks'])} chunks, {int(run['lines_written'])} of {int(run['lines_read'])} lines kept)")
    rows.append((label, wall, cpu, kib, gz, b64))
run = json.load(open(a[21]))["benchmarks"][0]
wall, cpu, kib = float(a[18]), float(a[19]), int(a[20])
print(f"{'prepare_combat_log':32} {wall:7.2f} {cpu:7.2f} {'(encrypted)':>13} {kib/1024:9.1f}   "
      f"({int(run['parts'])} parts, digested and age-encrypted; packing as in the row above)")
rows.append(("prepare_combat_log", wall, cpu, kib, rows[-1][4], rows[-1][5]))
print()
for label, wall, cpu, kib, gz, b64 in rows:
    print(f"{label}:")
    print(f"  gzip -6 / ours: {gzip[1]/cpu:.2f}x cpu, {gzip[0]/wall:.2f}x wall (target >= 2)")
    print(f"  ours / libdeflate-gzip -6: {cpu/ld[1]:.2f}x cpu, {wall/ld[0]:.2f}x wall (target <= 1.5)")
    print(f"  output / gzip -6 output: {b64/gzip[3]:.2f} as Base64, {gz/gzip[3]:.2f} as gzip members (target <= 1)")
    print(f"  peak memory: {kib/1024:.0f} MiB (target < 256)")
PY
