#!/usr/bin/env bash
# The web service's throughput and p99 latency on loopback: one process on
# SQLite measured directly, then on a throwaway PostgreSQL that syncs its
# commits to disk (fsync on, as in production) directly and through nginx
# with two processes. Each route is set against /health measured the same
# way in the same run; /health is also measured during a sign-up flood, and
# the memory of clients that never read a file on SQLite. Needs
# build/bin/velmora-server, build/bin/velmora-load and nginx (make setup
# installs it).
# Usage: bench/server/run.sh   (BENCH_SECONDS, BENCH_CONNECTIONS to change the load)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
"$here/measure.sh"
for procs in 0 2; do
  BENCH_PROCS=$procs VELMORA_PG_DURABLE=1 "$repo/server/scripts/with-postgres.sh" "$here/measure.sh" ||
    echo "postgresql ($procs): not measured (see above)"
done
