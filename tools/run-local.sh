#!/usr/bin/env bash
# Runs Velmora locally: the web service on loopback (when built) and the window. The service stops
# when the window closes.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -x server/scripts/run-local.sh ] && [ -x build/bin/velmora-server ]; then
  exec server/scripts/run-local.sh build/bin/velmora
fi
exec build/bin/velmora
