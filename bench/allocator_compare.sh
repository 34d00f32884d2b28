#!/usr/bin/env bash
# The allocator as a measured choice: runs the codec benchmarks, the session
# load, the daemon's turn benchmark and its idle memory under glibc malloc and
# under mimalloc (Debian's libmimalloc2.0, put in front with LD_PRELOAD, which
# the daemon started by the benchmarks inherits), alternating the two in one
# run (glibc, mimalloc, glibc, mimalloc) so that load from elsewhere falls on
# both alike, and prints the figures side by side: time per document and minor
# faults per run (codec), load time (session), turn latency, turns per second
# and daemon CPU per turn (turns), resident memory once idle (daemon).
#
# Usage: bench/allocator_compare.sh [release build folder] [rounds]
# Needs the bench targets bench_codec_roundtrip, bench_sse_parse and
# bench_session_store built; bench_daemon_turns and bench_daemon_serving (which
# need corvexa-daemon) are run when built and skipped, with a note, when not.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/release}"
ROUNDS="${2:-2}"
BIN="$BUILD/bench"
MIMALLOC="$(ls /usr/lib/*/libmimalloc.so.2 2>/dev/null | head -n1 || true)"
if [ -z "$MIMALLOC" ]; then
  echo "allocator_compare: libmimalloc.so.2 not found (scripts/install-deps.sh installs libmimalloc-dev)" >&2
  exit 1
fi
for b in codec_roundtrip sse_parse session_store; do
  [ -x "$BIN/bench_$b" ] || { echo "allocator_compare: $BIN/bench_$b is not built" >&2; exit 1; }
done
DAEMON=1
for b in daemon_turns daemon_serving; do
  if [ ! -x "$BIN/bench_$b" ]; then
    echo "allocator_compare: $BIN/bench_$b is not built; the daemon's figures are skipped" >&2
    DAEMON=0
  fi
done
# The codec benchmarks run on one core, as their peers were measured.
PIN=()
if command -v taskset >/dev/null 2>&1; then PIN=(taskset -c "$(($(nproc) - 1))"); fi

OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT

run_with() {
  local alloc="$1" round="$2"
  local -a env=()
  [ "$alloc" = mimalloc ] && env=(env "LD_PRELOAD=$MIMALLOC")
  local at="$OUT/$alloc.$round"
  echo "allocator_compare: round $round, $alloc" >&2
  "${env[@]}" "${PIN[@]}" "$BIN/bench_codec_roundtrip" --peers >"$at.codec.txt"
  "${env[@]}" "${PIN[@]}" "$BIN/bench_sse_parse" --peers >"$at.sse.txt"
  "${env[@]}" "${PIN[@]}" "$BIN/bench_session_store" --benchmark_filter='LoadSession' \
    --benchmark_min_time=0.5 --benchmark_format=json >"$at.session.json" 2>/dev/null
  [ "$DAEMON" = 1 ] || return 0
  "${env[@]}" "$BIN/bench_daemon_turns" --benchmark_filter='DaemonTurnSequential|DaemonTurnsParallel' \
    --benchmark_format=json >"$at.turns.json" 2>/dev/null
  "${env[@]}" "$BIN/bench_daemon_serving" --benchmark_filter='DaemonIdleMemory' \
    --benchmark_format=json >"$at.idle.json" 2>/dev/null
}

for ((round = 1; round <= ROUNDS; ++round)); do
  run_with glibc "$round"
  run_with mimalloc "$round"
done

python3 - "$OUT" "$ROUNDS" <<'PY'
import json, re, sys
out, rounds = sys.argv[1], int(sys.argv[2])
allocs = ["glibc", "mimalloc"]

def peer_lines(path):
    # "contender  ms-per-op runs  x-first runs  faults-per-run runs  faults-per-op"
    rows = {}
    section = ""
    for line in open(path):
        if line.startswith("== "):
            section = line[3:].split(" (")[0].strip()
            continue
        m = re.match(r"^(\S.*?)\s{2,}([\d. ]+?)\s{2,}([\d. ]+?)\s{2,}([\d. ]+?)\s{2,}([\d.]+)\s*$", line)
        if m and section:
            times = [float(x) for x in m.group(2).split()]
            faults = [float(x) for x in m.group(4).split()]
            rows[(section, m.group(1).strip())] = (min(times), max(faults))
    return rows

def bench_json(path):
    try:
        data = json.load(open(path))
    except Exception:
        return {}
    return {b["name"]: b for b in data.get("benchmarks", [])}

print("\n## Codec work (ms per document, best run; minor faults per 0.5 s run, worst run)")
print(f"{'work / contender':70} " + " ".join(f"{a + ' r' + str(r):>22}" for r in range(1, rounds + 1) for a in allocs))
keys = []
tables = {}
for r in range(1, rounds + 1):
    for a in allocs:
        rows = {}
        for kind in ("codec", "sse"):
            rows.update(peer_lines(f"{out}/{a}.{r}.{kind}.txt"))
        tables[(a, r)] = rows
        for k in rows:
            if k not in keys:
                keys.append(k)
for k in keys:
    cells = []
    for r in range(1, rounds + 1):
        for a in allocs:
            v = tables[(a, r)].get(k)
            cells.append(f"{v[0]:9.4f} / {v[1]:9.0f}" if v else f"{'-':>22}")
    print(f"{(k[0] + ': ' + k[1])[:70]:70} " + " ".join(f"{c:>22}" for c in cells))

def show(title, kind, fields):
    print(f"\n## {title}")
    for r in range(1, rounds + 1):
        for a in allocs:
            data = bench_json(f"{out}/{a}.{r}.{kind}.json")
            for name, b in data.items():
                figures = []
                for f in fields:
                    if f in b:
                        figures.append(f"{f}={b[f]:.4g}")
                print(f"  r{r} {a:9} {name:60} " + " ".join(figures))

show("Session load (real time per load, ms)", "session", ["real_time"])
show("Daemon turns", "turns", ["turn_p50_us", "turn_p99_us", "turns_per_s", "daemon_cpu_us_per_turn"])
show("Daemon idle resident memory", "idle", ["rss_MiB"])
PY
