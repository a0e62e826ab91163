#!/usr/bin/env python3
"""Client PC stand-in for the update end-to-end test: sends "query_cdkey" as
a UDP broadcast to port 1242 (inside the test's namespace LAN only) and
prints how long each reply took, in milliseconds, one line per query.

    lan_client.py --ip 10.231.0.2 --count 4 --gap-ms 1200 --timeout-ms 2000
Exit status 1 when a query got no reply within the time-out."""
import argparse
import json
import socket
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--ip", required=True)
    p.add_argument("--count", type=int, default=4)
    p.add_argument("--gap-ms", type=int, default=1200)  # beyond the 1000 ms duplicate filter
    p.add_argument("--timeout-ms", type=int, default=2000)
    a = p.parse_args()

    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(("0.0.0.0", 1242))
    failed = False
    for n in range(a.count):
        process = "Diablo II.exe"
        query = {"command": "query_cdkey", "ip": a.ip, "path": "C:\\Games\\Diablo II\\" + process,
                 "game": "Diablo2", "param": "run-%d" % n, "process": process}
        start = time.monotonic()
        s.sendto(json.dumps(query).encode("ascii"), ("255.255.255.255", 1242))
        deadline = start + a.timeout_ms / 1000.0
        answered = None
        while answered is None and time.monotonic() < deadline:
            s.settimeout(max(0.001, deadline - time.monotonic()))
            try:
                data, _ = s.recvfrom(65536)
            except socket.timeout:
                break
            try:
                reply = json.loads(data.decode("cp949"))
            except ValueError:
                continue
            if reply.get("command") in ("ack_cdkey", "none_cdkey") and reply.get("param") == query["param"]:
                answered = (time.monotonic() - start) * 1000.0
        if answered is None:
            print("query %d: no reply" % n, flush=True)
            failed = True
        else:
            print("query %d: %.1f ms" % (n, answered), flush=True)
        time.sleep(a.gap_ms / 1000.0)
    return 1 if failed else 0


if __name__ == "__main__":
    raise SystemExit(main())
