#!/usr/bin/env bash
# The daemon's resident memory once idle, under glibc malloc and under
# mimalloc (put in front with LD_PRELOAD), alternating the two: each start
# gets a scratch home and a free loopback port, is left to settle for
# SETTLE seconds after it first answers /api/health, and its VmRSS is read
# from /proc before it is stopped with SIGTERM.
#
# Usage: bench/idle_rss.sh [release build folder] [rounds] [settle seconds]
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build/release}"
ROUNDS="${2:-3}"
SETTLE="${3:-10}"
DAEMON="$BUILD/src/apps/corvexa-daemon"
MIMALLOC="$(ls /usr/lib/*/libmimalloc.so.2 2>/dev/null | head -n1 || true)"
[ -x "$DAEMON" ] || { echo "idle_rss: $DAEMON is not built" >&2; exit 1; }
[ -n "$MIMALLOC" ] || { echo "idle_rss: libmimalloc.so.2 not found" >&2; exit 1; }

# One start: prints the settled VmRSS in KiB.
measure() {
  local alloc="$1" home pid port="" rss
  home="$(mktemp -d)"
  local -a env=(env "HOME=$home")
  [ "$alloc" = mimalloc ] && env+=("LD_PRELOAD=$MIMALLOC")
  "${env[@]}" "$DAEMON" --home "$home/.radur-ostrel" --listen 127.0.0.1:0 >"$home/out.log" 2>&1 </dev/null &
  pid=$!
  for _ in $(seq 1 600); do
    if [ -f "$home/.radur-ostrel/daemon.json" ]; then
      port="$(python3 -c 'import json,sys,re; t=open(sys.argv[1]).read(); d=json.loads(t); a=d.get("listen_addr") or d.get("addr") or ""; p=d.get("port") or (a.rsplit(":",1)[-1] if a else ""); print(p)' "$home/.radur-ostrel/daemon.json" 2>/dev/null || true)"
      if [ -n "$port" ] && curl -sf "http://127.0.0.1:$port/api/health" >/dev/null 2>&1; then break; fi
    fi
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "idle_rss: the daemon did not serve ($alloc); its log: $home/out.log" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    return 1
  fi
  sleep "$SETTLE"
  rss="$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")"
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  echo "$rss"
}

declare -A total=([glibc]=0 [mimalloc]=0)
for ((round = 1; round <= ROUNDS; ++round)); do
  for alloc in glibc mimalloc; do
    kib="$(measure "$alloc")"
    total[$alloc]=$((total[$alloc] + kib))
    printf 'round %d %-9s VmRSS %8d KiB\n' "$round" "$alloc" "$kib"
  done
done
for alloc in glibc mimalloc; do
  printf 'mean      %-9s VmRSS %8d KiB\n' "$alloc" "$((total[$alloc] / ROUNDS))"
done
awk -v g="${total[glibc]}" -v m="${total[mimalloc]}" 'BEGIN { printf "mimalloc / glibc: %.3f\n", m / g }'
