#!/usr/bin/env python3
"""Client service benchmark over tools/virtual-lan (root).

    bench/service_lan_bench.py --pellix build/app/Pellix --codec build/tests/e2e/e2e_codec

Prints, for each channel, the request->reply latency (p50/p99) of account
requests on an idle queue beside a baseline measured in the same run over the
same veth (a plain UDP echo and a plain WebSocket echo, both served by a small
Python echo in the server namespace) and beside the time a List.ini-sized save
with its flushes takes in the server's folder (every lease makes one before
its reply leaves; --work-dir /dev/shm takes the disk out of the figures); then 1,000 requests from 100 client
addresses sent as one burst (lost replies, total time beside the drain's
design rate of 200 per second); the server's CPU time over 30 idle seconds
and its resident memory after the burst. Figures only, no goals.
"""

import argparse
import base64
import hashlib
import importlib.machinery
import json
import os
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
VLAN = os.path.join(ROOT, "tools", "virtual-lan")
SERVER = "10.231.0.1"
ECHO_UDP_PORT = 17001
ECHO_WS_PORT = 17002
CLIENTS = 100
STEAM_PATH = "C:\\Program Files\\Steam\\steam.exe"


# ---- echo servers (run in the server namespace) --------------------------------

def echo_servers():
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("", ECHO_UDP_PORT))
    tcp = socket.socket()
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("", ECHO_WS_PORT))
    tcp.listen(8)
    conns = {}
    while True:
        r, _, _ = select.select([udp, tcp, *conns], [], [])
        for s in r:
            if s is udp:
                data, addr = udp.recvfrom(65536)
                udp.sendto(data, addr)
            elif s is tcp:
                c, _ = tcp.accept()
                c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                conns[c] = b""
            else:
                chunk = s.recv(65536)
                if not chunk:
                    del conns[s]
                    s.close()
                    continue
                buf = conns[s] + chunk
                if b"HTTP/1.1" in buf[:200] and b"\r\n\r\n" in buf:
                    head, buf = buf.split(b"\r\n\r\n", 1)
                    key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key")][0]
                    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
                    s.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
                while len(buf) >= 6:
                    n = buf[1] & 0x7F
                    off = 2
                    if n == 126:
                        n = struct.unpack("!H", buf[2:4])[0]
                        off = 4
                    if len(buf) < off + 4 + n:
                        break
                    mask = buf[off:off + 4]
                    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(buf[off + 4:off + 4 + n]))
                    buf = buf[off + 4 + n:]
                    s.sendall(bytes([0x82, n]) + payload if n < 126 else bytes([0x82, 126]) + struct.pack("!H", n) + payload)
                conns[s] = buf


# ---- client side -------------------------------------------------------------

def load_probe():
    return importlib.machinery.SourceFileLoader("pellix_probe", os.path.join(ROOT, "tools", "pellix-probe")).load_module()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def fmt(values):
    return f"{percentile(values, 50) * 1e3:8.3f} {percentile(values, 99) * 1e3:8.3f}"


def enter_client_namespace():
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(f"/run/netns/{os.environ['VLAN_CLIENT_NS']}", os.O_RDONLY)
    if libc.setns(fd, 0x40000000) != 0:
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)


def proc_cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def run(args):
    probe = load_probe()
    ips = os.environ["VLAN_CLIENT_IPS"].split()
    codec = lambda *t: subprocess.run([args.codec, *t], capture_output=True, text=True, check=True).stdout.split()

    work = tempfile.mkdtemp(prefix="pellix-bench.", dir=args.work_dir)
    shutil.copy(args.pellix, os.path.join(work, "Pellix"))
    users = [f"bench{i:03d}" for i in range(CLIENTS)]
    scrambled = codec(*users, "password")
    lines = ["[Steam]"] + [f"{s}_{i}={scrambled[-1]}" for i, s in enumerate(scrambled[:-1])]
    with open(os.path.join(work, "List.ini"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())
    with open(os.path.join(work, "cdset.ini"), "wb") as f:
        f.write(b"[setup]\r\nrandom_key=0\r\n")

    echo = subprocess.Popen([VLAN, "server", sys.executable, os.path.abspath(__file__), "--echo-server"])
    server = subprocess.Popen([VLAN, "server", "env", "QT_QPA_PLATFORM=offscreen", os.path.join(work, "Pellix")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    enter_client_namespace()
    try:
        for _ in range(200):
            try:
                socket.create_connection((SERVER, 1241), timeout=0.5).close()
                socket.create_connection((SERVER, ECHO_WS_PORT), timeout=0.5).close()
                break
            except OSError:
                time.sleep(0.1)
        time.sleep(args.warmup)   # past the start-up work of the window
        samples = args.samples

        # Baselines.
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((ips[0], 0))
        udp_rtt = []
        for i in range(samples):
            t = time.perf_counter()
            udp.sendto(b'{"command":"echo"}', (SERVER, ECHO_UDP_PORT))
            udp.recvfrom(1000)
            udp_rtt.append(time.perf_counter() - t)
        ws = probe.WebSocketClient(SERVER, port=ECHO_WS_PORT, from_addr=ips[0])
        ws.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        ws_rtt = []
        for i in range(samples):
            t = time.perf_counter()
            ws.send_text(b'{"command":"echo"}')
            ws.receive(5)
            ws_rtt.append(time.perf_counter() - t)
        ws.close()

        # The disk's part: every lease saves List.ini (temporary file, flush,
        # rename, folder flush) before the reply leaves. Same folder, same size.
        save_rtt = []
        pool_bytes = open(os.path.join(work, "List.ini"), "rb").read()
        for i in range(samples):
            t = time.perf_counter()
            tmp = os.path.join(work, ".bench-save.tmp")
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.write(fd, pool_bytes)
            os.fsync(fd)
            os.close(fd)
            os.rename(tmp, os.path.join(work, ".bench-save.ini"))
            fd = os.open(work, os.O_RDONLY)
            os.fsync(fd)
            os.close(fd)
            save_rtt.append(time.perf_counter() - t)
            time.sleep(0.02)
        os.remove(os.path.join(work, ".bench-save.ini"))

        def request(ip, seq):
            return probe.write_json({"command": "query_cdkey", "ip": ip, "path": STEAM_PATH, "game": "Steam",
                                     "param": str(seq), "process": "steam.exe"})

        def is_reply(data, ip, seq):
            try:
                r = json.loads(data.decode("cp949"))
            except ValueError:
                return False
            return r.get("ip") == ip and r.get("param") == str(seq) and r.get("command") in ("ack_loginid", "none_loginid")

        # Pellix per channel, idle queue: one request at a time, 20 ms apart,
        # rotating over the client addresses (the duplicate filter only drops
        # a repeat from the address just before).
        results = {}
        listeners = probe.reply_listeners("multicast", ips[0])
        senders = {ip: probe.datagram_sender("multicast", ip) for ip in ips}
        # Broadcast before multicast: multicast, once heard, replaces it.
        for channel in ("websocket", "broadcast", "multicast"):
            rtt, lost = [], 0
            conns = {}
            if channel == "websocket":
                for ip in ips[:10]:
                    conns[ip] = probe.WebSocketClient(SERVER, from_addr=ip)
                    conns[ip].sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for i in range(samples):
                ip = ips[i % (10 if channel == "websocket" else len(ips))]
                text = request(ip, i).encode("utf-8" if channel == "websocket" else "cp949")
                t = time.perf_counter()
                if channel == "websocket":
                    conns[ip].send_text(text)
                    got = False
                    while not got:
                        frame = conns[ip].receive(2)
                        if frame is None:
                            break
                        got = is_reply(frame[1], ip, i)
                else:
                    probe.send_datagram(senders[ip], channel, text)
                    got, deadline = False, t + 2
                    while not got and (left := deadline - time.perf_counter()) > 0:
                        r, _, _ = select.select([s for _, s in listeners], [], [], left)
                        for _, s in listeners:
                            if s in r:
                                got = got or is_reply(s.recvfrom(65536)[0], ip, i)
                if got:
                    rtt.append(time.perf_counter() - t)
                else:
                    lost += 1
                # Let the other copy and any server-side echo of it go by.
                time.sleep(0.02)
                for _, s in listeners:
                    while select.select([s], [], [], 0)[0]:
                        s.recvfrom(65536)
                for c in conns.values():
                    # A zero time-out would return before reading anything.
                    while c.receive(0.001) is not None:
                        pass
            for c in conns.values():
                c.close()
            results[channel] = (rtt, lost)

        # Burst: 1,000 multicast requests from 100 addresses at once.
        burst = args.burst
        expected = {}
        t0 = time.perf_counter()
        for i in range(burst):
            ip = ips[i % len(ips)]
            probe.send_datagram(senders[ip], "multicast", request(ip, 100000 + i).encode())
            expected[(ip, str(100000 + i))] = True
        sent_s = time.perf_counter() - t0
        got = set()
        deadline = time.perf_counter() + burst / 200 * 3 + 5
        last = t0
        while len(got) < burst and time.perf_counter() < deadline:
            r, _, _ = select.select([listeners[1][1]], [], [], 1.0)   # the multicast copies
            if r:
                data = listeners[1][1].recvfrom(65536)[0]
                try:
                    m = json.loads(data.decode("cp949"))
                except ValueError:
                    continue
                key = (m.get("ip"), m.get("param"))
                if key in expected and key not in got:
                    got.add(key)
                    last = time.perf_counter()
        burst_s = last - t0
        rss = proc_rss_kib(server.pid)

        cpu0 = proc_cpu_seconds(server.pid)
        time.sleep(args.idle)
        idle_cpu = (proc_cpu_seconds(server.pid) - cpu0) / args.idle * 100

        print(f"\nClient service over the virtual LAN ({samples} requests per channel, idle queue, ms;"
              f" server folder in {os.path.dirname(work)})")
        print(f"{'path':44} {'p50':>8} {'p99':>8}  lost")
        print(f"{'baseline: plain UDP echo':44} {fmt(udp_rtt)}     0")
        print(f"{'baseline: plain WebSocket echo':44} {fmt(ws_rtt)}     0")
        print(f"{'baseline: List.ini-sized save with flushes':44} {fmt(save_rtt)}     0")
        for channel in ("broadcast", "multicast", "websocket"):
            rtt, lost = results[channel]
            print(f"{'Pellix ' + channel + ' request -> ack_loginid':44} {fmt(rtt) if rtt else '       -        -'} {lost:5d}")
        print(f"\nBurst: {burst} multicast requests from {len(ips)} addresses, sent in {sent_s * 1e3:.0f} ms")
        print(f"  replies: {len(got)} of {burst} (lost {burst - len(got)}), last after {burst_s:.2f} s;"
              f" design rate 200/s gives {burst / 200:.2f} s")
        print(f"Resident memory after the burst: {rss / 1024:.1f} MiB")
        print(f"Idle CPU over {args.idle:.0f} s: {idle_cpu:.2f} % of one core")
    finally:
        for p in (server, echo):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pellix")
    parser.add_argument("--codec")
    parser.add_argument("--samples", type=int, default=200)
    parser.add_argument("--burst", type=int, default=1000)
    parser.add_argument("--idle", type=float, default=30.0)
    parser.add_argument("--warmup", type=float, default=15.0, help="seconds between start and first request")
    parser.add_argument("--work-dir", help="folder for the server's copy and List.ini (default: the temporary folder); "
                        "each lease saves List.ini with a disk flush, so a tmpfs folder such as /dev/shm shows the "
                        "service's own latency without the disk's")
    parser.add_argument("--echo-server", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.echo_server:
        echo_servers()
        return 0
    if not args.pellix or not args.codec:
        parser.error("--pellix and --codec are needed")
    if os.geteuid() != 0:
        print("service_lan_bench: needs root for the network namespaces", file=sys.stderr)
        return 2
    if "VLAN_CLIENT_NS" not in os.environ:
        return subprocess.call([VLAN, "run", "--clients", str(CLIENTS), "--", sys.executable,
                                os.path.abspath(__file__), "--pellix", os.path.abspath(args.pellix),
                                "--codec", os.path.abspath(args.codec), "--samples", str(args.samples),
                                "--burst", str(args.burst), "--idle", str(args.idle),
                                "--warmup", str(args.warmup)]
                               + (["--work-dir", os.path.abspath(args.work_dir)] if args.work_dir else []))
    run(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
