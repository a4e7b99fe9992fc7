#!/usr/bin/env python3
"""The browser view's bounds under the loads that once took it down, each
figure beside its goal: standard output under a drag flood, the pointer
events a flood leaves queued and the time SIGTERM takes, memory under a
flood of new words and under slow readers of large answers, and a request
with the token beside connections that never show it. Every load ends by
itself and output is counted through a pipe, never kept.

Usage: bench/serve_attack.py [NORVA_RUN] [--seconds S] [--baseline OLD_NORVA_RUN]
S is the length of the drag flood (60 for the goal; 10 by default). With a
baseline, the word, slow-reader and long page script cases also run on it,
side by side (the drag flood does not: an unbounded one would write
gigabytes)."""
import argparse
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
ap = argparse.ArgumentParser()
ap.add_argument("runner", nargs="?", default=os.path.join(here, "..", "build", "bin", "norva-run"))
ap.add_argument("--seconds", type=float, default=10)
ap.add_argument("--baseline")
args = ap.parse_args()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, runner, script):
        self.dir = tempfile.mkdtemp(prefix="norva_bench_")
        path = os.path.join(self.dir, "s.txt")
        with open(path, "w") as f:
            f.write(script)
        self.port = free_port()
        self.proc = subprocess.Popen([runner, "--serve", str(self.port), path],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.printed = 0
        threading.Thread(target=self._count, daemon=True).start()
        self.watchdog = threading.Timer(600, self.proc.kill)
        self.watchdog.start()
        line = self.proc.stderr.readline().decode()
        m = re.search(r"on (http://\S+) until interrupted", line)
        if not m:
            self.proc.kill()
            sys.exit("norva-run did not serve: " + line)
        q = m.group(1).split("?", 1)
        self.token = q[1][len("token="):] if len(q) > 1 else ""

    def _count(self):
        while True:
            chunk = self.proc.stdout.read1(1 << 16)
            if not chunk:
                return
            self.printed += len(chunk)

    def request(self, method, path, body=None, timeout=30):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        headers = {"X-Norva-Token": self.token, "Content-Type": "application/json"}
        sep = "&" if "?" in path else "?"
        c.request(method, path + (sep + "token=" + self.token if self.token else ""),
                  json.dumps(body) if body is not None else None, headers)
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    def rss_mb(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS"):
                    return int(line.split()[1]) / 1024
        return 0

    def stop(self):
        t0 = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.watchdog.cancel()
        return time.monotonic() - t0


rows = []


def row(case, figure, goal, ok):
    rows.append((case, figure, goal, "yes" if ok else "NO"))
    print("%-58s %-22s %-12s %s" % rows[-1], flush=True)


BANK = "new A tallybank @size 32767 @contdata 1 @patching_rect 0 0 400 140\n"

# 1. Ten clients drag over a bank of 32767 sliders.
s = Server(args.runner, BANK)
end = time.monotonic() + args.seconds
sent = [0]


def drag(k):
    batch = [{"kind": "down", "x": 1, "y": 1}]
    batch += [{"kind": "drag", "x": (i * 7 + k) % 400, "y": (i * 3) % 140} for i in range(998)]
    batch += [{"kind": "up", "x": 1, "y": 1}]
    while time.monotonic() < end:
        try:
            s.request("POST", "/api/box/A/mouse", {"events": batch}, timeout=10)
            sent[0] += len(batch)
        except OSError:
            pass


threads = [threading.Thread(target=drag, args=(k,)) for k in range(10)]
for t in threads:
    t.start()
for t in threads:
    t.join()
mb = s.printed / 1e6
row("drag flood, 10 clients, %g s: standard output" % args.seconds, "%.2f MB" % mb,
    "<= %g MB" % (10 * args.seconds / 60), mb <= 10 * args.seconds / 60)
row("drag flood: pointer events sent", "%d" % sent[0], "", True)
took = s.stop()
row("drag flood: SIGTERM to exit", "%.2f s" % took, "<= 2 s", took <= 2)


def words_case(runner, label):
    s = Server(runner, "new A tallybank @size 4\n")
    time.sleep(0.3)
    r0 = s.rss_mb()
    for i in range(200):
        words = " ".join("w%d_%d" % (i, k) for k in range(90000))[:1000000]
        try:
            s.request("POST", "/api/box/A/line", {"line": "setMessage " + words})
        except OSError:
            pass
    grew = s.rss_mb() - r0
    s.stop()
    row("200 lines of unique words: RSS growth%s" % label, "%.0f MB" % grew, "<= 50 MB",
        grew <= 50)


def slow_readers(s, path, n):
    """n connections that ask for `path` and then read nothing, through a
    small receive buffer."""
    sep = "&" if "?" in path else "?"
    req = "GET %s%stoken=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path, sep, s.token, s.port)
    socks = []
    for _ in range(n):
        c = socket.create_connection(("127.0.0.1", s.port))
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        c.sendall(req.encode())
        socks.append(c)
    return socks


def slow_case(runner, label):
    s = Server(runner, "new A tallybank @size 4\n")
    control = "\x01" * 16000
    for i in range(300):
        s.request("POST", "/api/box/A/line", {"line": "\"%s\"" % control})
    time.sleep(0.3)
    r0 = s.rss_mb()
    socks = slow_readers(s, "/api/poll?since=0", 250)
    time.sleep(3)
    grew = s.rss_mb() - r0
    for c in socks:
        c.close()
    s.stop()
    row("250 slow readers of the poll after 300 control lines%s" % label, "+%.0f MB RSS" % grew,
        "<= 300 MB", grew <= 300)


def beside_case(runner, label):
    """A request beside a script from the page that would run for hours (a
    server and a script each, 0.2 s into it): sent again until answered,
    timed from its first try."""
    for what, method, path, body in [("a GET of the page", "GET", "/index.html", None),
                                     ("a poll", "GET", "/api/poll?since=0", None),
                                     ("a line", "POST", "/api/box/A/line", {"line": "list 1 2"})]:
        s = Server(runner, BANK)
        loader = threading.Thread(target=lambda: s.request("POST", "/api/script", {
            "script": "new A tallybank\nrepeat 2000000000 A list 1 2 3\n"}))
        loader.start()
        time.sleep(0.2)
        t0 = time.monotonic()
        status = None
        while status is None and time.monotonic() - t0 < 20:
            try:
                status, _ = s.request(method, path, body, timeout=5)
            except OSError:
                time.sleep(0.01)
        ms = (time.monotonic() - t0) * 1000
        row("%s beside a long page script%s" % (what, label), "%s in %.0f ms" % (status, ms),
            "served", status == 200 and ms < 100)
        loader.join()
        s.stop()


def script_readers_case(runner, label, boxes=200, readers=100):
    """Slow readers of the saved script of many large banks, and a request
    beside them."""
    s = Server(runner, "".join("new B%d tallybank @size 32767 @patching_rect 0 0 400 140\n" % i
                               for i in range(boxes)))
    status, body = s.request("GET", "/api/script", timeout=120)
    size = len(body)
    del body
    time.sleep(0.3)
    r0 = s.rss_mb()
    socks = slow_readers(s, "/api/script", readers)
    time.sleep(5)
    grew = s.rss_mb() - r0
    t0 = time.monotonic()
    try:
        st, _ = s.request("GET", "/api/boxes", timeout=10)
    except OSError:
        st = "no answer"
    ms = (time.monotonic() - t0) * 1000
    for c in socks:
        c.close()
    s.stop()
    row("%d slow readers of a %.0f MB saved script%s" % (readers, size / 1e6, label),
        "+%.0f MB RSS" % grew, "bounded", grew <= 64)
    row("a request beside them%s" % label, "%s in %.0f ms" % (st, ms), "200", st == 200)


words_case(args.runner, "")
slow_case(args.runner, "")
beside_case(args.runner, "")
script_readers_case(args.runner, "")
if args.baseline:
    words_case(args.baseline, " (baseline)")
    slow_case(args.baseline, " (baseline)")
    beside_case(args.baseline, " (baseline)")
    script_readers_case(args.baseline, " (baseline)")

# 5. Connections that never show the token beside one that does.
s = Server(args.runner, "new A tallybank @size 4\n")
idle = [socket.create_connection(("127.0.0.1", s.port)) for _ in range(300)]
t0 = time.monotonic()
status, _ = s.request("GET", "/api/boxes")
ms = (time.monotonic() - t0) * 1000
row("a request with the token beside 300 idle connections", "%d in %.0f ms" % (status, ms),
    "200", status == 200)
time.sleep(6)
alive = 0
for c in idle:
    c.setblocking(False)
    try:
        alive += c.recv(1) != b""
    except BlockingIOError:
        alive += 1
    except OSError:
        pass
    c.close()
row("idle connections still open after 6 s", "%d of 300" % alive, "0", alive == 0)
s.stop()
