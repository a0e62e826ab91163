#!/usr/bin/env python3
"""End-to-end cases of the room's security settings over tools/virtual-lan.

    security_e2e.py --pellix PATH --codec PATH [--headless] CASE

Runs like service_e2e.py (whose server, ledger and main it uses): the real
Pellix in the server namespace, three PCs (10.231.0.2 to .4) in the client
namespace. Every PC listens on both datagram channels and has a WebSocket
connection of its own. The PCs share one namespace, so one listening socket
per port hears for all of them, and each datagram's destination address
tells which PC heard it: a PC hears what is addressed to it, to the
broadcast address or to the group, as on a switched LAN. Needs root; exits
77 (skip) otherwise.
"""

import base64
import json
import os
import select
import subprocess
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_e2e as base  # noqa: E402

from service_e2e import C1, C2, C3, SERVER, D2_PATH, W3_PATH, STEAM_PATH, check, message, query, probe  # noqa: E402

PCS = (C1, C2, C3)
GROUP = probe.MULTICAST_GROUP
EVERYONE = {"255.255.255.255", "10.231.0.255", GROUP}
CHANNELS = ("broadcast", "websocket", "multicast")   # multicast last: it locks broadcast out for good
SECRET_MEMBERS = ("orgkey", "expkey", "id", "pass", "info")
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)   # Linux; not named by every Python


def write_security(server, **entries):
    """cdset.ini with a "security" section; applies to the next request."""
    lines = ["[setup]", "random_key=0", "[security]"] + [f"{k}={v}" for k, v in entries.items()]
    path = os.path.join(server.dir, "cdset.ini")
    with open(path + ".new", "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp949"))
    os.replace(path + ".new", path)


class Heard:
    """What one reply looked like to the room: who heard it and how."""

    def __init__(self, kind, to, text):
        self.kind = kind    # "datagram:1241", "datagram:1242" or "websocket"
        self.to = to        # a datagram's destination address, or the WebSocket connection's (pc, index)
        self.text = text
        self.reply = json.loads(text)

    def heard_by(self, pc):
        if self.kind == "websocket":
            return self.to[0] == pc
        return self.to == pc or self.to in EVERYONE


class Room:
    """The three PCs' listeners and WebSocket connections, and their requests."""

    def __init__(self, extra_connections=()):
        self.datagram = []
        for port in (probe.BROADCAST_PORT, probe.MULTICAST_PORT):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
            s.bind(("", port))
            if port == probe.MULTICAST_PORT:
                s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                             struct.pack("4s4s", socket.inet_aton(GROUP), socket.inet_aton(C1)))
            self.datagram.append((port, s))
        self.ws = {pc: [probe.WebSocketClient(SERVER, from_addr=pc)] for pc in PCS}
        for pc in extra_connections:
            self.ws[pc].append(probe.WebSocketClient(SERVER, from_addr=pc))
        self.heard = []
        self.last_query = (None, 0.0)

    def close(self):
        for _, s in self.datagram:
            s.close()
        for connections in self.ws.values():
            for ws in connections:
                ws.close()

    def pump(self, seconds, until=None):
        """Collects what the server sends for `seconds`, or until until(heard) holds."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            by_socket = {s: ("datagram", port, s) for port, s in self.datagram}
            for pc, connections in self.ws.items():
                for i, ws in enumerate(connections):
                    by_socket[ws.sock] = ("websocket", (pc, i), ws)
            ready, _, _ = select.select(list(by_socket), [], [], min(left, 0.05))
            for sock in ready:
                kind, where, obj = by_socket[sock]
                if kind == "datagram":
                    data, ancillary, _flags, source = obj.recvmsg(65536, socket.CMSG_SPACE(12))
                    if source[0] != SERVER:
                        continue   # a PC's own request, heard back
                    destination = None
                    for level, type_, value in ancillary:
                        if level == socket.IPPROTO_IP and type_ == IP_PKTINFO:
                            destination = socket.inet_ntoa(value[8:12])
                    self.heard.append(Heard(f"datagram:{where}", destination, data.decode("cp949")))
                else:
                    while (frame := obj.receive(0.0 if obj.buffer else 0.2)) is not None:
                        if frame[0] == 0x2:
                            self.heard.append(Heard("websocket", where, frame[1].decode("cp949")))
            if until and until(self.heard):
                return

    def send(self, channel, pc, text, connection=0):
        command = json.loads(text).get("command")
        if command in ("query_cdkey", "query_loginid"):
            # The duplicate filter drops a PC's query within 1000 ms of its
            # own last one: these cases are about something else.
            last_pc, at = self.last_query
            if last_pc == pc and time.monotonic() - at < 1.05:
                time.sleep(1.05 - (time.monotonic() - at))
            self.last_query = (pc, time.monotonic())
        if channel == "websocket":
            self.ws[pc][connection].send_text(text.encode("utf-8"))
            return
        sender = probe.datagram_sender(channel, pc)
        try:
            probe.send_datagram(sender, channel, text.encode("cp949"))
        finally:
            sender.close()

    def exchange(self, channel, pc, text, wait=None, expect=None, connection=0):
        """Sends and returns what was heard meanwhile; stops early once a
        reply with "command" == expect reached the sender. An expected reply
        is waited for longer: a loaded machine (or a sanitizer build) may be
        slow, and waiting costs nothing once it has come."""
        if wait is None:
            wait = 5.0 if expect else 1.0
        self.heard = []
        self.send(channel, pc, text, connection)
        mine = lambda heard: any(h.reply.get("command") == expect and h.heard_by(pc) for h in heard)
        self.pump(wait, mine if expect else None)
        if expect:
            self.pump(0.3)   # anything that would go elsewhere as well
        return self.heard


def replies(heard, command):
    return [h for h in heard if h.reply.get("command") == command]


def who_heard(heard):
    return sorted({pc for h in heard for pc in PCS if h.heard_by(pc)})


def expected_kinds(channel):
    return {"websocket"} if channel == "websocket" else {"datagram:1241", "datagram:1242"}


# ---- cases -------------------------------------------------------------------

def case_export_admin(server, ledger, room):
    """pool_export=admin: a plain PC is refused; the admin PC alone hears the pool."""
    admin = C3
    write_security(server, pool_export="admin", admin_hosts=f"{admin}, 10.231.1.0/24")
    for channel in CHANNELS:
        heard = room.exchange(channel, C1, message("query_cdkey_list", C1))
        check(not replies(heard, "query_cdkey_list"), f"{channel}: the pool went out to a plain PC's request: "
              f"{[(h.kind, h.to) for h in heard]}")
        check(server.lines(f"Process_Send_CdkeyList : refused, {C1} is not an admin host (pool_export=admin)"),
              f"{channel}: no refusal line")

        heard = room.exchange(channel, admin, message("query_cdkey_list", admin), expect="query_cdkey_list")
        pool = replies(heard, "query_cdkey_list")
        check(pool, f"{channel}: the admin PC got no answer")
        check({h.kind for h in pool} == expected_kinds(channel), f"{channel}: answer came as {[h.kind for h in pool]}")
        check(who_heard(pool) == [admin], f"{channel}: the pool was heard by {who_heard(pool)}, not only {admin}")
        if channel == "websocket":
            check([h.to for h in pool] == [(admin, 0)], f"the pool reached connections {[h.to for h in pool]}, "
                  "not only the asking one")
        else:
            check({h.to for h in pool} == {admin}, f"{channel}: addressed to {[h.to for h in pool]}")
        info = json.loads(pool[0].reply["info"])
        check("Steam" in info and "Diablo2" in info, f"{channel}: the pool is not whole: {list(info)}")

    # Another connection of the admin PC asks: only that one hears.
    heard = room.exchange("websocket", admin, message("query_cdkey_list", admin), expect="query_cdkey_list",
                          connection=1)
    check([h.to for h in replies(heard, "query_cdkey_list")] == [(admin, 1)],
          f"the second connection's answer reached {[h.to for h in heard]}")

    # "off": not even the admin PC; the changed file applies at once.
    write_security(server, pool_export="off", admin_hosts=admin)
    for channel in ("websocket", "multicast"):
        heard = room.exchange(channel, admin, message("query_cdkey_list", admin))
        check(not replies(heard, "query_cdkey_list"), f"{channel}: pool_export=off still answered")
    check(len(server.lines(f"Process_Send_CdkeyList : refused, {admin} (pool_export=off)")) == 2,
          "no refusal lines for pool_export=off")


def case_client_ip_check(server, ledger, room):
    """check_client_ip=1: a plain PC cannot release, lease or keep alive for another; an admin host can."""
    victim, stranger, admin = C1, C2, C3
    write_security(server, check_client_ip="1", admin_hosts=admin)
    heard = room.exchange("broadcast", victim, query(victim, D2_PATH), expect="ack_cdkey")
    got = [h for h in replies(heard, "ack_cdkey") if h.heard_by(victim)]
    check(got, "the victim's own lease was not served")
    ledger.reply(got[0].reply)
    with open(server.list_path, "rb") as f:
        victims_leases = base.section(base.parse_ini(f.read()), "UseCdkey")
    check(sorted(victims_leases.values()) == [victim, victim], f"the victim's pair: {victims_leases}")

    for channel in CHANNELS:
        for text in (message("clear_cdkey", victim), query(victim, STEAM_PATH, "Steam"),
                     query(victim, W3_PATH), message("alive", victim)):
            heard = room.exchange(channel, stranger, text, wait=0.4)
            check(not heard, f"{channel}: a refused request was answered: {[h.text for h in heard]}")
        with open(server.list_path, "rb") as f:
            now = base.section(base.parse_ini(f.read()), "UseCdkey")
        check(now == victims_leases, f"{channel}: the victim's leases changed: {now}")
        refused = server.lines(f"for {victim} from {stranger} (check_client_ip)")
        check(len(refused) == 4 * (CHANNELS.index(channel) + 1),
              f"{channel}: expected a refusal line per request, got {refused}")

    # The stranger's own alive is taken; the refused ones were not recorded.
    room.send("multicast", stranger, message("alive", stranger))
    time.sleep(5.8)
    check(server.lines(f"초기화 남은 시간 : {stranger},"), "the stranger's own alive was not recorded")
    check(not server.lines(f"초기화 남은 시간 : {victim},"), "an alive for the victim from a stranger was recorded")

    # The admin host may act for the victim, on each channel.
    room.send("websocket", admin, message("alive", victim))
    heard = room.exchange("websocket", admin, query(victim, STEAM_PATH, "Steam"), expect="ack_loginid")
    got = replies(heard, "ack_loginid")
    check(got and got[0].reply["ip"] == victim, f"the admin host's lease for the victim was not served: {got}")
    ledger.reply(got[0].reply)
    room.send("multicast", admin, message("clear_cdkey", victim))
    ledger.release(victim)
    time.sleep(6.0)   # one alive check later
    check(server.lines(f"초기화 남은 시간 : {victim},"), "the admin host's alive for the victim was not recorded")


def case_reply_asker(server, ledger, room):
    """reply_to=asker: the asker hears its key or account, nobody else does."""
    write_security(server, reply_to="asker")
    asks = [(query(C1, D2_PATH), C1, "ack_cdkey"), (query(C2, STEAM_PATH, "Steam"), C2, "ack_loginid")]
    for channel in CHANNELS:
        for text, asker, command in asks:
            heard = room.exchange(channel, asker, text, expect=command)
            got = replies(heard, command)
            check(got, f"{channel}: {asker} got no {command}")
            check({h.kind for h in got} == expected_kinds(channel), f"{channel}: came as {[h.kind for h in got]}")
            check(who_heard(heard) == [asker], f"{channel}: {asker}'s reply was heard by {who_heard(heard)}")
            for pc in PCS:
                if pc != asker:
                    overheard = [h.text for h in heard if h.heard_by(pc) and any(m in h.reply for m in SECRET_MEMBERS)]
                    check(not overheard, f"{channel}: {pc} overheard {overheard}")
            ledger.reply(got[0].reply)
        # Give everything back before the next channel: the pools are small.
        for pc in (C1, C2):
            room.send(channel, pc, message("clear_cdkey", pc))
            ledger.release(pc)
        time.sleep(0.3)


def case_flood(server, ledger, room):
    """One PC floods 5,000 datagrams; another PC's account request is answered within a second."""
    flooder, asker = C3, C1
    flood = [message("alive", flooder).encode(), message("query_cdkey_list", flooder).encode()]
    sent = [0]
    started = threading.Event()

    def run_flood():
        sender = probe.datagram_sender("multicast", flooder)
        try:
            for i in range(5000):
                try:
                    probe.send_datagram(sender, "multicast", flood[i % 2])
                except BlockingIOError:
                    pass
                sent[0] += 1
                if sent[0] == 500:
                    started.set()
        finally:
            sender.close()
            started.set()

    thread = threading.Thread(target=run_flood)
    room.heard = []
    thread.start()
    started.wait(10)
    asked_at = time.monotonic()
    room.send("multicast", asker, query(asker, STEAM_PATH, "Steam"))
    mine = lambda heard: any(h.reply.get("command") == "ack_loginid" and h.reply.get("ip") == asker for h in heard)
    room.pump(5.0, mine)
    answered_after = time.monotonic() - asked_at
    thread.join()
    got = [h for h in replies(room.heard, "ack_loginid") if h.reply["ip"] == asker]
    check(got, f"{asker} got no answer within 5 s of asking during the flood ({sent[0]} flood datagrams sent)")
    print(f"flood: {sent[0]} datagrams sent, {asker} answered after {answered_after * 1000:.0f} ms")
    check(answered_after < 1.0, f"{asker} answered only after {answered_after:.2f} s")
    ledger.reply(got[0].reply)

    lines = server.lines(f"RecvQueue : {flooder} holds 16 messages, dropping its surplus")
    check(1 <= len(lines) <= 5, f"expected a line per burst of the flood, got {len(lines)}")
    check(server.proc.poll() is None, "Pellix died under the flood:\n" + server.log())
    time.sleep(0.5)
    heard = room.exchange("multicast", C2, query(C2, D2_PATH), expect="ack_cdkey")
    got = replies(heard, "ack_cdkey")
    check(got, "no answer after the flood")
    ledger.reply(got[0].reply)


# ---- attacks of a stranger at a PC, against the default and the closed room ----

CLOSED = dict(pool_export="admin", admin_hosts=C3, check_client_ip="1", reply_to="asker")
MODES = {"default": {}, "closed": CLOSED}


def list_ini(server):
    with open(server.list_path, "rb") as f:
        return f.read()


def write_list(server, data):
    with open(server.list_path + ".new", "wb") as f:
        f.write(data)
    os.replace(server.list_path + ".new", server.list_path)


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def lan_interface():
    """The client namespace's interface on the LAN."""
    return subprocess.run(["ip", "-o", "-4", "addr", "show", "to", C1], capture_output=True, text=True,
                          check=True).stdout.split()[1]


def server_mac(interface):
    socket.create_connection((SERVER, probe.WEBSOCKET_PORT), timeout=2).close()   # the neighbour entry
    out = subprocess.run(["ip", "neigh", "show", SERVER, "dev", interface], capture_output=True, text=True,
                         check=True).stdout.split()
    return bytes.fromhex(out[out.index("lladdr") + 1].replace(":", ""))


class ForgedSender:
    """UDP datagrams with any source address, 0.0.0.0 included: whole IP
    packets written to the client namespace's LAN interface."""

    def __init__(self):
        self.interface = lan_interface()
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(0x0800))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
        self.macs = {"255.255.255.255": b"\xff" * 6, SERVER: server_mac(self.interface)}
        group = socket.inet_aton(GROUP)
        self.macs[GROUP] = bytes([0x01, 0x00, 0x5E, group[1] & 0x7F, group[2], group[3]])
        self.ident = 0

    def send(self, source, destination, port, payload):
        self.ident = (self.ident + 1) & 0xFFFF
        udp = struct.pack("!HHHH", 40000, port, 8 + len(payload), 0) + payload
        header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), self.ident, 0, 8, socket.IPPROTO_UDP, 0,
                             socket.inet_aton(source), socket.inet_aton(destination))
        header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
        while True:
            try:
                self.sock.sendto(header + udp, (self.interface, 0x0800, 0, 0, self.macs[destination]))
                return
            except BlockingIOError:
                time.sleep(0.001)

    def close(self):
        self.sock.close()


def attack_key_pool_names(server, ledger, room, mode):
    """query_loginid naming a key pool or a bookkeeping section never leases a key (every mode)."""
    d2 = ledger.codec.scramble(*base.D2)
    # The operator holds the second Diablo II key back; C2 holds the first pair.
    write_list(server, list_ini(server).replace(f"{d2[1]}=1".encode(), f"{d2[1]}=0".encode()))
    heard = room.exchange("websocket", C2, query(C2, D2_PATH), expect="ack_cdkey")
    got = [h for h in replies(heard, "ack_cdkey") if h.heard_by(C2)]
    check(got, f"{mode}: C2's own pair was not served")
    ledger.reply(got[0].reply)
    before = list_ini(server)
    for game in ("Diablo2", "Diablo2_Exp", "WarCraft3", "WarCraft3_Exp", "UseCdkey", "ID_UseTime", "usesteam"):
        heard = room.exchange("websocket", C1, query(C1, STEAM_PATH, game, command="query_loginid"), expect="none_loginid")
        check(not replies(heard, "ack_loginid"), f"{mode}: {game} read as accounts: {[h.text for h in heard]}")
        check(replies(heard, "none_loginid"), f"{mode}: {game}: no none_loginid")
        check(list_ini(server) == before, f"{mode}: {game}: List.ini changed")
    check(server.lines("Get_AutoLoginId : refused, Diablo2 is not an account pool"), f"{mode}: no refusal line")


def attack_forged_sources(server, ledger, room, mode):
    """Datagrams forged from the LAN's broadcast and network addresses and 0.0.0.0 are dropped at intake."""
    forged = ForgedSender()
    try:
        sends = [("10.231.0.255", "255.255.255.255", probe.BROADCAST_PORT, "broadcast"),
                 ("10.231.0.0", "255.255.255.255", probe.BROADCAST_PORT, "network"),
                 ("0.0.0.0", "255.255.255.255", probe.BROADCAST_PORT, "unspecified"),
                 ("10.231.0.255", GROUP, probe.MULTICAST_PORT, "broadcast")]
        for source, destination, port, kind in sends:
            room.heard = []
            for _ in range(20):
                forged.send(source, destination, port, query(source, STEAM_PATH, "Steam").encode())
            room.pump(1.0)
            check(not room.heard, f"{mode}: a reply to the forged {source}: {[h.text for h in room.heard]}")
            lines = server.lines(f"{source} is a {kind} address, not served")
            check(1 <= len(lines) <= 2, f"{mode}: {source} to {destination}: {len(lines)} drop lines, expected one per burst")
    finally:
        forged.close()
    check(not server.lines("ack_loginid"), f"{mode}: an account went out to a forged source")


def attack_channel_switch(server, ledger, room, mode):
    """Another PC's WebSocket message while a datagram query waits: with reply_to=asker the asker hears datagrams."""
    room.heard = []
    for _ in range(3):   # a few records ahead, so the WebSocket message arrives before the query is served
        room.send("broadcast", C1, message("alive", C1))
    room.send("broadcast", C2, query(C2, STEAM_PATH, "Steam"))
    room.send("websocket", C3, message("alive", C3))
    room.pump(3.0, lambda heard: any(h.reply.get("command") == "ack_loginid" and h.heard_by(C2) for h in heard))
    room.pump(0.3)
    got = [h for h in replies(room.heard, "ack_loginid") if h.heard_by(C2)]
    check(got, f"{mode}: the datagram asker heard nothing")
    kinds = {h.kind for h in got}
    if mode == "closed":
        check(kinds == expected_kinds("broadcast"), f"closed: the answer came as {kinds}, not as datagrams")
        check(who_heard(room.heard) == [C2], f"closed: heard by {who_heard(room.heard)}")
    ledger.reply(got[0].reply)


def attack_pair_hoarding(server, ledger, room, mode):
    """max_pairs_per_pc=2: a PC holding two Diablo II pairs gets none_cdkey while pairs are left."""
    keys = [f"D{i}D{i}D{i}D{i}D{i}D{i}D{i}D{i}" for i in range(3, 7)]
    exps = [f"E{i}E{i}E{i}E{i}E{i}E{i}E{i}E{i}" for i in range(3, 7)]
    data = list_ini(server)
    extra_d2 = "".join(f"{k}=1\r\n" for k in ledger.codec.scramble(*keys)).encode()
    extra_x = "".join(f"{k}=1\r\n" for k in ledger.codec.scramble(*exps)).encode()
    if extra_d2 not in data:
        data = data.replace(b"[Diablo2_Exp]\r\n", extra_d2 + b"[Diablo2_Exp]\r\n")
        data = data.replace(b"[WarCraft3]\r\n", extra_x + b"[WarCraft3]\r\n")
        write_list(server, data)
    write_security(server, **MODES[mode], max_pairs_per_pc="2")
    got = []
    for _ in range(4):
        heard = room.exchange("websocket", C1, query(C1, D2_PATH), expect=None, wait=1.5)
        mine = [h for h in heard if h.heard_by(C1) and h.reply.get("command") in ("ack_cdkey", "none_cdkey")]
        check(mine, f"{mode}: no answer to a Diablo II query")
        got.append(mine[0].reply["command"])
        ledger.reply(mine[0].reply)
    check(got == ["ack_cdkey", "ack_cdkey", "none_cdkey", "none_cdkey"], f"{mode}: answers {got}")
    check(server.lines(f"Process_Cdkey : none_cdkey, {C1} holds 2 Diablo2 pairs (max_pairs_per_pc=2)"), "no reason line")
    heard = room.exchange("websocket", C2, query(C2, D2_PATH), expect="ack_cdkey")
    other = [h for h in replies(heard, "ack_cdkey") if h.heard_by(C2)]
    check(other, f"{mode}: another PC got no pair")
    ledger.reply(other[0].reply)


ATTACKS = {"key_pool_names": attack_key_pool_names, "forged_sources": attack_forged_sources,
           "channel_switch": attack_channel_switch, "pair_hoarding": attack_pair_hoarding}
# Where the default room is left open on purpose (forged sources: every PC
# hears every answer there anyway), the attack is tried against the closed room only.
ATTACK_MODES = {"forged_sources": ("closed",)}


def make_attack(name):
    def case(server, ledger, room):
        for mode in ATTACK_MODES.get(name, ("default", "closed")):
            write_security(server, **MODES[mode])
            ATTACKS[name](server, ledger, room, mode)
            for pc in PCS:
                room.send("websocket", pc, message("clear_cdkey", pc))
                ledger.release(pc)
            time.sleep(0.5)
    case.__doc__ = ATTACKS[name].__doc__
    return case


for _name in ATTACKS:
    globals()["case_attack_" + _name] = make_attack(_name)


def server_pid(server):
    """The Pellix process itself (the namespace wrapper execs a shell first)."""
    target = os.path.join(server.dir, "Pellix")
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == target:
                    return int(entry)
            except OSError:
                pass
    raise base.Failure("the Pellix process was not found")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def release_all(room, ledger):
    """Every PC gives back what it holds: the fixture has two accounts only."""
    for pc in PCS:
        room.send("websocket", pc, message("clear_cdkey", pc))
        ledger.release(pc)
    time.sleep(0.3)


def answered_within(room, channel, pc, seconds):
    """The account reply to pc and the time from its request to the reply (no longer than seconds)."""
    mine = lambda heard: [h for h in replies(heard, "ack_loginid") if h.reply["ip"] == pc]
    room.heard = []
    started = time.monotonic()
    room.send(channel, pc, query(pc, STEAM_PATH, "Steam"))
    room.pump(seconds, lambda heard: bool(mine(heard)))
    answered_after = time.monotonic() - started
    got = mine(room.heard)
    return (got[0].reply if got else None), answered_after


IDLE_HOLDER = r"""
import resource, socket, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
server, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
held = []
for address in sys.argv[4:]:
    for _ in range(count):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.bind((address, 0))
        s.connect_ex((server, port))
        held.append(s)
print("open", flush=True)
sys.stdin.read()
"""


class IdleConnections:
    """Connections that say nothing, held by a child process (so that this
    one's descriptors stay few enough for select) until close()."""

    def __init__(self, addresses, per_address):
        self.proc = subprocess.Popen([sys.executable, "-c", IDLE_HOLDER, SERVER, str(probe.WEBSOCKET_PORT),
                                      str(per_address), *addresses], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        check(self.proc.stdout.readline().strip() == "open", "the idle connections were not opened")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            self.proc.wait(10)


def case_idle_websockets(server, ledger, room):
    """1,024 idle WebSockets from one PC, then a small descriptor limit: the others are still served."""
    write_security(server, **CLOSED)
    pid = server_pid(server)
    # One PC opens 1,024 connections and says nothing.
    cpu_before, began = cpu_seconds(pid), time.monotonic()
    idle = IdleConnections([C3], 1024)
    try:
        opened = time.monotonic() - began
        newcomer = probe.WebSocketClient(SERVER, from_addr=C2)
        room.ws[C2].append(newcomer)
        reply, ws_time = answered_within(room, "websocket", C2, 2.0)
        check(reply, "another PC's new WebSocket got no answer within 2 s")
        ledger.reply(reply)
        reply, mc_time = answered_within(room, "multicast", C1, 2.0)
        check(reply, "a multicast asker got no answer within 2 s")
        ledger.reply(reply)
        time.sleep(max(0.0, 4.0 - (time.monotonic() - began)))
        cpu = (cpu_seconds(pid) - cpu_before) / (time.monotonic() - began)
        print(f"idle websockets: 1024 opened from {C3} in {opened:.2f} s; websocket answer {ws_time * 1000:.0f} ms, "
              f"multicast answer {mc_time * 1000:.0f} ms, server CPU {cpu:.2f} core")
        check(cpu < 0.5, f"the server used {cpu:.2f} of a core under the idle connections")
        check(1 <= len(server.lines(f"WebSocketServer : {C3} holds 8 connections, further ones refused")) <= 3,
              "not one line per burst for the refused connections")
    finally:
        idle.close()

    release_all(room, ledger)

    # A limit the room's PCs can exhaust between them: connections from 40
    # addresses (8 each) against 200 open files.
    subprocess.run(["prlimit", f"--pid={pid}", "--nofile=200:200"], check=True)
    interface = lan_interface()
    extra = [f"10.231.0.{i}" for i in range(100, 140)]
    for address in extra:
        subprocess.run(["ip", "addr", "add", f"{address}/24", "dev", interface], check=True)
    cpu_before, began = cpu_seconds(pid), time.monotonic()
    idle = IdleConnections(extra, 8)
    try:
        time.sleep(2.0)
        reply, mc_time = answered_within(room, "multicast", C2, 2.0)
        check(reply, "a multicast asker got no answer while the connections held the descriptors")
        ledger.reply(reply)
        cpu = (cpu_seconds(pid) - cpu_before) / (time.monotonic() - began)
        held_back = server.lines("are kept for the pool and the log") + server.lines("accepting paused")
        print(f"descriptor limit 200, 320 idle connections: multicast answer {mc_time * 1000:.0f} ms, "
              f"server CPU {cpu:.2f} core, {len(held_back)} lines")
        check(1 <= len(held_back) <= 3, f"expected a line per burst for the descriptor limit, got {len(held_back)}")
        check(cpu < 0.5, f"the server spun: {cpu:.2f} of a core at the descriptor limit")
    finally:
        idle.close()
    release_all(room, ledger)
    time.sleep(1.0)
    late = probe.WebSocketClient(SERVER, from_addr=C1)
    room.ws[C1].append(late)
    reply, ws_time = answered_within(room, "websocket", C1, 3.0)
    check(reply, "no WebSocket answer once the descriptors were free again")
    ledger.reply(reply)
    check(server.proc.poll() is None, "Pellix died")


def case_forged_flood(server, ledger, room):
    """400 forged sources x 16 datagrams: a WebSocket asker and a real datagram asker are still answered soon."""
    # The default room: the closed one drops these off-subnet sources at intake.
    write_security(server)
    forged = ForgedSender()
    sources = [f"10.232.{i // 200}.{i % 200 + 1}" for i in range(400)]
    payloads = {s: message("alive", s).encode() for s in sources}
    sent = [0]

    def run_flood():
        for round_ in range(16):
            for s in sources:
                forged.send(s, SERVER, probe.BROADCAST_PORT, payloads[s])
                sent[0] += 1
                if sent[0] % 8 == 0:
                    time.sleep(0.0008)   # as fast as the server reads: the queue, not the socket, is attacked

    thread = threading.Thread(target=run_flood)
    log_before = len(server.log().splitlines())
    try:
        thread.start()
        while sent[0] < 4500:
            time.sleep(0.01)
        reply, ws_time = answered_within(room, "websocket", C1, 5.0)
        check(reply, "the WebSocket asker got no answer within 5 s")
        ledger.reply(reply)
        reply, dg_time = answered_within(room, "broadcast", C2, 5.0)
        check(reply, "the datagram asker got no answer within 5 s")
        ledger.reply(reply)
    finally:
        thread.join()
        forged.close()
    lines = len(server.log().splitlines()) - log_before
    print(f"forged flood: {sent[0]} datagrams from 400 sources; websocket answer {ws_time * 1000:.0f} ms, "
          f"datagram answer {dg_time * 1000:.0f} ms, {lines} log lines meanwhile")
    check(server.lines("lines of single messages left out"), "the queue was never crowded: the flood did not arrive")
    check(ws_time < 1.0, f"the WebSocket asker waited {ws_time:.2f} s")
    check(dg_time < 2.5, f"the datagram asker waited {dg_time:.2f} s")
    check(lines < 2 * 6400, f"{lines} log lines for 6,400 datagrams")


def handshake_upgraded(pc, origin):
    """True when the server upgrades a WebSocket handshake from pc that sends
    this Origin (None: no Origin header, as a launcher)."""
    key = base64.b64encode(os.urandom(16)).decode()
    head = (f"GET / HTTP/1.1\r\nHost: {SERVER}:1241\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n")
    if origin is not None:
        head += f"Origin: {origin}\r\n"
    s = socket.create_connection((SERVER, 1241), timeout=3, source_address=(pc, 0))
    try:
        s.sendall((head + "\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.startswith(b"HTTP/1.1 101")
    except OSError:
        return False
    finally:
        s.close()


def case_origins(server, ledger, room):
    """A page in a customer's browser reaches the closed room by no Origin:
    null (a sandboxed frame), file://, an extension, http(s); a launcher (no
    Origin) and a listed origin do. The default room takes every one."""
    origins = (None, "null", "file://", "chrome-extension://abcdefghijklmnop", "http://evil.example",
               "https://admin.example")
    rooms = (("default", {}, set(origins)),
             ("closed", CLOSED, {None}),
             ("closed, null listed", dict(CLOSED, allowed_origins="null"), {None, "null"}))
    for name, entries, taken in rooms:
        write_security(server, **entries)
        time.sleep(0.2)   # past the settings file's time granularity
        for i, origin in enumerate(origins):
            upgraded = handshake_upgraded(PCS[i % len(PCS)], origin)
            check(upgraded == (origin in taken),
                  f"{name} room: Origin {origin!r} {'taken' if upgraded else 'refused'}")
            time.sleep(0.05)
        print(f"origins, {name} room: taken {sorted(str(o) for o in taken)}, the others refused")
    check(server.lines("handshake with Origin null refused"), "no refusal line for Origin null")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}
EXTRA_CONNECTIONS = {"export_admin": (C3,)}


def run_case(name):
    def run(server, _room, ledger):
        room = Room(EXTRA_CONNECTIONS.get(name, ()))
        try:
            CASES[name](server, ledger, room)
        finally:
            room.close()
    return run


if __name__ == "__main__":
    base.CASES = {name: run_case(name) for name in CASES}
    sys.exit(base.main())
