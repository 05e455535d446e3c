#!/usr/bin/env bash
# Times combat-log preparation (split, rewrite, gzip then Base64, one thread) against `gzip -6` and
# `libdeflate-gzip -6` on the same generated log, with each program's peak memory, and prints the
# ratios. Each program runs several times; the best time counts.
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

# measure NAME COMMAND...: best wall time and the peak memory of that run, from GNU time when
# present, else from the shell's own child accounting (Python's getrusage).
measure() {
  local name=$1; shift
  local best=""
  for _ in $(seq "$runs"); do
    python3 - "$work/$name.out" "$@" >>"$work/$name.runs" <<'PY'
import resource, subprocess, sys, time
out, command = sys.argv[1], sys.argv[2:]
start = time.perf_counter()
with open(out, "wb") as sink:
    subprocess.run(command, stdout=sink, check=True)
wall = time.perf_counter() - start
peak_kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"{wall:.3f} {peak_kib}")
PY
  done
  sort -n "$work/$name.runs" | head -1
}

read -r gzip_s gzip_kib < <(measure gzip gzip -6 -c "$log")
gzip_bytes=$(stat -c %s "$work/gzip.out")
read -r ldgz_s ldgz_kib < <(measure libdeflate libdeflate-gzip -6 -c "$log")
ldgz_bytes=$(stat -c %s "$work/libdeflate.out")

# The preparation itself, with the SHA-256 pseudonym computed for every GUID field, and with
# each GUID's pseudonym remembered once computed.
read -r ours_s ours_kib < <(measure ours "$build/bench/bench_combat_log" --benchmark_filter='^BM_SplitRewriteGzipBase64/' --benchmark_format=json)
cp "$work/ours.out" "$work/ours.json"
read -r memo_s memo_kib < <(measure memo "$build/bench/bench_combat_log" --benchmark_filter='^BM_SplitRewriteGzipBase64RememberedPseudonyms/' --benchmark_format=json)
cp "$work/memo.out" "$work/memo.json"

python3 - "$mib" "$gzip_s" "$gzip_kib" "$gzip_bytes" "$ldgz_s" "$ldgz_kib" "$ldgz_bytes" \
  "$ours_s" "$ours_kib" "$work/ours.json" "$memo_s" "$memo_kib" "$work/memo.json" <<'PY'
import json, sys
a = sys.argv
mib = a[1]
gzip_s, gzip_kib, gzip_bytes = float(a[2]), int(a[3]), int(a[4])
ld_s, ld_kib, ld_bytes = float(a[5]), int(a[6]), int(a[7])

def ours(seconds, kib, path):
    run = json.load(open(path))["benchmarks"][0]
    # Timed like the peers: the whole process, start-up included.
    return float(seconds), int(kib), int(run["gzip_bytes"]), int(run["base64_bytes"]), run

rows = []
print(f"combat log: {mib} MiB")
print(f"{'program':44} {'seconds':>8} {'output bytes':>14} {'peak MiB':>9}")
print(f"{'gzip -6':44} {gzip_s:8.2f} {gzip_bytes:14} {gzip_kib/1024:9.1f}")
print(f"{'libdeflate-gzip -6':44} {ld_s:8.2f} {ld_bytes:14} {ld_kib/1024:9.1f}")
for label, seconds, kib, path in (("ours, SHA-256 per GUID field", a[8], a[9], a[10]),
                                  ("ours, pseudonyms remembered", a[11], a[12], a[13])):
    s, k, gz, b64, run = ours(seconds, kib, path)
    print(f"{label:44} {s:8.2f} {b64:14} {k/1024:9.1f}   (gzip members {gz} bytes; "
          f"{int(run['chunks'])} chunks; {int(run['lines_written'])} of {int(run['lines_read'])} lines kept)")
    rows.append((label, s, k, gz, b64))
print()
for label, s, k, gz, b64 in rows:
    print(f"{label}: gzip -6 / ours = {gzip_s/s:.2f}x (target >= 2), ours / libdeflate-gzip -6 = {s/ld_s:.2f}x "
          f"(target <= 1.5), Base64 output / gzip -6 output = {b64/gzip_bytes:.2f} (gzip members: {gz/gzip_bytes:.2f}; "
          f"target <= 1), peak {k/1024:.0f} MiB (target < 256)")
PY
