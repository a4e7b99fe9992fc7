#!/usr/bin/env python3
"""norva-run --serve under load, as a page that floods it would load it: the
output stays bounded and SIGTERM ends the server within 2 s, whether the
drawing thread has a flood of pointer events to go through or the main
thread runs a script from the page that would never end; beside that script
requests are answered, and its answer says how it went. Every run ends by
itself: the floods are timed, the server is killed after 20 s."""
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

NORVA_RUN = sys.argv[1]
BANK = "new A tallybank @size 32767 @contdata 1 @patching_rect 0 0 400 140\n"


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


class Server:
    def __init__(self, script):
        self.dir = tempfile.mkdtemp(prefix="norva_serve_stop_")
        path = os.path.join(self.dir, "s.txt")
        with open(path, "w") as f:
            f.write(script)
        self.proc = subprocess.Popen([NORVA_RUN, "--serve", str(free_port()), path],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Counted and dropped, never kept: unbounded output would fill the disk.
        self.printed = 0
        self.reader = threading.Thread(target=self.count_output)
        self.reader.start()
        self.watchdog = threading.Timer(20, self.proc.kill)
        self.watchdog.start()
        line = self.proc.stderr.readline().decode()
        m = re.search(r"on (http://[^ ]+) until interrupted", line)
        if not m:
            self.proc.kill()
            sys.exit("norva-run did not start serving: " + line)
        self.url = m.group(1)
        hostport = re.match(r"http://([^/]+)/", self.url).group(1)
        self.host, self.port = hostport.rsplit(":", 1)
        self.query = self.url[self.url.index("/", 7) + 1:].lstrip("?")
        self.token = self.query[len("token="):] if self.query.startswith("token=") else ""

    def get(self, path):
        c = http.client.HTTPConnection(self.host, int(self.port), timeout=5)
        c.request("GET", path, headers={"X-Norva-Token": self.token})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    def post(self, path, body, timeout=5):
        c = http.client.HTTPConnection(self.host, int(self.port), timeout=timeout)
        sep = "&" if "?" in path else "?"
        target = path + (sep + self.query if self.query else "")
        c.request("POST", target, json.dumps(body), {"Content-Type": "application/json"})
        r = c.getresponse()
        data = r.read()
        c.close()
        return r.status, data

    def stop_time(self):
        """Seconds from SIGTERM to the end of the process."""
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.watchdog.cancel()
        took = time.monotonic() - start
        self.reader.join()
        os.remove(os.path.join(self.dir, "s.txt"))
        os.rmdir(self.dir)
        return took

    def count_output(self):
        while True:
            chunk = self.proc.stdout.read1(1 << 16)
            if not chunk:
                return
            self.printed += len(chunk)


failures = []


def check(ok, what):
    print(("ok: " if ok else "FAILED: ") + what)
    if not ok:
        failures.append(what)


# Pointer events, ten clients for 2 s: drags over the whole bank.
s = Server(BANK)
end = time.monotonic() + 2
replies = {}


def flood(k):
    drag = [{"kind": "drag", "x": (i * 7 + k) % 400, "y": (i * 3) % 140} for i in range(1000)]
    batch = [{"kind": "down", "x": 1, "y": 1}] + drag + [{"kind": "up", "x": 1, "y": 1}]
    while time.monotonic() < end:
        try:
            status, _ = s.post("/api/box/A/mouse", {"events": batch[:1000]})
            replies[status] = replies.get(status, 0) + 1
        except OSError:
            replies["error"] = replies.get("error", 0) + 1


threads = [threading.Thread(target=flood, args=(k,)) for k in range(10)]
for t in threads:
    t.start()
for t in threads:
    t.join()
took = s.stop_time()
check(took < 2, "SIGTERM after a flood of pointer events ends the server in %.2f s" % took)
size = s.printed
check(size < 100000, "the flood printed %d bytes (replies %s)" % (size, replies))

# A script from the page that would run for hours runs beside the served
# boxes, which go on answering, and SIGTERM still ends the server at once.
LONG = "new A tallybank @size 32767 @listresize 0\nrepeat 2000000000 A list 1 2 3\n"


def load_aside(server, text, into):
    try:
        into["reply"] = server.post("/api/script", {"script": text}, timeout=30)
    except OSError as e:
        into["reply"] = (0, str(e).encode())


s = Server(BANK)
answer = {}
loader = threading.Thread(target=load_aside, args=(s, LONG, answer))
loader.start()
time.sleep(0.2)
beside = [
    ("a GET of the page", lambda: s.get("/index.html"), 200),
    ("a poll", lambda: s.get("/api/poll?since=0"), 200),
    ("a line", lambda: s.post("/api/box/A/line", {"line": "list 1 2 3"}), 200),
    ("a second script", lambda: s.post("/api/script", {"script": "new B tallybank"}), 409),
]
for what, send, expected in beside:
    start = time.monotonic()
    try:
        status = send()[0]
    except OSError as e:
        status = str(e)
    took = time.monotonic() - start
    check(status == expected and took < 1 and "reply" not in answer,
          "%s beside the long script: %s in %.3f s%s" %
          (what, status, took, " (after the script ended)" if "reply" in answer else ""))
took = s.stop_time()
loader.join()
check(took < 2, "SIGTERM during a long script from the page ends the server in %.2f s" % took)

# One that runs to its budget is answered so.
s = Server(BANK)
answer = {}
load_aside(s, "new A tallybank\nrepeat 2000000000 repeat 0 A 1\n", answer)
status, body = answer["reply"]
said = json.loads(body) if status else {}
check(status == 400 and said.get("line") == 2 and "budget" in said.get("error", ""),
      "a script past its budget is answered so: %d %s" % (status, body[:120]))
s.stop_time()

# A script that fails is answered with its line, and the patch stays; one
# that runs is answered once it ran, and its boxes are served next.
s = Server(BANK)
status, body = s.post("/api/script", {"script": "new B tallybank\nbogus 1\n"})
said = json.loads(body)
check(status == 400 and said.get("ok") is False and said.get("line") == 2,
      "a failing script's answer says which line failed: %d %s" % (status, said))
status, body = s.get("/api/load")
check(status == 200 and json.loads(body).get("load") == said,
      "and so does /api/load: %s" % body[:120])
status, body = s.get("/api/boxes")
names = [b["name"] for b in json.loads(body)["boxes"]] if status == 200 else status
check(names == ["A"], "the patch was left as it was: %s" % names)
status, body = s.post("/api/script", {"script": "new B tallybank\n"})
check(status == 200 and json.loads(body).get("ok") is True,
      "a script that runs is answered so: %d %s" % (status, body[:80]))
names = None
for _ in range(50):
    try:
        status, body = s.get("/api/boxes")
        names = [b["name"] for b in json.loads(body)["boxes"]] if status == 200 else status
        if names == ["B"]:
            break
    except OSError:
        pass
    time.sleep(0.1)
check(names == ["B"], "its boxes are served next: %s" % names)
s.stop_time()

sys.exit(1 if failures else 0)
