#!/usr/bin/env python3
"""The service scaled out: nginx in front of two velmora-server processes on
one PostgreSQL (run under scripts/with-postgres.sh, which sets VELMORA_TEST_PG).

Checks the account journey through nginx, that the per-address limits hold
across both processes, and that under a write load with one process killed
(kill -9) every acknowledged write is in the database.

Usage: with-postgres.sh scale_out_test.py PATH/TO/velmora-server
"""
import base64
import hashlib
import http.client
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVER = sys.argv[1]
PG = os.environ["VELMORA_TEST_PG"]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def settles(ok, within=5.0):
    """True once ok() holds, asked again until `within` seconds have passed."""
    deadline = time.monotonic() + within
    while not ok():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def find_nginx():
    for path in ("/usr/sbin/nginx", shutil.which("nginx") or ""):
        if path and os.access(path, os.X_OK):
            return path
    sys.exit("nginx is needed (make setup installs it)")


def call(port, method, path, body=None, token=None, source="127.0.0.1", timeout=20):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout,
                                      source_address=(source, 0))
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Bearer " + token
    try:
        conn.request(method, path, json.dumps(body) if body is not None else None, headers)
        res = conn.getresponse()
        text = res.read().decode("utf-8", "replace")
        try:
            data = json.loads(text)
        except ValueError:
            data = {}
        return res.status, data
    except (OSError, http.client.HTTPException):
        return 0, {}
    finally:
        conn.close()


def pkce():
    verifier = base64.urlsafe_b64encode(secrets.token_bytes(32)).rstrip(b"=").decode()
    challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
    return verifier, challenge


def wait_health(port, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if call(port, "GET", "/health", timeout=2)[0] == 200:
            return True
        time.sleep(0.1)
    return False


def main():
    tmp = tempfile.mkdtemp(prefix="velmora-scale-")
    os.chmod(tmp, 0o755)
    secret = secrets.token_hex(32)
    procs = {}

    def start(port):
        log = open(os.path.join(tmp, f"server-{port}.log"), "w")
        procs[port] = subprocess.Popen(
            [SERVER, "--listen", f"127.0.0.1:{port}", "--data", os.path.join(tmp, f"data-{port}"),
             "--pg", PG, "--secret", secret, "--trusted-proxies", "127.0.0.1", "--threads", "4"],
            stdout=log, stderr=log)

    a, b, front = free_port(), free_port(), free_port()
    nginx_dir = os.path.join(tmp, "nginx")
    os.makedirs(nginx_dir)
    os.chmod(nginx_dir, 0o777)
    conf = os.path.join(nginx_dir, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
daemon off;
worker_processes 1;
pid {nginx_dir}/nginx.pid;
error_log {nginx_dir}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    access_log off;
    client_body_temp_path {nginx_dir}/body;
    proxy_temp_path {nginx_dir}/proxy;
    fastcgi_temp_path {nginx_dir}/fastcgi;
    uwsgi_temp_path {nginx_dir}/uwsgi;
    scgi_temp_path {nginx_dir}/scgi;
    upstream velmora {{
        server 127.0.0.1:{a} max_fails=1 fail_timeout=30s;
        server 127.0.0.1:{b} max_fails=1 fail_timeout=30s;
        keepalive 16;
    }}
    server {{
        listen 127.0.0.1:{front};
        client_max_body_size 64k;
        location / {{
            proxy_pass http://velmora;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Host $host;
            proxy_set_header X-Real-IP $remote_addr;
            proxy_next_upstream error timeout;
            proxy_connect_timeout 2s;
        }}
    }}
}}
""")
    nginx = None
    try:
        start(a)
        if not wait_health(a):
            sys.exit("the first process did not start: " + open(os.path.join(tmp, f"server-{a}.log")).read())
        start(b)  # the second finds the schema made by the first
        check(wait_health(b), "both processes answer")
        nginx = subprocess.Popen([find_nginx(), "-c", conf, "-p", nginx_dir],
                                 stdout=subprocess.DEVNULL, stderr=open(os.path.join(nginx_dir, "out.log"), "w"))
        check(wait_health(front), "nginx answers in front of them")

        # The account journey through nginx; its calls land on both processes.
        verifier, challenge = pkce()
        s, start_body = call(front, "POST", "/api/v1/auth/password",
                             {"mode": "signup", "email": "scale@example.com",
                              "password": "Basra-Palm-88", "challenge": challenge})
        check(s == 200, "sign-up starts through nginx")
        profile = {"name": "زينب علي حسن", "province": "البصرة", "school": "",
                   "grade": "sci6", "consent": True}
        s, done = call(front, "POST", "/api/v1/auth/finish",
                       {"flow": start_body.get("flow", ""), "verifier": verifier, "profile": profile})
        check(s == 200 and "token" in done, "sign-up finishes (on either process)")
        token = done.get("token", "")
        mes = [call(front, "POST", "/api/v1/me", {}, token)[0] for _ in range(4)]
        check(mes == [200] * 4, "the session holds on both processes")
        s, upd = call(front, "POST", "/api/v1/me/update", {"grade": "lit6"}, token)
        check(s == 200 and upd.get("student", {}).get("grade") == "lit6", "a profile change")
        # The other process hears of a change by the database's notice, a moment after the
        # commit; a kept session is never trusted longer than five seconds in any case.
        check(settles(lambda: [call(front, "POST", "/api/v1/me", {}, token)[1].get("student", {}).get("grade")
                               for _ in range(2)] == ["lit6", "lit6"]),
              "the change is seen through the other process too")
        check(call(front, "POST", "/api/v1/me/logout", {}, token)[0] == 200, "sign-out")
        check(settles(lambda: [call(front, "POST", "/api/v1/me", {}, token)[0] for _ in range(2)] == [401, 401]),
              "the token is refused by both processes")

        # The report route allows 60 a minute per address: the count is shared.
        statuses = [call(front, "POST", "/api/v1/report",
                         {"item": f"limit-{i}", "reason": "other"}, source="127.0.7.7")[0]
                    for i in range(70)]
        check(statuses.count(200) == 60 and statuses.count(429) == 10,
              f"one address's limit holds across both processes (200: {statuses.count(200)}, "
              f"429: {statuses.count(429)})")

        # A write load while one process is killed.
        acknowledged, lock = [], threading.Lock()
        stop = threading.Event()
        failed = [0]

        def writer(n):
            i = 0
            while not stop.is_set():
                item = f"w-{n}-{i}"
                # A fresh address every 40 reports keeps under the per-address limit.
                source = f"127.0.{100 + n}.{i // 40 % 250 + 1}"
                s, _ = call(front, "POST", "/api/v1/report", {"item": item, "reason": "other"},
                            source=source)
                with lock:
                    if s == 200:
                        acknowledged.append(item)
                    else:
                        failed[0] += 1
                i += 1

        def answered():
            with lock:
                return len(acknowledged)

        def wait_for(done, seconds=60):
            end = time.time() + seconds
            while time.time() < end and not done():
                time.sleep(0.05)
            return done()

        threads = [threading.Thread(target=writer, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        # The kill lands in the middle of the load, and the load goes on until the process left
        # has answered a good share of it alone, however slow the machine.
        check(wait_for(lambda: answered() >= 40), f"the load is answered before the kill ({answered()})")
        procs[a].send_signal(signal.SIGKILL)
        procs[a].wait()
        at_kill = answered()
        check(wait_for(lambda: answered() >= at_kill + 40),
              f"the load is answered after the kill ({answered() - at_kill})")
        stop.set()
        for t in threads:
            t.join()
        psql = None
        for d in sorted(os.listdir("/usr/lib/postgresql")):
            candidate = f"/usr/lib/postgresql/{d}/bin/psql"
            if os.access(candidate, os.X_OK):
                psql = candidate
        stored = set(subprocess.run([psql, PG, "-Atc", "SELECT item FROM reports WHERE item LIKE 'w-%'"],
                                    capture_output=True, text=True, check=True).stdout.split())
        missing = [x for x in acknowledged if x not in stored]
        check(len(acknowledged) > 50, f"the load was answered ({len(acknowledged)} acknowledged, "
                                      f"{failed[0]} not)")
        check(not missing, f"every acknowledged write is stored ({len(missing)} missing)")
        check(call(front, "GET", "/health")[0] == 200, "the other process goes on serving")
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        for p in procs.values():
            if p.poll() is None:
                p.terminate()
                p.wait()
        shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)


main()
