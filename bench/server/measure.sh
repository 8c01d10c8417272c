#!/usr/bin/env bash
# One backend's figures: starts velmora-server (SQLite, or PostgreSQL when
# VELMORA_TEST_PG is set) and measures with velmora-load, which spreads its
# connections over many accounts and loopback source addresses (127.x.y.z),
# so the per-address limits as shipped stay out of the figures, as they
# would for students each on their own address:
#   /health (the floor), `me` (authenticated), a password sign-in (one slow
#   hash each), /health again with 200 trickling connections held open, and
#   /health during a sign-up flood from 64 addresses.
# Also the sign-in timing for an unknown e-mail against a wrong password,
# and (one process on SQLite) the service's memory while 300 clients ask for
# a 16 MiB range, or the page's 1.2 MB worker file, and never read it.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${VELMORA_BIN:-$repo/build/bin}"
server="$bin/velmora-server"
load="$bin/velmora-load"
secs="${BENCH_SECONDS:-5}"
conns="${BENCH_CONNECTIONS:-50}"
procs="${BENCH_PROCS:-0}"  # 0: one process, measured directly; N: N processes behind nginx
tmp="$(mktemp -d /tmp/velmora-bench.XXXXXX)"
chmod 755 "$tmp"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
backend=sqlite
common=(--secret "$(head -c 32 /dev/urandom | basenc --base64url)" --trusted-proxies 127.0.0.1
  --books "$tmp/books" --web "$tmp/web")
mkdir -p "$tmp/books/books/big/0123456789abcdef" "$tmp/web"
head -c $((20 << 20)) /dev/urandom >"$tmp/books/books/big/0123456789abcdef/0.bin"
head -c 1200000 /dev/urandom >"$tmp/web/pdf.worker.mjs"
if [ -n "${VELMORA_TEST_PG:-}" ]; then backend=postgresql; common+=(--pg "$VELMORA_TEST_PG"); fi
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
wait_up() { for _ in $(seq 200); do curl -sf "http://127.0.0.1:$1/health" >/dev/null && return 0; sleep 0.05; done; return 1; }

if [ "$procs" = 0 ]; then
  port="$(free_port)"
  "$server" --listen "127.0.0.1:$port" --data "$tmp/data" "${common[@]}" 2>/dev/null &
  pids+=($!)
  wait_up "$port"
  where=direct
else
  upstreams=""
  for i in $(seq "$procs"); do
    p="$(free_port)"
    "$server" --listen "127.0.0.1:$p" --data "$tmp/data-$i" "${common[@]}" 2>/dev/null &
    pids+=($!)
    wait_up "$p"
    upstreams+="server 127.0.0.1:$p;"
  done
  port="$(free_port)"
  mkdir -p "$tmp/nginx" && chmod 777 "$tmp/nginx"
  cat >"$tmp/nginx/nginx.conf" <<NGINX
daemon off; worker_processes 2; pid $tmp/nginx/nginx.pid; error_log $tmp/nginx/error.log crit;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body; proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fcgi; uwsgi_temp_path $tmp/nginx/uwsgi; scgi_temp_path $tmp/nginx/scgi;
  upstream velmora { $upstreams keepalive 64; }
  server {
    listen 127.0.0.1:$port;
    client_header_timeout 10s;
    location / {
      proxy_pass http://velmora; proxy_http_version 1.1;
      proxy_set_header Connection ""; proxy_set_header Host \$host;
      proxy_set_header X-Real-IP \$remote_addr;
    }
  }
}
NGINX
  /usr/sbin/nginx -c "$tmp/nginx/nginx.conf" -p "$tmp/nginx" 2>/dev/null &
  pids+=($!)
  wait_up "$port"
  where="nginx+$procs"
fi
base="http://127.0.0.1:$port"

measure() { "$load" --port "$port" --conns "$conns" --seconds "$secs" "$@"; }
read -r h_rps h_p99 _ h_other < <(measure --mode health)
read -r m_rps m_p99 _ m_other < <(measure --mode me --accounts 50)
read -r s_rps s_p99 _ s_other < <(measure --mode signin --accounts 20)
read -r t_rps t_p99 _ t_other < <(measure --mode health --trickle 200)
read -r f_rps f_p99 _ f_other < <(measure --mode health --flood 64)

# Memory of clients that never read: the service's resident size before,
# while 300 of them wait, and once they have gone.
rss() { awk '/^VmRSS/ {print int($2 / 1024)}' "/proc/$1/status"; }
memory=""
if [ "$procs" = 0 ] && [ "$backend" = sqlite ]; then
  for what in "range:/books/big/0123456789abcdef/0.bin:bytes=0-16777215" "file:/pdf.worker.mjs:"; do
    IFS=: read -r name path range <<<"$what"
    before="$(rss "${pids[0]}")"
    "$load" --port "$port" --mode noread --conns 300 --seconds 6 --path "$path" ${range:+--range "$range"} >/dev/null &
    loader=$!
    sleep 4
    during="$(rss "${pids[0]}")"
    wait "$loader"
    sleep 1
    after="$(rss "${pids[0]}")"
    memory+="$backend/$where: 300 clients not reading a $name: ${before} MB before, ${during} MB while held (+$((during - before)) MB, goal < 40), ${after} MB after"$'\n'
  done
fi

# Sign-in timing: an unknown e-mail against a known one with a wrong password
# (medians of 3: the fifth wrong password locks the account).
timing() {
  for _ in 1 2 3; do
    curl -s -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' --interface "127.9.0.$1" \
      -XPOST "$base/api/v1/auth/password" \
      -d "{\"mode\":\"login\",\"email\":\"$2\",\"password\":\"Wrong-Guess-1\",\"challenge\":\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"}"
  done | sort -n | sed -n 2p
}
verifier="$(head -c 32 /dev/urandom | basenc --base64url | tr -d '=')"
challenge="$(printf %s "$verifier" | openssl dgst -sha256 -binary | basenc --base64url | tr -d '=')"
flow="$(curl -sf --interface 127.9.1.1 -H 'Content-Type: application/json' -XPOST "$base/api/v1/auth/password" -d "{\"mode\":\"signup\",\"email\":\"bench@example.com\",\"password\":\"Bench-Mark-2024\",\"challenge\":\"$challenge\"}" | python3 -c 'import json,sys; print(json.load(sys.stdin)["flow"])')"
curl -sf --interface 127.9.1.1 -H 'Content-Type: application/json' -XPOST "$base/api/v1/auth/finish" -d "{\"flow\":\"$flow\",\"verifier\":\"$verifier\",\"profile\":{\"name\":\"علي حسين كاظم\",\"province\":\"بغداد\",\"school\":\"\",\"grade\":\"sci6\",\"consent\":true}}" >/dev/null
no_account_s="$(timing 1 nobody-here@example.com)"
wrong_s="$(timing 2 bench@example.com)"

awk -v b="$backend/$where" -v c="$conns" -v hr="$h_rps" -v hp="$h_p99" -v mr="$m_rps" -v mp="$m_p99" \
  -v sr="$s_rps" -v sp="$s_p99" -v tr="$t_rps" -v tp="$t_p99" -v na="$no_account_s" -v wr="$wrong_s" \
  -v ho="$h_other" -v mo="$m_other" -v so="$s_other" -v to="$t_other" \
  -v fr="$f_rps" -v fp="$f_p99" -v fo="$f_other" 'BEGIN {
  printf "%-18s %-34s %12s %10s %10s  %s\n", "backend", "route (" c " connections)", "requests/s", "p99 ms", "vs floor", "other statuses"
  printf "%-18s %-34s %12.0f %10.2f %10s  %s\n", b, "health (floor)", hr, hp, "1.00", ho
  printf "%-18s %-34s %12.0f %10.2f %10.2f  %s\n", b, "me, 50 accounts, many addresses", mr, mp, mr / hr, mo
  printf "%-18s %-34s %12.0f %10.2f %10.3f  %s\n", b, "password sign-in", sr, sp, sr / hr, so
  printf "%-18s %-34s %12.0f %10.2f %10.2f  %s\n", b, "health, 200 trickling beside", tr, tp, tr / hr, to
  printf "%-18s %-34s %12.0f %10.2f %10.2f  %s\n", b, "health, sign-up flood 64 addresses", fr, fp, fr / hr, fo
  printf "%s: me at %.2f of the floor (goal >= 0.50): %s\n", b, mr / hr, (mr / hr >= 0.5 ? "met" : "NOT met")
  printf "%s: health p99 %.2f ms at %d connections (goal < 50): %s\n", b, hp, c, (hp < 50 ? "met" : "NOT met")
  printf "%s: trickling connections change health p99 by %.2fx (goal < 2): %s\n", b, tp / hp, (tp / hp < 2 ? "met" : "NOT met")
  printf "%s: health p99 %.2f ms during a sign-up flood (goal < 50): %s\n", b, fp, (fp < 50 ? "met" : "NOT met")
  printf "%s: sign-in answers: unknown e-mail %.1f ms, wrong password %.1f ms (ratio %.2f, goal near 1)\n", b, na * 1000, wr * 1000, na / wr
}'
printf %s "$memory"
