#!/usr/bin/env bash
# Runs Velmora locally: the web service on loopback (demo content, SQLite under build/run) and the
# window. Closing the window stops the service.
set -euo pipefail
cd "$(dirname "$0")/.."
listen="${VELMORA_LISTEN:-127.0.0.1:8787}"

server/scripts/run-local.sh >build/run-server.log 2>&1 &
service=$!
stop() { kill -TERM "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; }
trap stop EXIT

for _ in $(seq 100); do
  curl -fsS "http://$listen/health" >/dev/null 2>&1 && break
  kill -0 "$service" 2>/dev/null || { cat build/run-server.log >&2; exit 1; }
  sleep 0.1
done
echo "run: web service on http://$listen (log: build/run-server.log)"
# Sign-in codes are not mailed from here: the service writes each mail to its outbox folder.
echo "run: e-mail sign-in codes land in build/run/data/outbox/ (newest: ls -t build/run/data/outbox | head -n 1)"
build/bin/velmora "$@"
