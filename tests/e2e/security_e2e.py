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

import json
import os
import select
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
