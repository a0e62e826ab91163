#!/usr/bin/env python3
"""Client service benchmark over tools/virtual-lan (root).

    bench/service_lan_bench.py --pellix build/app/Pellix --codec build/tests/e2e/e2e_codec

Runs the real server in the virtual LAN's server namespace and measures from
the client namespace, over the same veth:

Latency rows, one request at a time on an idle queue, rotating over the
client addresses. Every row counts only replies of the kind its label names;
it prints the kinds it saw and refuses to print figures when it saw another
kind. The account pool holds more accounts than there are client addresses,
so every account request leases (a client's previous account goes back in
the same step); the "none" rows ask for a pool whose only account is leased
to another host, so nothing is leased and nothing saved.

Floors, measured in the same run and interleaved with the requests of each
row, so both see the same load: a plain round trip over the same veth (UDP
echo for the datagram rows, WebSocket echo for the WebSocket row, served by a
small echo in the server namespace) and a crash-safe save of the server's
current List.ini (temporary file, write, flush, rename, folder flush) made and
timed in the server namespace, in the server's folder. A lease's floor is
save + round trip; a "none" reply's floor is the round trip.

On the server's wire: a packet capture on the server's interface, in its
namespace (an AF_PACKET socket of the helper, kernel time stamps), pairs each
counted request's packet in with its reply's packet out on the row's channel
(by the request's "param"): the server's own time, no client cost counted.
Beside it, the crash-safe save of the same List.ini made the same way in the
server's folder between the row's own requests. The verdicts are these: a
lease row's p50 <= 1.25 x the save's p50 and p99 <= 2.5 x it. A row the
capture did not see whole (a request missed, a packet dropped, a reply of
another kind) prints no figures. A calibration before the rows checks that
the two are measured alike: the helper answers a request after a save of
List.ini; its wire time must hold its own in-process save (never shorter)
and exceed it by little (at p50 at most 0.5 ms or a tenth of the save,
whichever is more), else no wire row is printed.

Then a burst of 1,000 multicast requests from 100 addresses (replies, lost,
total time beside the 5.00 s of the drain's pace, the gaps between replies),
resident memory after it, the CPU the server uses while idle, and the 1,000-
and 10,000-entry lease figures of build/bench/pellix_bench beside their load
+ save baseline (once, after the last run).

Rooms (--room): "large", the default, is 100 client addresses and a pool of
200 accounts, with the burst; "small" is 16 client addresses asking in turn
and a List.ini of a few KB (16 Diablo II and 16 Warcraft III pairs, 20
accounts), without the burst: a sender holds at most 16 records of the
receive queue, so 16 PCs cannot send 1,000 requests at once. "both" runs the
small room, then the large one. --runs N makes N runs in a row, each with a
fresh LAN and server, and ends with a table of every run and one line saying
whether every channel met its target in every run. The server runs with its
window off screen, or as Pellix --headless with --headless.

Targets (printed, never enforced): on the wire, lease rows p50 <= 1.25 x
save p50 and p99 <= 2.5 x save p50; the burst within 5.1 s with none lost, judged only
with the server's folder on a disk (not tmpfs); idle CPU < 0.5 % of a core;
resident memory <= 50 MiB; a 10,000-entry lease within 1.5 x one load + one
save.
"""

import argparse
import base64
import collections
import hashlib
import importlib.machinery
import json
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
VLAN = os.path.join(ROOT, "tools", "virtual-lan")
SERVER = "10.231.0.1"
ECHO_UDP_PORT = 17001
ECHO_WS_PORT = 17002
SAVE_PORT = 17003
CALIBRATION_PORT = 17004
OTHER_HOST = "10.231.0.250"  # holds the one account of the exhausted pool; never sends
STEAM_PATH = "C:\\Program Files\\Steam\\steam.exe"
DRAIN_STEP = 0.005          # the drain serves one record per 5 ms
LEASE_TARGET = 1.25         # a lease row's p50 / floor p50
BURST_TARGET = 0.0051       # seconds per burst request
CHANNELS = ("broadcast", "websocket", "multicast")


class Room:
    """The room the server serves: client addresses, the pool's size, and
    whether a burst of 1,000 can come from it at all (a sender holds at most
    16 records of the receive queue, so 16 PCs cannot send 1,000 at once)."""

    def __init__(self, name, clients, accounts, pairs, ws_clients, burst):
        self.name, self.clients, self.accounts, self.pairs = name, clients, accounts, pairs
        self.ws_clients, self.burst = ws_clients, burst


ROOMS = {
    # 100 PCs and a pool of 200 accounts, the burst from all of them.
    "large": Room("large", clients=100, accounts=200, pairs=0, ws_clients=10, burst=True),
    # 16 PCs: 16 Diablo II and 16 Warcraft III pairs and 20 accounts, a List.ini of a few KB.
    "small": Room("small", clients=16, accounts=20, pairs=16, ws_clients=16, burst=False),
}
REPLY_KINDS = {"ack_cdkey", "none_cdkey", "ack_loginid", "none_loginid", "query_cdkey_list", "test"}


# ---- helper in the server namespace: echoes and the save floor ----------------

def crash_safe_save(folder, data):
    """The server's save, step for step: temporary file in the same folder,
    write, flush, rename over the target, flush the folder."""
    tmp = os.path.join(folder, ".bench-save.ini.tmp")
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
    try:
        os.write(fd, data)
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(tmp, os.path.join(folder, ".bench-save.ini"))
    dfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(dfd)
    finally:
        os.close(dfd)


# ---- the server's wire: a packet capture on its interface ---------------------

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_STATISTICS = 6
PACKET_OUTGOING = 4
MULTICAST_GROUP = "239.0.6.107"
PARAM = re.compile(rb'"param":\s*"(\d+)"')
COMMAND = re.compile(rb'"command":\s*"([a-z_]+)"')


def websocket_payloads(data):
    """The payloads of the WebSocket frames a TCP segment carries (a small
    message is one frame in one segment here), unmasked."""
    out = []
    while len(data) >= 2:
        n, off = data[1] & 0x7F, 2
        if n == 126:
            if len(data) < 4:
                break
            n, off = struct.unpack("!H", data[2:4])[0], 4
        elif n == 127:
            break
        masked = data[1] & 0x80
        mask = data[off:off + 4] if masked else None
        off += 4 if masked else 0
        payload = data[off:off + n]
        if mask:
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        out.append(payload)
        data = data[off + n:]
    return out


class WireCapture:
    """Every IPv4 packet of the server's interface with its kernel stamp: a
    request's packet in (stamped when the interface handed it up) and its
    reply's packet out (stamped when it was handed to the interface), paired
    by the request's "param". For a WebSocket reply the first segment that
    carries it counts; a datagram reply is a packet of its own."""

    def __init__(self):
        names = [n for _, n in socket.if_nameindex() if n != "lo"]
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        self.sock.bind((names[0], 0))
        self.inbound = {}    # param -> first stamp of its request
        self.outbound = {}   # (param, channel) -> (first stamp of its reply, command)
        self.lock = threading.Lock()
        threading.Thread(target=self.loop, daemon=True).start()

    def drops(self):
        packets, drops = struct.unpack("II", self.sock.getsockopt(SOL_PACKET, PACKET_STATISTICS, 8))
        self.dropped = getattr(self, "dropped", 0) + drops   # the counters reset on every read
        return self.dropped

    def loop(self):
        while True:
            data, anc, _flags, addr = self.sock.recvmsg(65536, socket.CMSG_SPACE(16))
            stamp = None
            for level, kind, payload in anc:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    sec, nsec = struct.unpack("qq", payload[:16])
                    stamp = sec + nsec * 1e-9
            if stamp is None or len(data) < 34 or data[12:14] != b"\x08\x00":
                continue
            ip = data[14:]
            ihl = (ip[0] & 0x0F) * 4
            proto, dst = ip[9], socket.inet_ntoa(ip[16:20])
            body = ip[ihl:]
            outgoing = addr[2] == PACKET_OUTGOING
            if proto == 17 and len(body) >= 8:
                sport, dport = struct.unpack("!HH", body[0:4])
                payloads = [body[8:]]
                channel = ("calibration" if CALIBRATION_PORT in (sport, dport) else "multicast" if dst == MULTICAST_GROUP
                           else "broadcast" if dport == 1242 else None)
            elif proto == 6 and len(body) >= 20:
                sport, dport = struct.unpack("!HH", body[0:4])
                if 1241 not in (sport, dport):
                    continue
                payloads = websocket_payloads(body[(body[12] >> 4) * 4:])
                channel = "websocket"
            else:
                continue
            if channel is None:
                continue
            for payload in payloads:
                m = PARAM.search(payload)
                if not m:
                    continue
                param = m.group(1).decode()
                with self.lock:
                    if outgoing:
                        c = COMMAND.search(payload)
                        self.outbound.setdefault((param, channel), (stamp, c.group(1).decode() if c else "?"))
                    else:
                        self.inbound.setdefault(param, stamp)

    def times(self, params, channel):
        """param -> [server seconds, reply command] for the params seen both ways."""
        with self.lock:
            out = {}
            for p in params:
                if p in self.inbound and (p, channel) in self.outbound:
                    t, command = self.outbound[(p, channel)]
                    out[p] = [t - self.inbound[p], command]
                self.inbound.pop(p, None)
            for key in [k for k in self.outbound if k[0] in params]:
                del self.outbound[key]
        return out


def timed_list_save(folder):
    """A crash-safe save of the server's List.ini as it is now (its size
    grows with leases), timed around the save alone, as the server's own."""
    with open(os.path.join(folder, "List.ini"), "rb") as f:
        data = f.read()
    t = time.perf_counter()
    crash_safe_save(folder, data)
    return time.perf_counter() - t, len(data)


def server_helper(folder):
    capture = WireCapture()
    # The calibration's service: a save of List.ini as the row's, answered
    # after it; its time on the wire beside its own in-process time shows
    # that the two are measured alike.
    calibration = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    calibration.bind(("", CALIBRATION_PORT))
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(("", ECHO_UDP_PORT))
    save = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    save.bind(("", SAVE_PORT))
    tcp = socket.socket()
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(("", ECHO_WS_PORT))
    tcp.listen(8)
    conns = {}
    while True:
        r, _, _ = select.select([udp, save, calibration, tcp, *conns], [], [])
        for s in r:
            if s is calibration:
                data, addr = calibration.recvfrom(1000)
                seconds, size = timed_list_save(folder)
                calibration.sendto(json.dumps({"seconds": seconds, "bytes": size}, separators=(",", ":")).encode() + b" " + data,
                                  addr)
            elif s is udp:
                data, addr = udp.recvfrom(65536)
                udp.sendto(data, addr)
            elif s is save:
                asked, addr = save.recvfrom(65536)
                if asked.startswith(b"wire "):
                    # wire <channel> <param> ...: the server's time per request, and the capture's drops.
                    words = asked.decode().split()
                    answer = {"times": capture.times(set(words[2:]), words[1]), "drops": capture.drops()}
                    save.sendto(json.dumps(answer).encode(), addr)
                    continue
                seconds, size = timed_list_save(folder)
                ok = os.path.getsize(os.path.join(folder, ".bench-save.ini")) == size
                save.sendto(json.dumps({"seconds": seconds, "bytes": size, "ok": ok}).encode(), addr)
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
                    key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n")
                           if l.lower().startswith(b"sec-websocket-key")][0]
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


# ---- figures -----------------------------------------------------------------

def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def ms(seconds):
    return f"{seconds * 1e3:8.3f}"


def kinds_text(kinds):
    return ", ".join(f"{k} x{n}" for k, n in sorted(kinds.items())) or "nothing"


class Row:
    """One latency row: the reply times of the kind the label names, and the
    floor samples taken between its requests."""

    def __init__(self, label, channel, kind, leases):
        self.label, self.channel, self.kind, self.leases = label, channel, kind, leases
        self.rtt = []          # request sent -> reply of the row's channel reached the client, seconds
        self.seen = []         # the same until the client process had read it
        self.kinds = collections.Counter()
        self.lost = 0
        self.trip = []         # plain round trip over the same veth
        self.save = []         # crash-safe save of the server's List.ini
        self.params = []       # of the counted requests
        self.wire = []         # request packet in -> reply packet out on the server's interface
        self.wire_missing = 0  # counted requests the capture did not see both ways
        self.wire_kinds = collections.Counter()
        self.wire_drops = 0    # packets the capture lost during the run so far

    def restart(self):
        """After the warm-up requests: only what follows is counted."""
        self.rtt.clear()
        self.seen.clear()
        self.kinds.clear()
        self.lost = 0
        self.params.clear()

    def refused(self):
        return set(self.kinds) - {self.kind}

    def floor_p50(self):
        return percentile(self.trip, 50) + (percentile(self.save, 50) if self.leases else 0.0)


# ---- client side -------------------------------------------------------------

def load_probe():
    return importlib.machinery.SourceFileLoader("pellix_probe", os.path.join(ROOT, "tools", "pellix-probe")).load_module()


SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)   # Linux value (also the control message's type)


def now():
    """The clock of the kernel's arrival stamps (SO_TIMESTAMPNS)."""
    return time.clock_gettime(time.CLOCK_REALTIME)


def stamp_arrivals(sock):
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    return sock


def recv_stamped(sock, size=65536):
    """(data, sender, arrival): when the packet reached this machine's
    network stack, before this process was scheduled to read it. On a
    2-core machine the client shares the cores with the server, and the
    server's own work after a reply (its next parse, the history file) can
    keep the client from running for a while: that delay is the client's,
    not the reply's."""
    data, anc, _flags, sender = sock.recvmsg(size, socket.CMSG_SPACE(16))
    arrival = None
    for level, kind, payload in anc:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            sec, nsec = struct.unpack("qq", payload[:16])
            arrival = sec + nsec * 1e-9
    return data, sender, arrival if arrival is not None else now()


def enter_client_namespace():
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(f"/run/netns/{os.environ['VLAN_CLIENT_NS']}", os.O_RDONLY)
    if libc.setns(fd, 0x40000000) != 0:
        raise OSError(ctypes.get_errno(), "setns")
    os.close(fd)


def stamped_websocket(probe, server, port, from_addr):
    """A WebSocket client whose frames carry the arrival stamp of the
    segment that completed them."""
    class StampedWebSocket(probe.WebSocketClient):
        arrival = None

        def _read(self, n, deadline):
            while len(self.buffer) < n:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                if not select.select([self.sock], [], [], remaining)[0]:
                    return None
                chunk, _, self.arrival = recv_stamped(self.sock)
                if not chunk:
                    raise EOFError("connection closed")
                self.buffer += chunk
            out, self.buffer = self.buffer[:n], self.buffer[n:]
            return out

    ws = StampedWebSocket(server, port=port, from_addr=from_addr)
    ws.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    stamp_arrivals(ws.sock)
    return ws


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


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def pair_keys(pairs):
    """Key texts of the right form for each CD-key section (never leased here:
    they give the file the size and sections of a room that has them)."""
    return {"Diablo2": [f"D2B{i:02d}BENCHKEY001" for i in range(pairs)],
            "Diablo2_Exp": [f"D2X{i:02d}BENCHKEY001" for i in range(pairs)],
            "WarCraft3": [f"W3B{i:02d}BENCHKEYABCDEFGHIJKLM" for i in range(pairs)],
            "WarCraft3_Exp": [f"W3X{i:02d}BENCHKEYABCDEFGHIJKLM" for i in range(pairs)]}


def write_pool(work, codec, room):
    accounts = room.accounts
    users = [f"bench{i:03d}" for i in range(accounts)] + ["benchother"]
    scrambled = codec(*users, "password")
    password = scrambled[-1]
    lines = []
    for section, keys in pair_keys(room.pairs).items() if room.pairs else ():
        lines += [f"[{section}]"] + [f"{s}=1" for s in codec(*keys)]
    lines += ["[Steam]"] + [f"{s}_{i}={password}" for i, s in enumerate(scrambled[:accounts])]
    # The exhausted pool: one account, leased to a host that never asks again.
    other = f"{scrambled[accounts]}_1"
    lines += ["[Empty]", f"{other}={password}", "[UseEmpty]", f"{other}={OTHER_HOST}",
              "[ID_UseTime]", f"{OTHER_HOST}={time.strftime('%Y-%m-%d %H:%M:%S')}"]
    with open(os.path.join(work, "List.ini"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())
    with open(os.path.join(work, "cdset.ini"), "wb") as f:
        f.write(b"[setup]\r\nrandom_key=0\r\ncheck_use_timeout=0\r\n")


def folder_filesystem(path):
    """(type, source) of the mount that holds path: a save's flush on tmpfs
    never reaches a disk, so its figures are not those of a room."""
    path = os.path.realpath(path)
    best = ("", "?", "?")
    with open("/proc/self/mounts") as f:
        for line in f:
            source, point, kind = line.split()[:3]
            point = point.replace("\\040", " ")
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) > len(best[0]):
                best = (point, kind, source)
    return best[1], best[2]


IN_MEMORY = {"tmpfs", "ramfs"}


def server_pid(wrapper_pid):
    """The Pellix process: virtual-lan and ip netns exec end in an exec, but
    check rather than trust that."""
    for _ in range(100):
        try:
            with open(f"/proc/{wrapper_pid}/comm") as f:
                if f.read().strip() == "Pellix":
                    return wrapper_pid
        except OSError:
            pass
        time.sleep(0.05)
    raise RuntimeError("the server process is not the one started (no exec chain)")


def run(args):
    probe = load_probe()
    ips = os.environ["VLAN_CLIENT_IPS"].split()
    codec = lambda *t: subprocess.run([args.codec, *t], capture_output=True, text=True, check=True).stdout.split()

    work = tempfile.mkdtemp(prefix="pellix-bench.", dir=args.work_dir)
    shutil.copy(args.pellix, os.path.join(work, "Pellix"))
    # The window module beside the executable (a build before it had none).
    module = os.path.join(os.path.dirname(args.pellix), "libpellix-window.so")
    if os.path.exists(module):
        shutil.copy(module, work)
    write_pool(work, codec, args.room)
    list_bytes = os.path.getsize(os.path.join(work, "List.ini"))

    helper = subprocess.Popen([VLAN, "server", sys.executable, os.path.abspath(__file__), "--server-helper", work])
    command = ([os.path.join(work, "Pellix"), "--headless"] if args.headless
               else ["env", "QT_QPA_PLATFORM=offscreen", os.path.join(work, "Pellix")])
    server = subprocess.Popen([VLAN, "server", *command],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    enter_client_namespace()
    try:
        pid = server_pid(server.pid)
        for _ in range(200):
            try:
                socket.create_connection((SERVER, 1241), timeout=0.5).close()
                socket.create_connection((SERVER, ECHO_WS_PORT), timeout=0.5).close()
                break
            except OSError:
                time.sleep(0.1)
        time.sleep(args.warmup)   # past the start-up work
        load_before = load_average()

        echo_udp = stamp_arrivals(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
        echo_udp.bind((ips[0], 0))
        save_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        save_sock.bind((ips[0], 0))
        echo_ws = stamped_websocket(probe, SERVER, ECHO_WS_PORT, ips[0])

        def udp_round_trip():
            payload = os.urandom(8).hex().encode()
            t = now()
            echo_udp.sendto(payload, (SERVER, ECHO_UDP_PORT))
            data, _, arrival = recv_stamped(echo_udp, 1000)
            elapsed = arrival - t
            if data != payload:
                raise RuntimeError("UDP echo returned other bytes")
            return elapsed

        def ws_round_trip():
            payload = os.urandom(8).hex().encode()
            t = now()
            echo_ws.send_text(payload)
            frame = echo_ws.receive(5)
            elapsed = echo_ws.arrival - t
            if frame is None or frame[1] != payload:
                raise RuntimeError("WebSocket echo returned other bytes")
            return elapsed

        def timed_save():
            save_sock.sendto(b"save", (SERVER, SAVE_PORT))
            answer = json.loads(save_sock.recvfrom(1000)[0])
            if not answer["ok"]:
                raise RuntimeError("the save baseline did not write the whole file")
            return answer["seconds"]

        # "broadcast" and "multicast" sockets
        listeners = {name: stamp_arrivals(sock) for name, sock in probe.reply_listeners("multicast", ips[0])}
        senders = {ip: probe.datagram_sender("multicast", ip) for ip in ips}
        seq = [0]

        def request(ip, game):
            seq[0] += 1
            return str(seq[0]), probe.write_json({"command": "query_loginid", "ip": ip, "path": STEAM_PATH,
                                                  "game": game, "param": str(seq[0]), "process": "steam.exe"})

        def reply_of(data, ip, param):
            """The reply's command when data is the reply to (ip, param), else None."""
            try:
                r = json.loads(data.decode("cp949"))
            except ValueError:
                return None
            if not isinstance(r, dict) or r.get("command") not in REPLY_KINDS:
                return None
            return r["command"] if r.get("ip") == ip and r.get("param") == param else None

        def drain_datagrams():
            for s in listeners.values():
                while select.select([s], [], [], 0)[0]:
                    s.recvfrom(65536)

        def datagram_request(row, ip, game):
            """Times the copy on the row's channel; the other copy must come too."""
            param, text = request(ip, game)
            row.params.append(param)
            copies = {}
            t, seen = now(), time.perf_counter()
            probe.send_datagram(senders[ip], row.channel, text.encode("cp949"))
            deadline = seen + 2
            while len(copies) < 2 and (left := deadline - time.perf_counter()) > 0:
                r, _, _ = select.select(list(listeners.values()), [], [], left)
                for name, s in listeners.items():
                    if s in r:
                        data, _, arrival = recv_stamped(s)
                        kind = reply_of(data, ip, param)
                        if kind and name not in copies:
                            copies[name] = (arrival - t, time.perf_counter() - seen, kind)
            for _, _, kind in copies.values():
                row.kinds[kind] += 1
            if row.channel in copies and len(copies) == 2:
                row.rtt.append(copies[row.channel][0])
                row.seen.append(copies[row.channel][1])
            else:
                row.lost += 1
            time.sleep(0.005)   # late copies and our own broadcast, heard back
            drain_datagrams()

        def websocket_request(row, conns, ip, game):
            param, text = request(ip, game)
            row.params.append(param)
            t, seen = now(), time.perf_counter()
            conns[ip].send_text(text.encode("utf-8"))
            kind = None
            while kind is None:
                frame = conns[ip].receive(2)
                if frame is None:
                    break
                kind = reply_of(frame[1], ip, param)
            if kind:
                row.rtt.append(conns[ip].arrival - t)
                row.seen.append(time.perf_counter() - seen)
                row.kinds[kind] += 1
            else:
                row.lost += 1
            # Every connection hears every reply; read them (and answer pings).
            time.sleep(0.005)
            for c in conns.values():
                while c.receive(0.0005) is not None:
                    pass

        def measure(row, ws_conns=None):
            pool_game = "Steam" if row.leases else "Empty"
            addresses = list(ws_conns) if ws_conns else ips
            for i in range(args.warmup_requests + args.samples):
                ip = addresses[i % len(addresses)]
                if i == args.warmup_requests:
                    row.restart()
                if ws_conns:
                    websocket_request(row, ws_conns, ip, pool_game)
                else:
                    datagram_request(row, ip, pool_game)
                if i >= args.warmup_requests:
                    time.sleep(0.005)
                    row.trip.append(ws_round_trip() if ws_conns else udp_round_trip())
                    if row.leases:
                        time.sleep(0.005)
                        row.save.append(timed_save())
                time.sleep(args.gap)
            wire_times(row)

        def wire_times(row):
            """The server's own times of the row's counted requests, from the capture."""
            for first in range(0, len(row.params), 400):
                chunk = row.params[first:first + 400]
                save_sock.sendto(f"wire {row.channel} {' '.join(chunk)}".encode(), (SERVER, SAVE_PORT))
                answer = json.loads(save_sock.recvfrom(65536)[0])
                for p in chunk:
                    if p in answer["times"]:
                        seconds, command = answer["times"][p]
                        row.wire.append(seconds)
                        row.wire_kinds[command] += 1
                    else:
                        row.wire_missing += 1
                row.wire_drops = answer["drops"]

        def calibrate(samples):
            """A save answered on the wire: the helper's save of List.ini, timed
            by the capture from the request packet in to the reply packet out,
            and in-process around the save alone."""
            cal = stamp_arrivals(socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
            cal.bind((ips[0], 0))
            row = Row("calibration: a save on the wire", "calibration", "save", True)
            for _ in range(samples):
                seq[0] += 1
                row.params.append(str(seq[0]))
                cal.sendto(json.dumps({"param": str(seq[0])}, separators=(",", ":")).encode(), (SERVER, CALIBRATION_PORT))
                answer = json.loads(cal.recvfrom(1000)[0].split(b" ", 1)[0])
                row.save.append(answer["seconds"])
                time.sleep(args.gap)
            cal.close()
            wire_times(row)
            return row

        calibration = calibrate(min(args.samples, 100))
        rows = []
        # Broadcast first: once multicast is heard from another host it
        # replaces broadcast for good.
        for channel in CHANNELS:
            for leases in (True, False):
                kind = "ack_loginid" if leases else "none_loginid"
                row = Row(f"{channel} query -> {kind}", channel, kind, leases)
                if channel == "websocket":
                    conns = {}
                    for ip in ips[:args.ws_clients]:
                        conns[ip] = stamped_websocket(probe, SERVER, 1241, ip)
                    measure(row, conns)
                    for c in conns.values():
                        c.close()
                else:
                    measure(row)
                rows.append(row)
        echo_ws.close()

        # Burst: 1,000 multicast requests from 100 addresses, sent at once.
        burst = args.burst if args.room.burst else 0
        mcast = listeners["multicast"]
        drain_datagrams()
        expected = set()
        texts = []
        for i in range(burst):
            ip = ips[i % len(ips)]
            param, text = request(ip, "Steam")
            expected.add((ip, param))
            texts.append((ip, text.encode("cp949")))
        burst_kinds = collections.Counter()
        arrivals = []
        t0 = now()
        for ip, data in texts:
            probe.send_datagram(senders[ip], "multicast", data)
        sent_s = now() - t0
        got = set()
        deadline = time.perf_counter() + burst / 200 * 3 + 5
        while len(got) < burst and time.perf_counter() < deadline:
            r, _, _ = select.select([mcast], [], [], 1.0)
            if not r:
                continue
            data, _, arrival = recv_stamped(mcast)
            try:
                m = json.loads(data.decode("cp949"))
            except ValueError:
                continue
            key = (m.get("ip"), m.get("param"))
            if key in expected and key not in got:
                got.add(key)
                arrivals.append(arrival)
                burst_kinds[m.get("command")] += 1
        rss = proc_rss_kib(pid)
        drain_datagrams()

        time.sleep(2)
        rss_settled = proc_rss_kib(pid)   # once the server has given back what the burst freed
        cpu0 = proc_cpu_seconds(pid)
        time.sleep(args.idle)
        idle_cpu = (proc_cpu_seconds(pid) - cpu0) / args.idle * 100
        load_after = load_average()

        pool_rows = run_pool_bench(args.pool_bench) if args.pool_bench else None

        summary = report(args, work, list_bytes, rows, load_before, load_after, burst, sent_s, t0, got, arrivals,
                         burst_kinds, rss, rss_settled, idle_cpu, pool_rows, calibration)
        if args.summary:
            with open(args.summary, "w") as f:
                json.dump(summary, f)
    finally:
        for p in (server, helper):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(work, ignore_errors=True)


# pellix_bench's rows printed beside the service's, so one run gives every
# figure of the README's table: each pair is (figure, its baseline).
OTHER_BENCH_PAIRS = [
    ("BM_DebugLog_WithFile_PlainLine", "BM_Baseline_AppendWrite"),
    ("BM_DebugLog_WithFile_ReplyLineMasked", "BM_Baseline_AppendWrite"),
    ("BM_DebugLog_NoFile", None),
    ("BM_SecuritySettings_CachedLookup", "BM_Baseline_ReadSecuritySection"),
    ("BM_Intake_FloodSurplusDatagram", "BM_Baseline_AcceptedDatagram"),
]


def run_pool_bench(path):
    """pellix_bench in its own run: the 1,000- and 10,000-entry leases
    beside one load + one save of the same file (its "x_baseline"), and the
    figures of OTHER_BENCH_PAIRS."""
    others = sorted({name for pair in OTHER_BENCH_PAIRS for name in pair if name})
    out = subprocess.run([path, "--benchmark_filter=BM_Pool_(Baseline_LoadCommit|AccountLease|PairLease_FirstFree|"
                                "PairLease_Random)/(1000|10000)/|^(" + "|".join(others) + ")$",
                          "--benchmark_format=json", "--benchmark_min_time=1"],
                         capture_output=True, text=True, check=True).stdout
    pool, other = [], {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue   # the complexity fits
        if b["name"].startswith("BM_Pool_"):
            name, size = b["name"].split("/")[:2]
            pool.append((name, int(size), b["mean_ms"], b.get("x_baseline")))
        else:
            scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
            other[b["name"]] = b["real_time"] * scale   # microseconds
    return sorted(pool, key=lambda r: r[1]), other


WIRE_P50_TARGET = 1.25     # a lease row's p50 on the server's wire / its save's p50
WIRE_P99_TARGET = 2.5      # its p99 / the save's p50
# The calibration's wire time may exceed the save inside it (the helper's own
# receive, file read and send) by this much at p50: 0.5 ms, or a tenth of
# the save when the disk is slow.
CALIBRATION_OVERHEAD = 0.0005
CALIBRATION_SHARE = 0.10


def calibration_verdict(cal):
    """None when the capture and the in-process save measure alike: every
    calibration request seen both ways, none dropped, and its wire time
    never shorter than the save made inside it and at most a small overhead
    above it at p50. Otherwise why not."""
    if cal.wire_drops:
        return f"the capture dropped {cal.wire_drops} packets"
    if cal.wire_missing or len(cal.wire) != len(cal.save):
        return f"the capture missed {cal.wire_missing} of {len(cal.params)} calibration requests"
    beyond = [w - sv for w, sv in zip(cal.wire, cal.save)]
    if min(beyond) < 0:
        return f"a wire time shorter than the save inside it ({min(beyond) * 1e3:.3f} ms): the clocks disagree"
    allowed = max(CALIBRATION_OVERHEAD, CALIBRATION_SHARE * percentile(cal.save, 50))
    if percentile(beyond, 50) > allowed:
        return (f"the wire exceeds the save inside it by {percentile(beyond, 50) * 1e3:.3f} ms at p50 "
                f"(more than {allowed * 1e3:.2f} ms)")
    return None


def wire_report(rows, cal):
    """The rows as the server's interface saw them, beside the save of the
    same bytes made the same way in the same folder between the row's own
    requests. Returns channel -> verdict of its lease row."""
    print("\nOn the server's wire (capture on its interface in its namespace: request packet in -> reply packet out,")
    print("kernel stamps, paired by the request's \"param\"), beside the crash-safe save of the same List.ini made")
    print("in the server's folder between the row's own requests (save p50). Lease rows: target p50 <= "
          f"{WIRE_P50_TARGET} x save p50, p99 <= {WIRE_P99_TARGET} x save p50.")
    cal_why = calibration_verdict(cal)
    if cal.wire and cal.save:
        beyond = [w - sv for w, sv in zip(cal.wire, cal.save)]
        print(f"calibration: {len(cal.wire)} saves answered on the wire, p50 {ms(percentile(cal.wire, 50)).strip()} ms "
              f"beside their own save p50 {ms(percentile(cal.save, 50)).strip()} ms (beyond it p50 "
              f"{ms(percentile(beyond, 50)).strip()}, min {ms(min(beyond)).strip()} ms): "
              f"{'measured alike' if cal_why is None else 'not alike: ' + cal_why}")
    else:
        print(f"calibration: {cal_why}")
    head = (f"{'row':34} {'p50':>8} {'p99':>8} {'save p50':>8} {'beyond':>8} {'p50/sv':>6} {'p99/sv':>6}  "
            f"{'seen':>5}  kinds")
    print(head)
    channels = {}
    for row in rows:
        why = cal_why
        if why is None and row.wire_drops:
            why = f"the capture dropped {row.wire_drops} packets"
        if why is None and (row.wire_missing or not row.wire):
            why = f"the capture missed {row.wire_missing} of {len(row.params)} requests"
        if why is None and set(row.wire_kinds) - {row.kind}:
            why = f"replies of another kind: {kinds_text(row.wire_kinds)}"
        if why is None and row.leases and not row.save:
            why = "no save measured"
        if why is not None:
            print(f"{row.label:34} not printed: {why}")
            if row.leases:
                channels[row.channel] = {"refused": why}
            continue
        p50, p99 = percentile(row.wire, 50), percentile(row.wire, 99)
        if not row.leases:
            print(f"{row.label:34} {ms(p50)} {ms(p99)} {'-':>8} {'-':>8} {'-':>6} {'-':>6}  {len(row.wire):5d}  "
                  f"{kinds_text(row.wire_kinds)}")
            continue
        save50 = percentile(row.save, 50)
        print(f"{row.label:34} {ms(p50)} {ms(p99)} {ms(save50)} {ms(p50 - save50)} {p50 / save50:6.2f} "
              f"{p99 / save50:6.2f}  {len(row.wire):5d}  {kinds_text(row.wire_kinds)}")
        met = p50 <= WIRE_P50_TARGET * save50 and p99 <= WIRE_P99_TARGET * save50
        channels[row.channel] = {"p50": p50, "floor": save50, "ratio": p50 / save50, "p99ratio": p99 / save50,
                                 "met": met, "lost": row.lost}
    print(f"Per channel, the lease row on the wire: p50 / save p50 (target <= {WIRE_P50_TARGET}), "
          f"p99 / save p50 (target <= {WIRE_P99_TARGET}):")
    for channel in CHANNELS:
        c = channels.get(channel, {"refused": "not measured"})
        if "refused" in c:
            print(f"  {channel:10} no figure ({c['refused']}): not met")
        else:
            print(f"  {channel:10} {c['p50'] * 1e3:.3f} / {c['floor'] * 1e3:.3f} ms = {c['ratio']:.3f}, "
                  f"p99 {c['p99ratio']:.2f}: {'met' if c['met'] else 'missed'}")
    return channels


def report(args, work, list_bytes, rows, load_before, load_after, burst, sent_s, t0, got, arrivals, burst_kinds, rss,
           rss_settled, idle_cpu, pool_rows, calibration):
    """Prints the run and returns its verdicts for the summary of several runs."""
    room = args.room
    fs_kind, fs_source = folder_filesystem(work)
    on_disk = fs_kind not in IN_MEMORY
    run_name = f"run {args.run_index} of {args.runs}, " if args.runs > 1 else ""
    print(f"\nClient service over the virtual LAN ({run_name}{room.name} room, server "
          f"{'--headless' if args.headless else 'with its window off screen'}): {args.samples} requests per row, one at "
          f"a time, {args.gap * 1e3:.0f} ms apart, over {room.clients} client addresses ({args.ws_clients} WebSocket "
          f"connections);")
    print(f"List.ini {list_bytes} bytes at the start ({room.accounts} accounts"
          f"{f', {room.pairs} Diablo II and {room.pairs} Warcraft III pairs' if room.pairs else ''}); server folder in "
          f"{os.path.dirname(work)} ({fs_kind} on {fs_source}{'' if on_disk else ', in memory: not the real disk'});")
    print(f"load average {load_before} (before) / {load_after} (after); times in ms")
    print("Times run from the request's send to the reply's arrival in the client's network stack (kernel stamp);")
    print("'read' is the p50 until the client process had read it (it shares the 2 cores with the server).")
    print("Floors are measured between the row's own requests: round trip = plain UDP echo (datagram rows) or")
    print("WebSocket echo (WebSocket rows) over the same veth, timed the same way; save = crash-safe save of the")
    print("server's List.ini in its folder, timed in the server namespace. Lease floor = save + round trip;")
    print("none floor = round trip.\n")
    head = (f"{'row':34} {'p50':>8} {'p99':>8} {'read p50':>8} {'trip p50':>8} {'save p50':>8} {'save p99':>8}"
            f" {'beyond':>8} {'p50/fl':>6} {'p99/fl':>6}  lost  kinds (every copy heard)")
    print(head)
    all_trip = collections.defaultdict(list)
    all_save = []
    verdicts = []
    channels = {}   # channel -> its lease row's p50, floor and verdict
    for row in rows:
        all_trip["WebSocket echo" if row.channel == "websocket" else "UDP echo"] += row.trip
        all_save += row.save
        if row.refused():
            print(f"{row.label:34} refused: saw {kinds_text(row.kinds)}")
            verdicts.append((row.label, "refused: replies of another kind"))
            if row.leases:
                channels[row.channel] = {"refused": "replies of another kind"}
            continue
        if not row.rtt:
            print(f"{row.label:34} no reply ({row.lost} lost)")
            verdicts.append((row.label, "no reply"))
            if row.leases:
                channels[row.channel] = {"refused": "no reply"}
            continue
        floor = row.floor_p50()
        p50, p99 = percentile(row.rtt, 50), percentile(row.rtt, 99)
        save50 = ms(percentile(row.save, 50)) if row.save else f"{'-':>8}"
        save99 = ms(percentile(row.save, 99)) if row.save else f"{'-':>8}"
        print(f"{row.label:34} {ms(p50)} {ms(p99)} {ms(percentile(row.seen, 50))} {ms(percentile(row.trip, 50))} "
              f"{save50} {save99} {ms(p50 - floor)} "
              f"{p50 / floor:6.2f} {p99 / floor:6.2f} {row.lost:5d}  {kinds_text(row.kinds)}")
        if row.leases:
            channels[row.channel] = {"p50": p50, "floor": floor, "ratio": p50 / floor,
                                     "met": p50 <= LEASE_TARGET * floor, "lost": row.lost}
            missed = []
            if p50 > LEASE_TARGET * floor:
                missed.append(f"p50 {p50 / floor:.2f} x floor")
            if p99 > 3 * floor:
                save99 = percentile(row.save, 99)
                why = (f"; the save alone has p99 {save99 * 1e3:.3f} ms = {save99 / floor:.2f} x floor"
                       if save99 > 3 * floor else "")
                missed.append(f"p99 {p99 / floor:.2f} x floor{why}")
            if row.lost:
                missed.append(f"{row.lost} lost")
            verdicts.append((row.label, "met" if not missed else "missed: " + ", ".join(missed)))
    print()
    for name, values in all_trip.items():
        print(f"{'floor: plain ' + name:34} {ms(percentile(values, 50))} {ms(percentile(values, 99))}         "
              f"   ({len(values)} samples, all rows)")
    if all_save:
        print(f"{'floor: crash-safe List.ini save':34} {ms(percentile(all_save, 50))} {ms(percentile(all_save, 99))}         "
              f"   ({len(all_save)} samples, all lease rows)")
    print("\nfloor (fl) = the row's p50 save + p50 round trip (none rows: round trip); beyond = p50 - floor.")
    print(f"Targets for the lease rows: p50 <= {LEASE_TARGET} x floor, p99 <= 3 x floor, nothing lost:")
    for label, verdict in verdicts:
        print(f"  {label:34} {verdict}")
    print(f"Per channel, the lease row's p50 / floor p50 (target <= {LEASE_TARGET}):")
    for channel in CHANNELS:
        c = channels.get(channel, {"refused": "not measured"})
        if "refused" in c:
            print(f"  {channel:10} no figure ({c['refused']}): not met")
        else:
            # A lease cannot beat its own save: a ratio below 1 says the disk's pace changed within the row.
            below = "  (below its floor: the disk's pace varied within the row)" if c["ratio"] < 1 else ""
            print(f"  {channel:10} {c['p50'] * 1e3:.3f} / {c['floor'] * 1e3:.3f} ms = {c['ratio']:.3f}  "
                  f"{'<=' if c['met'] else '>'} {LEASE_TARGET}: {'met' if c['met'] else 'missed'}{below}")

    # The verdicts are the wire's: the client's times above include its own stack and scheduling.
    channels = wire_report(rows, calibration)
    summary = {"room": room.name, "run": args.run_index, "load": [load_before, load_after], "list_bytes": list_bytes,
               "filesystem": fs_kind, "channels": channels, "burst": None}
    if burst:
        lost = burst - len(got)
        pace = burst * DRAIN_STEP
        print(f"\nBurst: {burst} multicast requests from {room.clients} addresses, sent in {sent_s * 1e3:.0f} ms; "
              f"replies {len(got)} (lost {lost}), kinds: {kinds_text(burst_kinds)}")
        if arrivals:
            total = arrivals[-1] - t0
            gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
            print(f"  last reply after {total:.3f} s beside the {pace:.2f} s the drain's pace allows "
                  f"(one record per {DRAIN_STEP * 1e3:.0f} ms; target <= {burst * BURST_TARGET:.2f} s)")
            if gaps:
                print(f"  gaps between replies: mean {ms(sum(gaps) / len(gaps)).strip()}, p1 {ms(percentile(gaps, 1)).strip()}, "
                      f"p50 {ms(percentile(gaps, 50)).strip()}, p99 {ms(percentile(gaps, 99)).strip()}, "
                      f"max {ms(max(gaps)).strip()} ms (after reply {gaps.index(max(gaps)) + 1}); "
                      f"first reply after {ms(arrivals[0] - t0).strip()} ms")
            met = total <= burst * BURST_TARGET and lost == 0 and set(burst_kinds) == {"ack_loginid"}
            if on_disk:
                print(f"  target {'met' if met else 'missed'}")
            else:
                print(f"  target not judged: the folder is on {fs_kind}, not the real disk (--work-dir)")
            summary["burst"] = {"seconds": total, "pace": pace, "lost": lost, "met": met and on_disk,
                                "judged": on_disk}
        else:
            print("  no reply: target missed")
            summary["burst"] = {"seconds": None, "pace": pace, "lost": lost, "met": False, "judged": on_disk}
        print(f"Resident memory after the burst: {rss / 1024:.1f} MiB at its last reply, {rss_settled / 1024:.1f} MiB 2 s "
              f"later (target <= 50 MiB)")
    else:
        print(f"\nNo burst in the {room.name} room: a sender holds at most 16 records of the receive queue, so "
              f"{room.clients} PCs cannot send {args.burst} requests at once; the burst is measured in the large room.")
    print(f"Idle CPU over {args.idle:.0f} s: {idle_cpu:.2f} % of one core (target < 0.5 %)")
    if pool_rows:
        pool, other = pool_rows
        print("\nLeases on a large List.ini (pellix_bench, its own run; mean ms, ratio to one load + one save):")
        for name, size, mean, ratio in pool:
            target = "  (target <= 1.5)" if size == 10000 else ""
            print(f"  {name + '/' + str(size):38} {mean:9.2f}" + (f"  {ratio:5.2f} x{target}" if ratio else "  (baseline)"))
        print("Other pellix_bench figures (same run; real time per call, us):")
        for name, baseline in OTHER_BENCH_PAIRS:
            if name in other:
                beside = f"   baseline {baseline}: {other[baseline]:.2f}" if baseline in other else ""
                print(f"  {name:38} {other[name]:9.2f}{beside}")
    sys.stdout.flush()
    return summary


def print_summary(summaries, runs):
    """The runs one after another, as one table, and whether every channel
    (and the burst, where there is one) met its target in every run."""
    print(f"\nSummary of {f'{runs} runs in a row' if runs > 1 else 'the run'}: lease row p50 on the server's wire / "
          f"save p50 per channel (target <= {WIRE_P50_TARGET}, and p99 <= {WIRE_P99_TARGET} x save p50); burst s "
          f"beside the drain's pace")
    print(f"  {'room':6} {'run':>3}  " + "  ".join(f"{c:>20}" for c in CHANNELS) + f"  {'burst':>18}  load before/after")
    every, unjudged = True, False
    for s in summaries:
        cells = []
        for channel in CHANNELS:
            c = s["channels"].get(channel) if s else None
            if not c or "refused" in c:
                cells.append(f"{'no figure':>20}")
                every = False
            else:
                cells.append(f"{c['ratio']:5.3f} {'met' if c['met'] else 'missed':>6} {c['p50'] * 1e3:5.2f} ms")
                every = every and c["met"]
        if not s:
            print(f"  {'?':6} {'?':>3}  " + "  ".join(cells) + "  the run printed no summary")
            continue
        b = s["burst"]
        if b is None:
            burst = f"{'-':>18}"
        elif b["seconds"] is None:
            burst, every = f"{'no reply':>18}", False
        else:
            burst = f"{b['seconds']:5.2f} / {b['pace']:.2f} {'met' if b['met'] else ('missed' if b['judged'] else 'tmpfs')}"
            every = every and (b["met"] or not b["judged"])
            unjudged = unjudged or not b["judged"]
        print(f"  {s['room']:6} {s['run']:>3}  " + "  ".join(cells) + f"  {burst:>18}  {' / '.join(s['load'])}")
    print(f"Every channel within its wire targets (and every burst within target) in every run: "
          f"{'no' if not every else 'not judged (a burst ran on tmpfs)' if unjudged else 'yes'}")
    return every


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pellix")
    parser.add_argument("--codec")
    parser.add_argument("--room", choices=("large", "small", "both"), default="large",
                        help="large: 100 PCs, 200 accounts and the burst (default); small: 16 PCs, a List.ini of a "
                        "few KB, no burst; both: small then large in each run")
    parser.add_argument("--runs", type=int, default=1, help="runs in a row, each with a fresh server and LAN "
                        "(default 1); a summary of all of them follows the last")
    parser.add_argument("--headless", action="store_true", help="run the server as Pellix --headless (default: "
                        "with its window, off screen)")
    parser.add_argument("--pool-bench", help="build/bench/pellix_bench for the large List.ini rows, run once after "
                        "the last run (default: beside --pellix's build tree when present; 'none' leaves them out)")
    parser.add_argument("--samples", type=int, default=200, help="requests per latency row (default 200)")
    parser.add_argument("--warmup-requests", type=int, default=10, help="uncounted requests before each row")
    parser.add_argument("--gap", type=float, default=0.01, help="pause after each request and its floors, seconds")
    parser.add_argument("--ws-clients", type=int, help="WebSocket connections open in the WebSocket rows "
                        "(default: 10 in the large room, every PC in the small one)")
    parser.add_argument("--burst", type=int, default=1000)
    parser.add_argument("--idle", type=float, default=30.0)
    parser.add_argument("--warmup", type=float, default=5.0, help="seconds between start and first request")
    parser.add_argument("--work-dir", help="folder for the server's copy and List.ini (default: the temporary "
                        "folder); each lease saves List.ini with a disk flush, and the floor is measured there too. "
                        "The burst's target is judged only on a real disk, not on tmpfs")
    parser.add_argument("--server-helper", metavar="FOLDER", help=argparse.SUPPRESS)
    parser.add_argument("--run-index", type=int, default=1, help=argparse.SUPPRESS)
    parser.add_argument("--summary", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.server_helper:
        server_helper(args.server_helper)
        return 0
    if not args.pellix or not args.codec:
        parser.error("--pellix and --codec are needed")
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    rooms = ["small", "large"] if args.room == "both" else [args.room]
    for name in rooms:
        if args.ws_clients is not None and not 1 <= args.ws_clients <= ROOMS[name].clients:
            parser.error(f"--ws-clients must be 1..{ROOMS[name].clients} in the {name} room")
    if args.pool_bench is None:
        guess = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.pellix))), "bench", "pellix_bench")
        args.pool_bench = guess if os.access(guess, os.X_OK) else ""
    elif args.pool_bench == "none":
        args.pool_bench = ""
    if os.geteuid() != 0:
        print("service_lan_bench: needs root for the network namespaces", file=sys.stderr)
        return 2
    if "VLAN_CLIENT_NS" in os.environ:
        args.room = ROOMS[args.room]
        if args.ws_clients is None:
            args.ws_clients = args.room.ws_clients
        run(args)
        return 0

    summaries = []
    status = 0
    with tempfile.TemporaryDirectory(prefix="pellix-bench-summary.") as summary_dir:
        for index in range(1, args.runs + 1):
            for name in rooms:
                last = index == args.runs and name == rooms[-1]
                summary = os.path.join(summary_dir, f"{name}-{index}.json")
                forwarded = ["--pellix", os.path.abspath(args.pellix), "--codec", os.path.abspath(args.codec),
                             "--room", name, "--runs", str(args.runs), "--run-index", str(index),
                             "--summary", summary,
                             "--pool-bench", os.path.abspath(args.pool_bench) if args.pool_bench and last else "none",
                             "--samples", str(args.samples), "--warmup-requests", str(args.warmup_requests),
                             "--gap", str(args.gap), "--burst", str(args.burst),
                             "--idle", str(args.idle), "--warmup", str(args.warmup)]
                if args.ws_clients is not None:
                    forwarded += ["--ws-clients", str(args.ws_clients)]
                if args.headless:
                    forwarded.append("--headless")
                if args.work_dir:
                    forwarded += ["--work-dir", os.path.abspath(args.work_dir)]
                code = subprocess.call([VLAN, "run", "--clients", str(ROOMS[name].clients), "--", sys.executable,
                                        os.path.abspath(__file__), *forwarded])
                status = status or code
                try:
                    with open(summary) as f:
                        summaries.append(json.load(f))
                except (OSError, ValueError):
                    summaries.append(None)
    if args.runs > 1 or len(rooms) > 1:
        print_summary(summaries, args.runs)
    return status


if __name__ == "__main__":
    sys.exit(main())
