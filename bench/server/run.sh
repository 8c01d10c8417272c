#!/usr/bin/env bash
# The web service's throughput and p99 latency on loopback, SQLite then
# PostgreSQL (a throwaway cluster), each route against the health route
# measured in the same run. Needs build/bin/velmora-server and wrk.
# Usage: bench/server/run.sh   (BENCH_SECONDS, BENCH_CONNECTIONS to change the load)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
command -v wrk >/dev/null || { echo "wrk is needed (apt-get install wrk)" >&2; exit 1; }
"$here/measure.sh"
"$repo/server/scripts/with-postgres.sh" "$here/measure.sh" || echo "postgresql: not measured (see above)"
