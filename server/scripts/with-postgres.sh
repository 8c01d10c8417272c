#!/usr/bin/env bash
# Runs a command against a throwaway PostgreSQL cluster (Debian's server
# package): initdb in a temporary folder, a free loopback port, then
#   VELMORA_TEST_PG="host=127.0.0.1 port=... user=velmora dbname=postgres" "$@"
# and the cluster is stopped and removed afterwards. Exits 77 (a ctest skip)
# with a message when no cluster can be started here. The cluster skips
# syncing to disk (fast tests) unless VELMORA_PG_DURABLE=1 (benchmarks: each
# commit waits for the disk, as in production).
set -u

skip() { echo "SKIP: PostgreSQL tests not run: $*" >&2; exit 77; }

bin=""
for dir in /usr/lib/postgresql/*/bin; do
  [ -x "$dir/initdb" ] && bin="$dir"
done
[ -n "$bin" ] || skip "no PostgreSQL server found under /usr/lib/postgresql (apt-get install postgresql)"

tmp="$(mktemp -d /tmp/velmora-pg.XXXXXX)"
as_user=()
# initdb refuses to run as root: run the cluster as an ordinary user.
if [ "$(id -u)" = 0 ]; then
  user=""
  for u in postgres nobody; do id "$u" >/dev/null 2>&1 && { user="$u"; break; }; done
  [ -n "$user" ] || skip "running as root and neither 'postgres' nor 'nobody' exists"
  chown "$user" "$tmp"
  chmod 700 "$tmp"
  as_user=(runuser -u "$user" --)
fi

cleanup() {
  "${as_user[@]}" "$bin/pg_ctl" -D "$tmp/data" -m immediate stop >/dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT

sync="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
[ "${VELMORA_PG_DURABLE:-0}" = 1 ] && sync="-c fsync=on -c synchronous_commit=on -c full_page_writes=on"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
"${as_user[@]}" "$bin/initdb" -D "$tmp/data" -U velmora -A trust --no-sync -E UTF8 --locale=C.UTF-8 >"$tmp/initdb.log" 2>&1 \
  || { cat "$tmp/initdb.log" >&2; skip "initdb failed"; }
"${as_user[@]}" "$bin/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w -t 30 \
  -o "-p $port -k $tmp -c listen_addresses=127.0.0.1 $sync -c max_connections=200" \
  start >/dev/null 2>&1 || { cat "$tmp/server.log" >&2; skip "the server did not start"; }

export VELMORA_TEST_PG="host=127.0.0.1 port=$port user=velmora dbname=postgres"
"$@"
