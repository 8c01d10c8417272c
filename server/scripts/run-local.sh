#!/usr/bin/env bash
# Runs the service locally the way the desktop and web builds expect it:
# demo content release and update file generated, then the service on
# loopback with SQLite, until Ctrl-C (the service is stopped on exit).
#
# Usage: server/scripts/run-local.sh [more velmora-server flags]
#   VELMORA_BUILD_CODE  build code written to the update file (default 1)
#   VELMORA_CONTENT_DIR the content channel's folder (default build/content)
#   VELMORA_PUBLISH     0: serve the content folder as it is, publish no release
#   any VELMORA_* setting of velmora-server (e.g. VELMORA_LISTEN) also applies
#
# Folders (under build/): run/data (SQLite + mail outbox), books (pieces at
# books/<id>/<v>/<i>.bin), content (the signed release), site (download/
# latest.json), web (the page's web build, served at / when present).
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
build="$repo/build"
server="$build/bin/velmora-server"
[ -x "$server" ] || { echo "run-local: $server is missing; run 'make build' first" >&2; exit 1; }

content="${VELMORA_CONTENT_DIR:-$build/content}"
mkdir -p "$build/run/data" "$build/books/books" "$content" "$build/site"
version="$(node -p "require('$repo/package.json').version")"
if [ "${VELMORA_PUBLISH:-1}" != 0 ]; then
  node "$repo/tools/release/build-release.mjs" --out "$content" --key "$build/release-keys.json" --dev
fi
node "$repo/tools/release/write-update-file.mjs" --site "$build/site" \
  --code "${VELMORA_BUILD_CODE:-1}" --version "$version"

args=(--listen "${VELMORA_LISTEN:-127.0.0.1:8787}" --data "$build/run/data" --books "$build/books"
      --content "$content" --site "$build/site")
[ -d "$build/web" ] && args+=(--web "$build/web")

"$server" "${args[@]}" "$@" &
pid=$!
stop() {
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 0' INT TERM
echo "run-local: service on http://${VELMORA_LISTEN:-127.0.0.1:8787} (pid $pid); Ctrl-C stops it" >&2
wait "$pid"
