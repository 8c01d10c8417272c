#!/usr/bin/env bash
# One backend's figures: starts velmora-server (SQLite, or PostgreSQL when
# VELMORA_TEST_PG is set), makes an account, and measures with wrk the health
# route (the floor), an authenticated `me` and a book piece download.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
server="${VELMORA_SERVER:-$repo/build/bin/velmora-server}"
secs="${BENCH_SECONDS:-5}"
conns="${BENCH_CONNECTIONS:-16}"
tmp="$(mktemp -d /tmp/velmora-bench.XXXXXX)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
base="http://127.0.0.1:$port"
backend=sqlite
args=(--listen "127.0.0.1:$port" --data "$tmp/data" --books "$tmp/books")
if [ -n "${VELMORA_TEST_PG:-}" ]; then backend=postgresql; args+=(--pg "$VELMORA_TEST_PG"); fi

mkdir -p "$tmp/books/books/bench-book/0123456789abcdef"
head -c 262144 /dev/urandom >"$tmp/books/books/bench-book/0123456789abcdef/0.bin"
"$server" "${args[@]}" 2>/dev/null &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do curl -sf "$base/health" >/dev/null && break; sleep 0.05; done

verifier="$(head -c 32 /dev/urandom | basenc --base64url | tr -d '=')"
challenge="$(printf %s "$verifier" | openssl dgst -sha256 -binary | basenc --base64url | tr -d '=')"
flow="$(curl -sf -XPOST "$base/api/v1/auth/password" -d "{\"mode\":\"signup\",\"email\":\"bench@example.com\",\"password\":\"Bench-Mark-2024\",\"challenge\":\"$challenge\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["flow"])')"
token="$(curl -sf -XPOST "$base/api/v1/auth/finish" -d "{\"flow\":\"$flow\",\"verifier\":\"$verifier\",\"profile\":{\"name\":\"علي حسين كاظم\",\"province\":\"بغداد\",\"school\":\"\",\"grade\":\"sci6\",\"consent\":true}}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')"

cat >"$tmp/me.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"app":"0.21.0","platform":"linux"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $token"
LUA

# wrk's summary → "requests/s p99-ms"
run() {
  wrk -t2 -c"$conns" -d"${secs}s" --latency "$@" | awk '
    /Requests\/sec/ { rps = $2 }
    /^ +99%/ { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms/, "", v) } else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 } p99 = v }
    END { printf "%s %s\n", rps, p99 }'
}
read -r h_rps h_p99 < <(run "$base/health")
read -r m_rps m_p99 < <(run -s "$tmp/me.lua" "$base/api/v1/me")
read -r p_rps p_p99 < <(run "$base/books/bench-book/0123456789abcdef/0.bin")
awk -v b="$backend" -v hr="$h_rps" -v hp="$h_p99" -v mr="$m_rps" -v mp="$m_p99" -v pr="$p_rps" -v pp="$p_p99" 'BEGIN {
  printf "%-10s %-22s %12s %10s %12s\n", "backend", "route", "requests/s", "p99 ms", "vs floor"
  printf "%-10s %-22s %12.0f %10.2f %12s\n", b, "health (floor)", hr, hp, "1.00"
  printf "%-10s %-22s %12.0f %10.2f %12.2f\n", b, "me (authenticated)", mr, mp, mr / hr
  printf "%-10s %-22s %12.0f %10.2f %12.2f\n", b, "piece (256 KiB)", pr, pp, pr / hr
  printf "%s: me at %.2f of the floor (goal >= 0.50): %s\n", b, mr / hr, (mr / hr >= 0.5 ? "met" : "NOT met")
}'
