#!/usr/bin/env bash
# The web service's throughput and p99 latency on loopback: one process on
# SQLite measured directly, then on a throwaway PostgreSQL directly and
# through nginx with one and with two processes. Each route is set against
# /health measured the same way in the same run. Needs build/bin/velmora-server,
# build/bin/velmora-load and nginx (make setup installs it).
# Usage: bench/server/run.sh   (BENCH_SECONDS, BENCH_CONNECTIONS to change the load)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
"$here/measure.sh"
for procs in 0 1 2; do
  BENCH_PROCS=$procs "$repo/server/scripts/with-postgres.sh" "$here/measure.sh" ||
    echo "postgresql ($procs): not measured (see above)"
done
