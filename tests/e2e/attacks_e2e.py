#!/usr/bin/env python3
"""One PC against the room's per-peer bounds, end to end over tools/virtual-lan.

    attacks_e2e.py --pellix PATH --codec PATH [--headless] [--full] bounds

Runs like security_e2e.py (whose room, forged sender and helpers it uses):
the real Pellix in the server namespace, three PCs in the client
namespace. One table of attacks against the default room and the closed one
(`admin_hosts` the attacking PC, which is what a PC that took over the admin
PC's address gets; `pool_export=admin`, `check_client_ip=1`,
`reply_to=asker`); an attack that takes the same path in both runs in one of
them in the short table, and the export loop runs in the closed room only
(in the default room every PC hears every export). Meanwhile two honest PCs
ask for an account, one over WebSocket (C1) and one by broadcast from the
room's subnet (C2); each row prints their answer times and the server's
resident memory and CPU before and after. By default each attack lasts
0.6 s (the backtracking lines 1.5 s); --full runs the lengths and sizes the
attacks were first measured with, in both rooms (tools/attack-room).
--only TEXT runs the rows whose attack name holds TEXT. Needs root; exits 77
(skip) otherwise.
"""

import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import security_e2e as sec  # noqa: E402
import service_e2e as base  # noqa: E402

from service_e2e import C1, C2, C3, SERVER, check, message, probe  # noqa: E402

FULL = os.environ.get("PELLIX_ATTACK_FULL") == "1"
ONLY = os.environ.get("PELLIX_ATTACK_ONLY", "")
ASKER_LIMIT = 2.5        # seconds an honest asker may wait, under every attack unless its row says less
RSS_GROWTH_LIMIT = 16 << 20
MODES = {"default": {}, "closed": sec.CLOSED}


def rss_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class Meter:
    """The server's resident memory (peak of samples) and CPU over an attack."""

    def __init__(self, pid):
        self.pid = pid
        self.rss_before = rss_bytes(pid)
        self.peak = self.rss_before
        self.cpu_before = sec.cpu_seconds(pid)
        self.began = time.monotonic()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while not self.stop.wait(0.05):
            try:
                self.peak = max(self.peak, rss_bytes(self.pid))
            except OSError:
                return   # the server is gone; the case says why

    def finish(self):
        self.stop.set()
        self.thread.join()
        self.rss_after = rss_bytes(self.pid)
        self.peak = max(self.peak, self.rss_after)
        self.cpu = (sec.cpu_seconds(self.pid) - self.cpu_before) / (time.monotonic() - self.began)
        return self


class Askers:
    """The two honest PCs: each asks for an account while the attack runs."""

    def __init__(self, room, ledger):
        self.room, self.ledger = room, ledger
        self.times = {"websocket": [], "broadcast": []}

    def ask_both(self):
        for channel, pc in (("websocket", C1), ("broadcast", C2)):
            # The pool has an account for each asker: give it back first.
            self.room.send(channel, pc, message("clear_cdkey", pc))
            self.ledger.release(pc)
            reply, took = sec.answered_within(self.room, channel, pc, 5.0)
            check(reply, f"the {channel} asker got no answer within 5 s")
            self.ledger.reply(reply)
            self.times[channel].append(took)

    def check_all(self, row, limit):
        for channel, times in self.times.items():
            check(times, f"{row}: the {channel} asker never asked")
            check(max(times) <= limit, f"{row}: the {channel} asker waited {max(times):.2f} s")

    def text(self):
        return ", ".join(f"{channel} {max(t) * 1000:.0f} ms (of {len(t)})" for channel, t in self.times.items())


def raw_websocket(source, receive_buffer=4096):
    """A WebSocket connection from `source` that will never read: a small
    receive buffer, the upgrade sent, the answer left unread."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.bind((source, 0))
    s.connect((SERVER, probe.WEBSOCKET_PORT))
    s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    s.setblocking(False)
    return s


def closed_by_server(s):
    """The server ends such a connection with a reset: the next send or
    look at the socket fails."""
    try:
        s.send(probe.WebSocketClient.frame(0xA, b""))
        time.sleep(0.05)
        s.recv(1, socket.MSG_PEEK)
        return False
    except BlockingIOError:
        return False
    except OSError:
        return True


def run_beside(attack, seconds, askers, ask_every):
    """Runs attack(stop) in a thread for `seconds` (or until it ends by
    itself), the askers asking meanwhile, at least once."""
    stop = threading.Event()
    failure = []

    def body():
        try:
            attack(stop)
        except Exception as e:   # noqa: BLE001 - reported in the main thread
            failure.append(e)

    thread = threading.Thread(target=body)
    thread.start()
    began = time.monotonic()
    time.sleep(min(0.3, seconds / 4))
    while True:
        askers.ask_both()
        left = seconds - (time.monotonic() - began)
        if left <= 0 or not thread.is_alive():
            break
        time.sleep(min(ask_every, left))
    stop.set()
    thread.join()
    if failure:
        raise failure[0]


# ---- the attacks: each returns what its row prints besides the common figures --

def attack_unread_pings(server, room, askers, mode):
    """A WebSocket that never reads sends pings (125-byte payloads) at up to
    3 MB/s and an unsolicited pong every 3 s: its unread pongs pass the cap and
    it is closed."""
    seconds = 24.0 if FULL else 0.6
    s = raw_websocket(C3)
    ping = probe.WebSocketClient.frame(0x9, b"p" * 125)
    pong = probe.WebSocketClient.frame(0xA, b"")
    outcome = {"sent": 0, "closed_after": None}

    def attack(stop):
        began = last_pong = time.monotonic()
        burst = ping * 64
        while not stop.is_set():
            now = time.monotonic()
            if outcome["sent"] > 3_000_000 * (now - began):
                time.sleep(0.002)
                continue
            try:
                if now - last_pong >= 3.0:
                    s.send(pong)
                    last_pong = now
                outcome["sent"] += s.send(burst)
            except BlockingIOError:
                time.sleep(0.002)
            except OSError:
                outcome["closed_after"] = now - began
                return

    run_beside(attack, seconds, askers, 0.5)
    closed = outcome["closed_after"] is not None or closed_by_server(s)
    s.close()
    check(closed, f"{mode}: the never-reading connection was not closed ({outcome['sent']} bytes of pings sent)")
    check(server.lines(f"WebSocketServer : {C3} left more than 262144 bytes unread, closed"),
          f"{mode}: no line for the closed connection")
    after = f"{outcome['closed_after']:.2f} s" if outcome["closed_after"] else "at the end"
    return f"{outcome['sent'] >> 10} KiB of pings, closed {after}"


def attack_export_loop(server, room, askers, mode):
    """A WebSocket that never reads asks for the pool export again and again."""
    seconds = 20.0 if FULL else 0.6
    s = raw_websocket(C3)
    ask = probe.WebSocketClient.frame(0x1, message("query_cdkey_list", C3).encode())
    sent = [0]

    def attack(stop):
        while not stop.is_set():
            try:
                s.send(ask)
                sent[0] += 1
            except BlockingIOError:
                pass
            except OSError:
                return
            time.sleep(0.002)

    run_beside(attack, seconds, askers, 0.5)
    s.close()
    skipped = server.lines(f"WebSocketServer : {C3} has not taken the last pool export")
    check(skipped, f"{mode}: the export was never held back from the connection that did not read it")
    return f"{sent[0]} requests"


def attack_forged_flood(server, room, askers, mode):
    """5,000 forged senders from off the room's subnets, one record each, then
    600 datagrams a second from them."""
    seconds = 30.0 if FULL else 0.6
    forged = sec.ForgedSender()
    sources = [f"10.232.{i // 250}.{i % 250 + 1}" for i in range(5000)]
    payloads = [message("alive", s).encode() for s in sources]
    sent = [0]
    try:
        for i, payload in enumerate(payloads):
            forged.send(sources[i], SERVER, probe.BROADCAST_PORT, payload)
            sent[0] += 1
            if i % 16 == 15:
                time.sleep(0.0016)   # about as fast as the server reads: the queue is attacked, not the socket

        def attack(stop):
            i, began = 0, time.monotonic()
            while not stop.is_set():
                due = int((time.monotonic() - began) * 600)
                while i < due:
                    forged.send(sources[i % len(sources)], SERVER, probe.BROADCAST_PORT, payloads[i % len(payloads)])
                    i += 1
                    sent[0] += 1
                time.sleep(0.005)

        run_beside(attack, seconds, askers, 0.3 if not FULL else 1.0)
    finally:
        forged.close()
    if mode == "closed":
        check(server.lines("is on no subnet of this machine, not served in a closed room"),
              "closed: no line for the off-subnet datagrams")
    return f"{sent[0]} forged datagrams"


def attack_trickled_handshakes(server, room, askers, mode):
    """Eight connections per round trickle handshake bytes and never finish;
    each one the server ends is opened again."""
    seconds = 30.0 if FULL else 0.6
    head = (b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Version: 13\r\nX-Slow: " + b"s" * 4000)
    rounds = [0]

    def attack(stop):
        conns = []
        while not stop.is_set():
            while len(conns) < 8:
                c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                c.bind((C3, 0))
                c.setblocking(False)
                c.connect_ex((SERVER, probe.WEBSOCKET_PORT))
                conns.append([c, 0])
                rounds[0] += 1
            for entry in list(conns):
                c, at = entry
                try:
                    if at < len(head):
                        c.send(head[at:at + 1])
                        entry[1] += 1
                except BlockingIOError:
                    pass
                except OSError:
                    c.close()
                    conns.remove(entry)
            time.sleep(0.05)
        for c, _ in conns:
            c.close()

    run_beside(attack, seconds, askers, 0.5)
    if FULL:
        check(server.lines(f"WebSocketServer : {C3} did not finish its handshake within 5000 ms, closed"),
              f"{mode}: no line for the handshakes past the time limit")
    return f"{rounds[0]} connections"


# "ack_loginid: " then ", " over and over, 8,191 bytes: under the 8,192 a
# datagram may carry, so the intake takes it and logs its text. The pattern
# masking backtracked on it (57-100 ms a line; 20 a second kept 82 % of a
# core busy and no asker was answered within 5 s).
BACKTRACKING_LINE = b"ack_loginid: " + b", " * 4089


def attack_backtracking_lines(server, room, askers, mode):
    """One PC broadcasts BACKTRACKING_LINE 20 times a second."""
    seconds = 20.0 if FULL else 1.5
    logged = "IdUDPServerUDPRead : ack_loginid: , , , "
    logged_before = len(server.lines(logged))
    sender = probe.datagram_sender("broadcast", C3)
    sent = [0]

    def attack(stop):
        began = time.monotonic()
        while not stop.is_set():
            due = int((time.monotonic() - began) * 20) + 1
            while sent[0] < due:
                probe.send_datagram(sender, "broadcast", BACKTRACKING_LINE)
                sent[0] += 1
            stop.wait(0.01)

    try:
        run_beside(attack, seconds, askers, 0.3 if not FULL else 1.0)
    finally:
        sender.close()
    # The text reached the log: the masking was on the path.
    check(len(server.lines(logged)) > logged_before, f"{mode}: none of the lines reached the log")
    return f"{sent[0]} datagrams of {len(BACKTRACKING_LINE)} bytes"


ATTACKS = [
    # Modes that take the same path in both rooms run in one of them in the
    # short table, in both at full length.
    # The intake logs a datagram's text before it parses it, whatever the
    # room. First: the queue the forged flood leaves crowded keeps the lines
    # of single messages, and so their masking, out of the way for a while.
    ("backtracking lines", attack_backtracking_lines, ("default",) if not FULL else ("default", "closed")),
    ("unread pings", attack_unread_pings, ("closed",) if not FULL else ("default", "closed")),
    # In the default room every PC hears every export, so the room's own
    # connections would carry the flood too: there it measures the test's
    # clients more than the server. The bound is the same code either way.
    ("export loop", attack_export_loop, ("closed",)),
    ("forged off-subnet flood", attack_forged_flood, ("default", "closed")),
    ("trickled handshakes", attack_trickled_handshakes, ("closed",) if not FULL else ("default", "closed")),
]
# Rows held to less than ASKER_LIMIT, or to a CPU bound (of one core).
LIMITS = {
    "trickled handshakes": {"cpu": 0.2},
    "backtracking lines": {"asker": 1.0, "cpu": 0.5},
}


def case_bounds(server, ledger, room):
    """Every attack of the table against both rooms; the honest askers within 2.5 s throughout (or their row's limit)."""
    pid = sec.server_pid(server)
    # A pool export worth holding back: about 20 KB, as a room's real pool.
    data = sec.list_ini(server)
    if b"[Spare]" not in data:
        spare = "".join(f"spare{i:05d}=AAAABBBBCCCCDDDDEEEEFFFF{i:05d}\r\n" for i in range(500))
        sec.write_list(server, data + b"[Spare]\r\n" + spare.encode())
    rows = []
    for name, attack, modes in ATTACKS:
        if ONLY not in name:
            continue
        limits = LIMITS.get(name, {})
        for mode in modes:
            entries = dict(MODES[mode])
            sec.write_security(server, **entries)
            askers = Askers(room, ledger)
            meter = Meter(pid)
            try:
                detail = attack(server, room, askers, mode)
            except OSError as e:   # a room connection ended: say what the server said of it
                raise base.Failure(f"{name} / {mode}: {e}\n" + "\n".join(server.lines("WebSocketServer : ")[-10:]))
            meter.finish()
            row = f"{name} / {mode}"
            grown = meter.peak - meter.rss_before
            line = (f"{row}: {detail}; askers {askers.text()}; RSS {meter.rss_before >> 20} -> peak {meter.peak >> 20} "
                    f"MiB (+{grown / 2**20:.1f}); CPU {meter.cpu:.2f} core")
            print(line, flush=True)
            rows.append(line)
            askers.check_all(row, limits.get("asker", ASKER_LIMIT))
            check(grown <= RSS_GROWTH_LIMIT, f"{row}: resident memory grew by {grown >> 20} MiB")
            if "cpu" in limits:
                check(meter.cpu < limits["cpu"], f"{row}: the server used {meter.cpu:.2f} of a core")
            check(server.proc.poll() is None, f"{row}: Pellix died")
            drain(room)


def drain(room, quiet=0.2, longest=30.0):
    """The room's own connections read what was sent to them meanwhile (in
    the default room every PC hears every export) before the next row."""
    began = time.monotonic()
    while time.monotonic() - began < longest:
        room.heard = []
        room.pump(quiet)
        if not room.heard:
            return


CASES = {"bounds": case_bounds}


if __name__ == "__main__":
    if "--full" in sys.argv:
        sys.argv.remove("--full")
        os.environ["PELLIX_ATTACK_FULL"] = "1"   # survives the step into the namespaces
        FULL = True
    if "--only" in sys.argv:
        at = sys.argv.index("--only")
        os.environ["PELLIX_ATTACK_ONLY"] = ONLY = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    base.CASES = {name: sec.run_case(name) for name in CASES}
    sec.CASES.update(CASES)
    sys.exit(base.main())
