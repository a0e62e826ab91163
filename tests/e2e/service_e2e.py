#!/usr/bin/env python3
"""End-to-end cases of the client service over tools/virtual-lan.

    service_e2e.py --pellix PATH --codec PATH [--headless] CASE

Starts a copy of Pellix (off screen, or with --headless the server without a
window: no QT_QPA_PLATFORM, no display) with a fixture List.ini in the server
namespace and plays the room's client PCs from the client namespace (this
process enters it). After each case, List.ini must parse and hold exactly the
leases the replies announced. Needs root; exits 77 (skip) otherwise.
"""

import argparse
import ctypes
import importlib.machinery
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
VLAN = os.path.join(ROOT, "tools", "virtual-lan")
probe = importlib.machinery.SourceFileLoader("pellix_probe", os.path.join(ROOT, "tools", "pellix-probe")).load_module()

SERVER = "10.231.0.1"
C1, C2, C3 = "10.231.0.2", "10.231.0.3", "10.231.0.4"
D2_PATH = "C:\\Games\\Diablo II\\Diablo II.exe"
W3_PATH = "C:\\Games\\Warcraft III\\Frozen Throne.exe"
STEAM_PATH = "C:\\Program Files\\Steam\\steam.exe"

D2 = ["AAAABBBBCCCCDDDD", "D2B2D2B2D2B2D2B2"]
D2X = ["EEEEFFFFGGGGHHHH", "E2E2E2E2E2E2E2E2"]
W3 = ["ABCDEFGHIJKLMNOPQRSTUVWXYZ"]
W3X = ["ZYXWVUTSRQPONMLKJIHGFEDCBA"]
STEAM = [("user1", "pw1", "11"), ("user2", "pw2", "22")]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---- List.ini --------------------------------------------------------------

def parse_ini(data):
    """Sections in order, each a list of (name, value); names keep their case."""
    text = data.decode("utf-16") if data.startswith(b"\xff\xfe") else data.decode("cp949")
    sections = []
    for raw in text.splitlines():
        line = raw.strip()
        if line.startswith("["):
            sections.append((line[1:line.index("]")].strip(), []))
        elif "=" in line and sections and not line.startswith(";"):
            name, value = line.split("=", 1)
            sections[-1][1].append((name.strip(), value.strip()))
    return sections


def section(sections, name):
    for s, entries in sections:
        if s.lower() == name.lower():
            return dict(entries)
    return {}


class Codec:
    def __init__(self, path):
        self.path = path
        self.cache = {}

    def scramble(self, *texts):
        missing = [t for t in texts if t not in self.cache]
        if missing:
            out = subprocess.run([self.path, *missing], capture_output=True, text=True, check=True).stdout.split()
            self.cache.update(zip(missing, out))
        return [self.cache[t] for t in texts]


class Ledger:
    """The leases the replies announced, to compare with List.ini."""

    def __init__(self, codec):
        self.codec = codec
        self.cdkeys = {}     # scrambled key -> ip
        self.accounts = {}   # (game, entry) -> ip
        self.entries = {}    # plain account id -> entry name

    def release(self, ip, keys=True):
        if keys:
            self.cdkeys = {k: v for k, v in self.cdkeys.items() if v != ip}
        self.accounts = {k: v for k, v in self.accounts.items() if v != ip}

    def reply(self, r):
        ip = r["ip"]
        if r["command"] == "ack_cdkey":
            if not r["path"].lower().endswith("diablo ii.exe"):
                self.release(ip)
            for key in self.codec.scramble(r["orgkey"], r["expkey"]):
                self.cdkeys[key] = ip
        elif r["command"] == "ack_loginid":
            self.release(ip)
            self.accounts[(r["game"], self.entries[r["id"]])] = ip
        elif r["command"] == "none_cdkey" and not r["path"].lower().endswith("diablo ii.exe"):
            self.release(ip)

    def verify(self, list_path):
        with open(list_path, "rb") as f:
            sections = parse_ini(f.read())
        check(section(sections, "UseCdkey") == self.cdkeys,
              f"List.ini key leases {section(sections, 'UseCdkey')} != replies {self.cdkeys}")
        held = {}
        for name, entries in sections:
            if name.startswith("Use") and name != "UseCdkey":
                for entry, ip in entries:
                    held[(name[3:], entry)] = ip
        check(held == self.accounts, f"List.ini account leases {held} != replies {self.accounts}")


# ---- the server --------------------------------------------------------------

def server_command(exe, headless):
    """The command line that starts Pellix in the server namespace: off screen
    with its window, or headless with nothing that could give it a display, so
    a window or a Qt Gui application made by mistake ends the start."""
    if headless:
        return [VLAN, "server", "env", "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", exe,
                "--headless"]
    return [VLAN, "server", "env", "QT_QPA_PLATFORM=offscreen", exe]


def check_headless(pid):
    """A headless server loads no Qt platform plugin (every Qt Gui
    application does) and creates no window."""
    with open(f"/proc/{pid}/comm") as f:
        check(f.read().strip() == "Pellix", f"process {pid} is not the server (no exec chain)")
    with open(f"/proc/{pid}/maps") as f:
        plugins = {line.split()[-1] for line in f if "/platforms/" in line}
    check(not plugins, f"the headless server loaded a Qt platform plugin: {sorted(plugins)}")


class Server:
    def __init__(self, pellix, codec, headless=False):
        self.headless = headless
        self.dir = tempfile.mkdtemp(prefix="pellix-e2e.")
        shutil.copy(pellix, os.path.join(self.dir, "Pellix"))
        # The window module the executable loads from its own folder.
        shutil.copy(os.path.join(os.path.dirname(pellix), "libpellix-window.so"), self.dir)
        self.list_path = os.path.join(self.dir, "List.ini")
        self.codec = codec
        lines = []
        for name, keys in (("Diablo2", D2), ("Diablo2_Exp", D2X), ("WarCraft3", W3), ("WarCraft3_Exp", W3X)):
            lines.append(f"[{name}]")
            lines += [f"{s}=1" for s in codec.scramble(*keys)]
        lines.append("[Steam]")
        for user, password, uniq in STEAM:
            sid, spw = codec.scramble(user, password)
            lines.append(f"{sid}_{uniq}={spw}")
        with open(self.list_path, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("cp949"))
        with open(os.path.join(self.dir, "cdset.ini"), "wb") as f:
            f.write(b"[setup]\r\nrandom_key=0\r\n")
        self.log_path = os.path.join(self.dir, "server.log")
        self.file_log_path = os.path.join(self.dir, "pellix.log")
        self.args = []   # ["--debug-secrets"] where a case reads clear values off stderr
        self.proc = None

    def account_entries(self):
        return {user: f"{self.codec.scramble(user)[0]}_{uniq}" for user, _, uniq in STEAM}

    def start(self):
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(server_command(os.path.join(self.dir, "Pellix"), self.headless) + self.args,
                                     stdout=subprocess.DEVNULL, stderr=log, cwd=self.dir)
        # The WebSocket server opens last, after the datagram sockets.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            check(self.proc.poll() is None, "Pellix ended at start:\n" + self.log())
            try:
                socket.create_connection((SERVER, 1241), timeout=0.5).close()
                time.sleep(0.2)
                if self.headless:
                    check_headless(self.proc.pid)
                return
            except OSError:
                time.sleep(0.1)
        raise Failure("Pellix did not open its ports in 20 s:\n" + self.log())

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def lines(self, text):
        return [l for l in self.log().splitlines() if text in l]

    def file_log(self):
        with open(self.file_log_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                rc = self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise Failure("Pellix did not end on SIGTERM")
            check(rc == 0, f"Pellix ended with {rc}")

    def cleanup(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


# ---- the clients -------------------------------------------------------------

def message(command, ip, **members):
    return probe.write_json({"command": command, "ip": ip, **members})


def query(ip, path, game="", command="query_cdkey", param=""):
    process = path.replace(":", "\\").split("\\")[-1]
    return message(command, ip, path=path, game=game, param=param, process=process)


def replies_for(heard, ip):
    """Replies to ip (decoded), one per reply (multicast and broadcast copies merged)."""
    seen, out = set(), []
    for _channel, _sender, text in heard:
        r = json.loads(text)
        if r.get("ip") == ip and r.get("command") in probe.REPLY_COMMANDS and text not in seen:
            seen.add(text)
            out.append(r)
    return out


class Room:
    """The client PCs: send on a channel, collect the replies to one client."""

    def __init__(self, ledger):
        self.ledger = ledger
        self.quiet = open(os.devnull, "w")

    def send(self, channel, text, from_addr, wait=1.0, first=True, encoding=None, stop_when=None):
        payload = text if isinstance(text, bytes) else text.encode(encoding or
                                                                   ("utf-8" if channel == "websocket" else "cp949"))
        return probe.probe(channel, payload, from_addr, SERVER, wait, first, out=self.quiet, stop_when=stop_when)

    def ask(self, channel, text, from_addr, wait=1.5):
        ip = json.loads(text)["ip"]
        mine = lambda reply: bool(replies_for([("", "", reply)], ip))
        got = replies_for(self.send(channel, text, from_addr, wait, first=True, stop_when=mine), ip)
        for r in got:
            self.ledger.reply(r)
        return got

    def ask_one(self, channel, text, from_addr, expected_command):
        got = self.ask(channel, text, from_addr)
        check(len(got) == 1, f"{channel}: expected one reply to {text}, got {got}")
        check(got[0]["command"] == expected_command, f"{channel}: expected {expected_command}, got {got[0]}")
        return got[0]

    def silent(self, channel, text, from_addr, wait=1.0):
        ip = json.loads(text)["ip"] if text.startswith("{") else from_addr
        got = replies_for(self.send(channel, text, from_addr, wait, first=False), ip)
        check(not got, f"{channel}: expected no reply to {text}, got {got}")


# ---- cases -------------------------------------------------------------------

def case_channels(server, room, ledger):
    """Key pair and account on each channel; multicast then takes over from broadcast."""
    r = room.ask_one("broadcast", query(C1, D2_PATH, "Diablo2", param="p1"), C1, "ack_cdkey")
    check((r["orgkey"], r["expkey"]) == (D2[0], D2X[0]), f"first Diablo II pair expected, got {r}")
    check((r["path"], r["game"], r["param"], r["process"]) == (D2_PATH, "Diablo2", "p1", "Diablo II.exe"),
          f"echoed members wrong: {r}")
    r = room.ask_one("broadcast", query(C2, STEAM_PATH, "Steam"), C2, "ack_loginid")
    check((r["id"], r["pass"]) == ("user1", "pw1"), f"first Steam account expected, got {r}")

    r = room.ask_one("websocket", query(C3, D2_PATH), C3, "ack_cdkey")
    check((r["orgkey"], r["expkey"]) == (D2[1], D2X[1]), f"second Diablo II pair expected, got {r}")

    r = room.ask_one("multicast", query(C1, W3_PATH, command="query_loginid"), C1, "ack_cdkey")
    check((r["orgkey"], r["expkey"]) == (W3[0], W3X[0]), f"Warcraft III pair expected, got {r}")
    r = room.ask_one("multicast", query(C3, STEAM_PATH, "Steam"), C3, "ack_loginid")
    check(r["id"] == "user2", f"second Steam account expected, got {r}")

    # Multicast heard from another host: broadcast requests are ignored from now on.
    room.silent("broadcast", query(C2, D2_PATH), C2)
    room.ask_one("multicast", query(C2, D2_PATH), C2, "ack_cdkey")
    check(server.lines("IdUDPServer1UDPRead In: 10.231.0.1, 10.231.0.1, [Exit]"),
          "the server's own broadcast reply was not recognised as its own")


def case_none_and_clear(server, room, ledger):
    """Exhausted pools answer none_*; clear_cdkey gives everything back at once."""
    room.ask_one("multicast", query(C1, D2_PATH), C1, "ack_cdkey")
    room.ask_one("multicast", query(C2, D2_PATH), C2, "ack_cdkey")
    room.ask_one("multicast", query(C3, D2_PATH), C3, "none_cdkey")
    time.sleep(1.1)   # out of the duplicate window for C3
    room.ask_one("multicast", query(C1, STEAM_PATH, "Steam"), C1, "ack_loginid")
    room.ask_one("multicast", query(C3, STEAM_PATH, "Steam"), C3, "ack_loginid")
    room.ask_one("multicast", query(C2, STEAM_PATH, "Steam"), C2, "none_loginid")
    room.ask_one("multicast", query(C1, "C:\\x\\game.exe", "NoSuchPool"), C1, "none_loginid")

    room.send("multicast", message("clear_cdkey", C2), C2, wait=0.3, first=False)
    ledger.release(C2)
    time.sleep(0.3)
    room.ask_one("multicast", query(C3, D2_PATH), C3, "ack_cdkey")


def case_duplicate_filter(server, room, ledger):
    """The same client's query within 1000 ms is dropped; A, B, A is served three times."""
    room.send("multicast", query(C1, STEAM_PATH, "Steam"), C1, wait=0.0, first=False)
    time.sleep(0.3)
    room.send("multicast", query(C1, STEAM_PATH, "Steam"), C1, wait=0.0, first=False)
    time.sleep(1.5)
    acks = server.lines("Process_Ack_CdkeyInfo : ")
    check(len(acks) == 1, f"one reply expected for a repeated query, got {len(acks)}")
    check(server.lines("IdIPMCastClientIPMCastRead Exit: 10.231.0.2, 10.231.0.2,"), "duplicate line missing")
    ledger.reply(json.loads(acks[0].split("Process_Ack_CdkeyInfo : ", 1)[1]))

    time.sleep(1.1)
    for ip in (C2, C3, C2):
        room.send("multicast", query(ip, D2_PATH), ip, wait=0.0, first=False)
        time.sleep(0.3)
    time.sleep(1.0)
    acks = server.lines("Process_Ack_CdkeyInfo : ")[1:]
    check(len(acks) == 3, f"A, B, A: three replies expected, got {len(acks)}")
    for line in acks:
        ledger.reply(json.loads(line.split("Process_Ack_CdkeyInfo : ", 1)[1]))


def case_websocket_mode(server, room, ledger):
    """Replies follow the channel of the last message: WebSocket, then datagrams again."""
    ws = probe.WebSocketClient(SERVER, from_addr=C3, path="/any/where")
    listeners = probe.reply_listeners("multicast", C1)
    for _, s in listeners:
        s.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_RECVTTL", 12), 1)   # Linux value
    try:
        def datagram_replies(wait, details=None):
            """Reply bytes; with a list for details, also (listener, sender, TTL) of each."""
            heard, deadline = [], time.monotonic() + wait
            import select
            while (left := deadline - time.monotonic()) > 0:
                r, _, _ = select.select([s for _, s in listeners], [], [], left)
                for name, s in listeners:
                    if s in r:
                        data, anc, _flags, sender = s.recvmsg(65536, socket.CMSG_SPACE(4))
                        ttl = [int.from_bytes(d[:4], sys.byteorder) for level, kind, d in anc
                               if level == socket.IPPROTO_IP and kind == socket.IP_TTL]
                        heard.append(data)
                        if details is not None:
                            details.append((name, sender, ttl[0] if ttl else None))
            return heard

        def ws_replies(wait):
            out, deadline = [], time.monotonic() + wait
            while (left := deadline - time.monotonic()) > 0:
                frame = ws.receive(left)
                if frame is None:
                    break
                check(frame[0] == 0x2, f"replies must come as binary frames, got opcode {frame[0]}")
                out.append(json.loads(frame[1].decode("cp949")))
            return out

        ws.send_text(query(C3, D2_PATH, param="가").encode("utf-8"))
        got = ws_replies(1.0)
        check(len(got) == 1 and got[0]["command"] == "ack_cdkey" and got[0]["param"] == "가",
              f"WebSocket reply expected, got {got}")
        ledger.reply(got[0])
        check(not datagram_replies(0.3), "a WebSocket request's reply went out on the datagram channels")

        room.send("multicast", query(C1, D2_PATH), C1, wait=0.0, first=False)
        details = []
        heard = datagram_replies(1.0, details)
        check(len(heard) == 2, f"multicast and broadcast copies of the reply expected, got {heard}")
        # The group's copy leaves from the group's port with time-to-live 10
        # (it may cross routers to other rooms), whichever socket sends it.
        check(("multicast", (SERVER, 1241), 10) in details, f"multicast copy from {SERVER}:1241, TTL 10 expected: {details}")
        check(any(d[0] == "broadcast" and d[1] == (SERVER, 1242) for d in details), f"broadcast copy expected: {details}")
        ledger.reply(json.loads(heard[0].decode("cp949")))
        check(not ws_replies(0.3), "a datagram request's reply went to the WebSocket clients")

        # A WebSocket message that is not even JSON switches the replies too.
        ws.send_text(b"not json")
        time.sleep(0.3)
        room.send("multicast", message("alive", C1), C1, wait=0.0, first=False)   # back to datagrams
        ws.send_text(b"{\"command\":\"chat\"}")
        time.sleep(0.3)
        ws.send_text(message("query_cdkey_list", C3).encode())
        got = ws_replies(1.0)
        check(len(got) == 1 and got[0]["command"] == "query_cdkey_list", f"list reply on WebSocket expected, got {got}")
        check(not datagram_replies(0.3), "list reply went to the datagram channels")
    finally:
        ws.close()
        for _, s in listeners:
            s.close()


def case_pool_export(server, room, ledger):
    """query_cdkey_list returns List.ini as stored; another server's reply is not answered."""
    room.ask_one("broadcast", query(C1, D2_PATH), C1, "ack_cdkey")
    r = room.ask_one("broadcast", message("query_cdkey_list", C2), C2, "query_cdkey_list")
    info = json.loads(r["info"])
    with open(server.list_path, "rb") as f:
        expected = {name: dict(entries) for name, entries in parse_ini(f.read())}
    check(info == expected, f"exported pool differs from List.ini:\n{info}\n{expected}")
    check(list(info) == ["Diablo2", "Diablo2_Exp", "WarCraft3", "WarCraft3_Exp", "Steam", "UseCdkey",
                         "Diablo2_LastUseCdkey", "Diablo2_Exp_LastUseCdkey"], f"section order: {list(info)}")
    check(all(isinstance(v, str) for s in info.values() for v in s.values()), "values must be strings")

    room.silent("broadcast", probe.write_json({"command": "query_cdkey_list", "ip": C3, "info": r["info"]}), C3)
    check(server.lines("reply of another server ignored, 10.231.0.4"), "ignored-reply line missing")


def case_bad_input(server, room, ledger):
    """Bad input: a line each, no crash, List.ini unchanged, later requests still served."""
    with open(server.list_path, "rb") as f:
        before = f.read()
    bad = [
        ("broadcast", b"not json at all", "UDPRead : not JSON"),
        ("broadcast", b"[1,2,3]", "UDPRead : not a JSON object"),
        ("broadcast", b'{"command":["query_cdkey"],"ip":5,"path":{"a":1}}', None),
        ("broadcast", b'{"command":"no_such_command","ip":"10.231.0.2"}', None),
        ("broadcast", b'{"ip":"10.231.0.2","path":"C:\\\\Diablo II.exe"}', None),
        ("broadcast", b'{"command":"query_cdkey","path":"C:\\\\Diablo II.exe"}', "query without ip not served"),
        ("broadcast", b"{" + b"x" * 9000 + b"}", "exceeds 8192 bytes, not served"),
        ("broadcast", b'{"command":"alive","ip":"\xa1\x20"}', "UDPRead : invalid CP949 text"),
    ]
    for channel, payload, line in bad:
        room.send(channel, payload, C1, wait=0.0, first=False)
        time.sleep(0.05)
    time.sleep(0.5)
    for _, _, line in bad:
        if line:
            check(server.lines(line), f"no debug line '{line}'")

    # WebSocket: invalid UTF-8, a cut message, an oversized frame; a valid
    # fragmented message is one message.
    def ws_abuse(raw):
        ws = probe.WebSocketClient(SERVER, from_addr=C2)
        try:
            try:
                ws.send_raw(raw)
            except OSError:
                return   # the server may close before it has read everything
            try:
                while (frame := ws.receive(1.0)) is not None and frame[0] != 0x8:
                    pass
            except (EOFError, OSError):
                pass
        finally:
            ws.close()

    F = probe.WebSocketClient.frame
    ws_abuse(F(0x1, b'{"command":"\xff\xfe"}'))
    ws_abuse(F(0x1, b'{"command":"chat",', fin=False) + F(0x1, b'"x":1}'))   # new text frame inside a message
    ws_abuse(F(0x1, b"x" * 100000))
    ws_abuse(F(0x1, b'{"command":"chat",', fin=False) + F(0x0, b'"ip":"frag"}'))
    check(server.lines("WebSocketServerTextReceived : {\"command\":\"chat\",\"ip\":\"frag\"}"),
          "a valid fragmented message was not received whole")
    check(len(server.lines("WebSocketServerTextReceived : 10.231.0.3, closed")) >= 2,
          "no lines for the broken WebSocket connections")

    # Connections that never finish the handshake, and a few hundred opened and dropped.
    idle = [socket.create_connection((SERVER, 1241), source_address=(C3, 0)) for _ in range(5)]
    idle[0].sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")   # never ends its header
    for i in range(300):
        s = socket.create_connection((SERVER, 1241), source_address=(C2, 0))
        if i % 2:
            s.sendall(b"GET / HTTP/1.1\r\n")
        s.close()
    for i in range(50):
        ws = probe.WebSocketClient(SERVER, from_addr=C2)
        ws.close()

    time.sleep(6)   # beyond the handshake time-out: the server drops the idle ones
    for s in idle:
        s.settimeout(1.0)
        try:
            check(s.recv(100) == b"" or True, "")
        except socket.timeout:
            raise Failure("a connection that never completed the handshake is still open after 6 s")
        except OSError:
            pass
        s.close()

    check(server.proc.poll() is None, "Pellix died:\n" + server.log())
    with open(server.list_path, "rb") as f:
        check(f.read() == before, "List.ini changed by bad input")
    room.ask_one("broadcast", query(C1, D2_PATH), C1, "ack_cdkey")
    room.ask_one("websocket", query(C2, STEAM_PATH, "Steam"), C2, "ack_loginid")


def case_alive_release(server, room, ledger):
    """A client silent for more than 30 s loses its leases; one that reports keeps them."""
    room.ask_one("multicast", query(C1, D2_PATH), C1, "ack_cdkey")
    room.ask_one("multicast", query(C2, STEAM_PATH, "Steam"), C2, "ack_loginid")
    start = time.monotonic()
    room.send("multicast", message("alive", C1), C1, wait=0.0, first=False)
    last_report = 0.0
    while (elapsed := time.monotonic() - start) < 40:
        if elapsed - last_report >= 5:
            room.send("multicast", message("alive", C2), C2, wait=0.0, first=False)
            last_report = elapsed
        if 24 < elapsed < 29:
            with open(server.list_path, "rb") as f:
                check(section(parse_ini(f.read()), "UseCdkey"), f"released too early ({elapsed:.0f} s)")
        if server.lines("login Id 초기화 : 10.231.0.2,"):
            break
        time.sleep(0.5)
    released_after = time.monotonic() - start
    check(server.lines("login Id 초기화 : 10.231.0.2,"), "the silent client was not released within 40 s")
    check(29.5 <= released_after <= 36.5, f"released after {released_after:.1f} s, expected 30 to 35 s")
    check(server.lines("초기화 남은 시간 : 10.231.0.3,"), "no countdown line for the client that reports")
    check(not server.lines("login Id 초기화 : 10.231.0.3,"), "a client that kept reporting was released")
    ledger.release(C1)


def case_log_lines(server, room, ledger):
    """stderr and pellix.log hold no password, whole key or account ID, and a
    stranger's newline makes no line; --debug-secrets shows stderr in clear."""
    room.ask_one("broadcast", query(C1, D2_PATH), C1, "ack_cdkey")
    room.ask_one("websocket", query(C2, STEAM_PATH, "Steam"), C2, "ack_loginid")
    room.ask_one("broadcast", message("query_cdkey_list", C3), C3, "query_cdkey_list")
    # A lease section asked for as a pool: its entries name the leased IDs.
    room.send("broadcast", query(C3, STEAM_PATH, "UseSteam"), C3, wait=0.5, first=False)
    fake = "2001-02-03 04:05:06.789 VarnokCdkey : FORGED Process_GameType : Diablo2"
    for channel, ip in (("websocket", C1), ("broadcast", C2)):
        room.send(channel, message("alive", ip) + "\n" + fake + "\r\x1b[2K", ip, wait=0.3, first=False)
    time.sleep(0.5)

    secrets = [D2[0], D2X[0]] + [t for user, password, _ in STEAM for t in (user, password)]
    secrets += server.codec.scramble(D2[0], D2X[0], *[t for user, password, _ in STEAM for t in (user, password)])
    escaped = "\\n" + fake + "\\r\\x1b[2K"

    def check_masked(name, text, stamped):
        for secret in secrets:
            check(secret not in text, f"{name} holds '{secret}':\n" + "\n".join(
                l for l in text.splitlines() if secret in l))
        check(not any(c in text for c in "\r\x1b\x00"), f"{name} holds a raw control character")
        for line in text.splitlines():
            check(not line[24 if stamped else 0:].startswith("2001-02-03"), f"{name}: forged line {line!r}")
        check(text.count(escaped) >= 2, f"{name}: the forged texts are not there, escaped, on their lines")

    check_masked("stderr", server.log(), False)
    before = server.file_log()
    check_masked("pellix.log", before, True)
    check(server.lines("ack_loginid: u***1 #"), "the account line is not there, masked")

    # The developer's switch: stderr in clear, with a warning; the file stays masked.
    server.stop()
    server.args = ["--debug-secrets"]
    server.start()
    room.ask_one("websocket", query(C1, STEAM_PATH, "Steam"), C1, "ack_loginid")
    time.sleep(0.3)
    check(server.lines("--debug-secrets given"), "no warning line for the switch")
    check(server.lines("ack_loginid: user2, pw2, 22"), "the switch does not show the clear account line")
    after = server.file_log()[len(before):]
    check("--debug-secrets given" in after, "the warning is not in pellix.log")
    check("pw2" not in after and "user2" not in after, "pellix.log holds a clear value under the switch")


# Cases that read clear values (keys, accounts) off the server's stderr.
CLEAR_LINES = {"duplicate_filter"}

CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


# ---- main --------------------------------------------------------------------

def enter_client_namespace():
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(f"/run/netns/{os.environ['VLAN_CLIENT_NS']}", os.O_RDONLY)
    try:
        if libc.setns(fd, 0x40000000) != 0:   # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pellix", required=True)
    parser.add_argument("--codec", required=True)
    parser.add_argument("--headless", action="store_true", help="run Pellix --headless (no window, no display)")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    if os.geteuid() != 0:
        print("SKIP: the end-to-end tests need root to create network namespaces")
        return 77
    if "VLAN_CLIENT_NS" not in os.environ:
        return subprocess.call([VLAN, "run", "--clients", "3", "--", sys.executable, *sys.argv])

    enter_client_namespace()
    codec = Codec(args.codec)
    server = Server(args.pellix, codec, args.headless)
    ledger = Ledger(codec)
    ledger.entries = {user: entry for user, entry in server.account_entries().items()}
    room = Room(ledger)
    if args.case in CLEAR_LINES:
        server.args = ["--debug-secrets"]
    try:
        server.start()
        CASES[args.case](server, room, ledger)
        time.sleep(0.2)
        ledger.verify(server.list_path)
        server.stop()
        print(f"{args.case}: passed" + (" (headless)" if args.headless else ""))
        return 0
    except Failure as e:
        print(f"FAIL {args.case}: {e}")
        print("---- server log (last 60 lines) ----")
        print("\n".join(server.log().splitlines()[-60:]))
        return 1
    finally:
        server.cleanup()


if __name__ == "__main__":
    sys.exit(main())
