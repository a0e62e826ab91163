#!/usr/bin/env python3
"""Scripted HTTP/HTTPS server for the update tests (standard library only).

    testserver.py --script FILE --log FILE [--bind ADDR] [--http-port N]
                  [--https-port N --cert PEM --key PEM]

The script is a JSON file, read again for every request, so a test changes
the server's answers by rewriting it:

    {"routes": [{"method": "GET", "path": "/inst/pellix_ver.html?pctype=kupa",
                 "status": 200, "reason": "OK", "headers": {"Location": "..."},
                 "body": "text", "body_file": "/path", "hang": false,
                 "delay_ms": 0, "stall_after": null}]}

A route matches on the method ("*" for any) and the whole request target
(path with query). The first match answers; none gives 404. "hang" never
answers (the connection stays open); "delay_ms" waits before the status
line; "stall_after" sends that many body bytes and then falls silent;
"trickle_ms" sends the body one byte per that many milliseconds; "endless"
sends zero bytes without end (announced as "announce" bytes when given,
else with no length at all) until the client goes.
Every request is appended to the log as one JSON line (method, target,
headers, scheme). Once listening it prints "READY <http_port> <https_port>".
"""
import argparse
import json
import socketserver
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()


def make_handler(args, scheme):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *a):
            pass

        def record(self):
            entry = {"method": self.command, "target": self.path, "scheme": scheme,
                     "headers": {k: v for k, v in self.headers.items()}}
            with LOG_LOCK, open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

        def route(self):
            try:
                with open(args.script, encoding="utf-8") as f:
                    routes = json.load(f).get("routes", [])
            except (OSError, ValueError):
                routes = []
            for r in routes:
                if r.get("method", "*") in ("*", self.command) and r.get("path") == self.path:
                    return r
            return {"status": 404, "reason": "Not Found", "body": "not here"}

        def answer(self):
            self.record()
            r = self.route()
            if r.get("hang"):
                time.sleep(3600)
                return
            if r.get("delay_ms"):
                time.sleep(r["delay_ms"] / 1000.0)
            if r.get("endless"):
                self.send_response(r.get("status", 200), r.get("reason"))
                if "announce" in r:
                    self.send_header("Content-Length", str(r["announce"]))
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                chunk = bytes(65536)
                try:
                    while self.command != "HEAD":
                        self.wfile.write(chunk)
                except OSError:
                    pass
                return
            if "body_file" in r:
                with open(r["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = r.get("body", "").encode("utf-8")
            self.send_response(r.get("status", 200), r.get("reason"))
            for k, v in r.get("headers", {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command == "HEAD":
                return
            trickle = r.get("trickle_ms")
            if trickle:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(trickle / 1000.0)
                return
            stall = r.get("stall_after")
            if stall is not None:
                self.wfile.write(body[:stall])
                self.wfile.flush()
                time.sleep(3600)
                return
            self.wfile.write(body)

        do_GET = answer
        do_HEAD = answer

    return Handler


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # HTTPServer would look its own name up in DNS here; the test
        # namespaces have none, and nothing may leave the machine anyway.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--script", required=True)
    p.add_argument("--log", required=True)
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--http-port", type=int, default=0)
    p.add_argument("--https-port", type=int)
    p.add_argument("--cert")
    p.add_argument("--key")
    args = p.parse_args()

    http = Server((args.bind, args.http_port), make_handler(args, "http"))
    servers = [http]
    https_port = 0
    if args.https_port is not None:
        https = Server((args.bind, args.https_port), make_handler(args, "https"))
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        https.socket = ctx.wrap_socket(https.socket, server_side=True)
        https_port = https.server_address[1]
        servers.append(https)
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print("READY %d %d" % (http.server_address[1], https_port), flush=True)
    try:
        threading.Event().wait()  # until the test ends us by our PID
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
