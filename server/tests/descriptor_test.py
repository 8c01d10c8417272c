#!/usr/bin/env python3
"""The service at its descriptor limit: velmora-server started with a low
RLIMIT_NOFILE (the test lowers it instead of opening tens of thousands of
sockets). The soft limit is raised to the hard one at start; the connection
cap sits below the limit with room to spare; connections past the cap are
closed at once rather than left hanging; and once they go, /health answers.

Usage: descriptor_test.py PATH/TO/velmora-server
"""
import http.client
import json
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

SERVER = sys.argv[1]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def health(port, timeout=10):
    """The status of GET /health, 0 when the connection closed unanswered, None on a time-out."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", "/health")
        return conn.getresponse().status
    except socket.timeout:
        return None
    except (OSError, http.client.HTTPException):
        return 0
    finally:
        conn.close()


def start(tmp, soft, hard):
    port = free_port()
    out = open(os.path.join(tmp, f"log-{soft}-{hard}"), "w+")
    proc = subprocess.Popen(
        [SERVER, "--listen", f"127.0.0.1:{port}", "--data", os.path.join(tmp, "data"),
         "--secret", "d" * 43, "--threads", "4"],
        stdout=out, stderr=subprocess.STDOUT,
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard)))
    listening = None
    for _ in range(400):
        out.seek(0)
        for line in out:
            try:
                entry = json.loads(line)
            except ValueError:
                continue
            if entry.get("event") == "listening":
                listening = entry
        if listening and health(port) == 200:
            break
        time.sleep(0.05)
    return proc, port, listening or {}


def main():
    # This process holds the idle connections: it needs more descriptors than the server.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
    with tempfile.TemporaryDirectory() as tmp:
        proc, port, info = start(tmp, 64, 256)
        try:
            check(info.get("descriptors") == 256,
                  f"the soft limit is raised to the hard one at start ({info.get('descriptors')})")
            cap = info.get("connections", 0)
            check(0 < cap < 256 // 2, f"the connection cap leaves room below the limit ({cap})")

            idle = []
            for _ in range(400):
                s = socket.socket()
                s.settimeout(10)
                try:
                    s.connect(("127.0.0.1", port))
                except OSError:
                    s.close()
                    continue
                idle.append(s)
            # Past the cap a probe is closed at once, or answered: never left waiting.
            probes = [health(port) for _ in range(10)]
            check(None not in probes, f"probes at the cap are answered or closed, never hang ({probes})")
            check(proc.poll() is None, "the service is still running")

            for s in idle:
                s.close()
            answered = False
            for _ in range(200):
                if health(port) == 200:
                    answered = True
                    break
                time.sleep(0.05)
            check(answered, "/health answers once the idle connections are gone")
        finally:
            proc.terminate()
            proc.wait(timeout=20)
    if failures:
        print(f"{len(failures)} failed", file=sys.stderr)
        sys.exit(1)


main()
