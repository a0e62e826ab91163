#!/usr/bin/env python3
"""The owner's alerts end to end, over tools/virtual-lan.

    alerts_e2e.py --pellix PATH --codec PATH

Starts Pellix --headless in the server namespace with a webhook in cdset.ini
that points at a small HTTP receiver in the client namespace (this process),
makes two pools dry (every Diablo II key held back, both Steam accounts
leased) and has the PCs keep asking for them for several seconds. The
receiver answers the first POST with 503, the others with 200. Then:
exactly one alert was delivered per dry pool (the first retried after its
back-off, with one log line), each a JSON object with "room", "event",
"pool" and "text", posted to the hook's path; and the hook's secret is in no
log line. Needs root; exits 77 (skip) otherwise.
"""

import argparse
import http.server
import json
import os
import socketserver
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_e2e as e2e  # noqa: E402

SECRET = "T0KEN-SECRET-4711"
HOOK_PORT = 8099
HOOK_PATH = f"/hooks/{SECRET}?key={SECRET}"
ASKING_AT_MOST = 20.0
ASKING_AFTER = 1.5


class Receiver(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address):
        super().__init__(address, Hook)
        self.posts = []   # (path, status answered, parsed body)
        self.lock = threading.Lock()

    def server_bind(self):
        # HTTPServer's own looks the address's name up: seconds without DNS.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class Hook(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(min(length, 65536))
        try:
            body = json.loads(raw)
        except ValueError:
            body = {"unparsed": raw.decode("utf-8", "replace")}
        with self.server.lock:
            status = 503 if not self.server.posts else 200
            self.server.posts.append((self.path, status, body, self.headers.get("Content-Type", "")))
        self.send_response(status)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


def prepare(server, codec):
    """Every Diablo II key held back (checked off); cdset.ini names the hook."""
    lines = []
    for name, keys in (("Diablo2", e2e.D2), ("Diablo2_Exp", e2e.D2X)):
        lines.append(f"[{name}]")
        lines += [f"{s}=0" for s in codec.scramble(*keys)]
    lines.append("[Steam]")
    for user, password, uniq in e2e.STEAM:
        sid, spw = codec.scramble(user, password)
        lines.append(f"{sid}_{uniq}={spw}")
    with open(server.list_path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp949"))
    with open(os.path.join(server.dir, "cdset.ini"), "wb") as f:
        f.write(("[setup]\r\nrandom_key=0\r\n[alerts]\r\n"
                 f"webhook_url=http://{e2e.C1}:{HOOK_PORT}{HOOK_PATH}\r\nroom=Test room\r\n").encode())


def run(server, room, receiver):
    e2e.check(server.lines(f"alerts : to http://{e2e.C1}:{HOOK_PORT} for room Test room"),
              "no start line naming the hook by scheme and host")
    room.ask_one("multicast", e2e.query(e2e.C1, e2e.STEAM_PATH, "Steam"), e2e.C1, "ack_loginid")
    room.ask_one("multicast", e2e.query(e2e.C2, e2e.STEAM_PATH, "Steam"), e2e.C2, "ack_loginid")
    # The PCs keep asking the two dry pools (a PC's requests closer than the
    # intake's duplicate window are dropped there, so each PC asks one pool).
    # They ask until both alerts are in (the first after its 503 and
    # back-off), and then ASKING_AFTER seconds more: no further alert may come.
    asked = 0
    deadline = time.monotonic() + ASKING_AT_MOST
    until = None
    while time.monotonic() < (until or deadline):
        if until is None:
            with receiver.lock:
                if sum(status == 200 for _path, status, *_ in receiver.posts) >= 2:
                    until = time.monotonic() + ASKING_AFTER
        for ip in (e2e.C1, e2e.C2):
            room.send("multicast", e2e.query(ip, e2e.D2_PATH, "Diablo2", param=str(asked)), ip, wait=0.0, first=False)
        room.send("multicast", e2e.query(e2e.C3, e2e.STEAM_PATH, "Steam", param=str(asked)), e2e.C3, wait=0.0,
                  first=False)
        asked += 1
        time.sleep(0.25)
    time.sleep(0.5)   # a POST on its way lands

    with receiver.lock:
        posts = list(receiver.posts)
    delivered = [body for _path, status, body, _type in posts if status == 200]
    e2e.check(all(path == HOOK_PATH for path, *_ in posts), f"posted to another path: {[p[0] for p in posts]}")
    e2e.check(all(kind.startswith("application/json") for *_, kind in posts), "not sent as application/json")
    pools = sorted(body.get("pool", "") for body in delivered)
    e2e.check(pools == ["Diablo2", "Steam"],
              f"want exactly one delivered alert per dry pool while the PCs kept asking "
              f"({asked} rounds), got {pools}; posts: {posts}")
    for body in delivered:
        e2e.check(body.get("event") == "pool_refusing" and body.get("room") == "Test room",
                  f"event or room wrong: {body}")
        e2e.check(isinstance(body.get("text"), str) and body["text"].startswith("[Test room] " + body["pool"] + ":"),
                  f"the text chat services show is missing or wrong: {body}")
    e2e.check(len(posts) == 3 and posts[0][1] == 503 and posts[0][2]["pool"] == posts[1][2]["pool"],
              f"the first alert was not tried again after the 503: {posts}")
    retries = server.lines(f"alerts : http://{e2e.C1}:{HOOK_PORT} answered HTTP 503 to the pool_refusing alert; "
                           "again in 2 s (attempt 1 of 5)")
    e2e.check(len(retries) == 1, f"want one log line for the failed attempt, got {retries}")
    for name, text in (("stderr", server.log()), ("pellix.log", server.file_log())):
        e2e.check(SECRET not in text, f"the hook's secret is in {name}")
    return asked


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pellix", required=True)
    parser.add_argument("--codec", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("SKIP: the end-to-end tests need root to create network namespaces")
        return 77
    if "VLAN_CLIENT_NS" not in os.environ:
        # The distribution hosts answer at once (nothing listens there), so
        # the server's first update check ends before SIGTERM asks it to.
        return subprocess.call([e2e.VLAN, "run", "--clients", "3", "--host", "127.0.0.1 dist1.pellix.invalid",
                                "--host", "127.0.0.1 dist2.pellix.invalid", "--", sys.executable, *sys.argv])

    e2e.enter_client_namespace()
    receiver = Receiver((e2e.C1, HOOK_PORT))
    threading.Thread(target=receiver.serve_forever, daemon=True).start()
    codec = e2e.Codec(args.codec)
    server = e2e.Server(args.pellix, codec, headless=True)
    ledger = e2e.Ledger(codec)
    ledger.entries = dict(server.account_entries())
    room = e2e.Room(ledger)
    prepare(server, codec)
    try:
        server.start()
        asked = run(server, room, receiver)
        server.stop()
        print(f"alerts: passed (one alert per dry pool over {asked} rounds of asking)")
        return 0
    except e2e.Failure as e:
        print(f"FAIL alerts: {e}")
        print("---- server log (last 60 lines) ----")
        print("\n".join(server.log().splitlines()[-60:]))
        return 1
    finally:
        server.cleanup()
        receiver.shutdown()


if __name__ == "__main__":
    sys.exit(main())
