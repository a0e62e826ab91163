#!/usr/bin/env python3
"""A chain of three rooms on one shared pool, end to end.

    chain_e2e.py --pellix PATH --pool-tool PATH --codec PATH --pg-server PATH [--headless] CASE

Three private LANs (tools/virtual-lan, one per room), each with its own
Pellix in its server namespace and six client PCs in its client namespace;
the three servers share one throwaway PostgreSQL that this script starts on
a Unix socket (the socket folder is on the filesystem every namespace sees).
The client PCs of the three rooms have the same addresses, 10.231.0.2 and
up, as PCs of different rooms may.

Cases:
  race    all PCs of all rooms ask at the same moment: no key and no account
          is ever leased twice; a release in one room leaves the same address
          in another room alone; a room's export shows its own leases
  outage  the database is stopped mid-run: requests get "none_*" at once,
          each server writes one line; once it is back, service resumes, the
          leases made before the outage are all still there and the releases
          asked for during it are done
  failover
          a primary and a synchronous standby (the README's two-server
          recipe); the primary is killed (SIGKILL) mid-burst and the standby
          promoted a second later: every lease a PC was told of is on the new
          primary, nothing is held by two PCs, every room serves again without
          a restart (the time from the kill to its first lease is printed)
  async_failover
          the same with an asynchronous standby: every room warns at connect;
          with the standby held behind, the leases answered meanwhile are gone
          after the failover (printed); with require_synchronous=1 the rooms
          lease nothing at all

Needs root; exits 77 (skip) otherwise.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_e2e import ROOT, SERVER, VLAN, D2_PATH, STEAM_PATH, Failure, check, check_headless, probe, server_command  # noqa: E402

ROOMS = 3
CLIENTS = 6
CLIENT_IPS = [f"10.231.0.{i + 2}" for i in range(CLIENTS)]
PAIRS = 8
ACCOUNTS = 12
# The failover bursts: more PCs per room, so that the kill meets requests in
# flight; the first half ask for accounts, the others for Diablo II keys.
LAN_CLIENTS = 16
BURST_IPS = [f"10.231.0.{i + 2}" for i in range(LAN_CLIENTS)]
BURST_PAIRS = 90
BURST_ACCOUNTS = 36
ROUND_SECONDS = 1.3   # past the duplicate filter of the same address


# ---- the client side (runs inside a room's client namespace) ------------------

def client_main(job):
    """Sends each request from its own address at once and prints the reply
    each address got (or null) as JSON."""
    if job.get("ready"):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection((SERVER, 1241), timeout=0.5).close()
                print(json.dumps(True))
                return 0
            except OSError:
                time.sleep(0.1)
        print(json.dumps(False))
        return 0
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("", probe.BROADCAST_PORT))
    listener.settimeout(0.1)
    requests = job["requests"]
    pending = {r["ip"] for r in requests if r["command"] != "clear_cdkey"}
    replies = {ip: None for ip in pending}
    started = time.monotonic()
    for r in requests:
        members = {"command": r["command"], "ip": r["ip"]}
        if r["command"] != "clear_cdkey":
            members.update(path=r["path"], game=r.get("game", ""), param="", process=r["path"].split("\\")[-1])
        sender = probe.datagram_sender("multicast", r["ip"])
        probe.send_datagram(sender, "multicast", probe.write_json(members).encode("cp949"))
        sender.close()
    deadline = started + job.get("wait", 5.0)
    while pending and time.monotonic() < deadline:
        try:
            data, _ = listener.recvfrom(65536)
        except socket.timeout:
            continue
        reply = json.loads(data.decode("cp949"))
        ip = reply.get("ip")
        if ip in pending and reply.get("command") in probe.REPLY_COMMANDS:
            reply["seconds"] = round(time.monotonic() - started, 3)
            reply["at"] = time.monotonic()   # the same clock in every namespace
            replies[ip] = reply
            pending.discard(ip)
    if job.get("list_from"):
        ws = probe.WebSocketClient(SERVER, from_addr=job["list_from"])
        ws.send_text(probe.write_json({"command": "query_cdkey_list", "ip": job["list_from"]}).encode())
        frame = ws.receive(5.0)
        ws.close()
        replies["list"] = json.loads(frame[1].decode("cp949")) if frame else None
    print(json.dumps(replies))
    return 0


# ---- the rooms ------------------------------------------------------------------

class Room:
    def __init__(self, number, vlan_env, args, conninfo, require_synchronous=False):
        self.number = number
        self.name = f"room-{number}"
        self.env = dict(os.environ, **vlan_env)
        self.dir = tempfile.mkdtemp(prefix=f"pellix-chain-{number}.")
        self.exe = os.path.join(self.dir, "Pellix")
        self.headless = args.headless
        shutil.copy(args.pellix, self.exe)
        # The window module the executable loads from its own folder.
        shutil.copy(os.path.join(os.path.dirname(args.pellix), "libpellix-window.so"), self.dir)
        with open(os.path.join(self.dir, "cdset.ini"), "wb") as f:
            f.write(("[setup]\r\nrandom_key=0\r\n[pool]\r\nstore=postgresql\r\n"
                     f"connection={conninfo}\r\nroom={self.name}\r\n"
                     + ("require_synchronous=1\r\n" if require_synchronous else "")).encode("cp949"))
        self.log_path = os.path.join(self.dir, "server.log")
        self.proc = None

    def start(self):
        log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(server_command(self.exe, self.headless),
                                     stdout=subprocess.DEVNULL, stderr=log, cwd=self.dir, env=self.env)

    def wait_ready(self):
        deadline = time.monotonic() + 30
        while not self.lines("pool : database connected"):
            check(self.proc.poll() is None, f"{self.name}: Pellix ended at start:\n{self.log()}")
            check(time.monotonic() < deadline, f"{self.name}: no database connection in 30 s:\n{self.log()}")
            time.sleep(0.1)
        if self.headless:
            check_headless(self.proc.pid)
        check(self.client({"ready": True}) is True, f"{self.name}: the WebSocket port did not open")

    def client(self, job):
        out = subprocess.run([VLAN, "client", sys.executable, os.path.abspath(__file__), "--client", json.dumps(job)],
                             env=self.env, capture_output=True, text=True, timeout=60)
        check(out.returncode == 0, f"{self.name}: client failed: {out.stderr}")
        return json.loads(out.stdout)

    def ask(self, requests, wait=5.0, list_from=None):
        return self.client({"requests": requests, "wait": wait, "list_from": list_from})

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    def lines(self, text):
        return [l for l in self.log().splitlines() if text in l]

    def stop(self):
        """Ends the server as the tray's "Exit" would; its exit status."""
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                return self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                return None
        return self.proc.returncode if self.proc else None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def in_parallel(calls):
    """Runs the calls at the same moment; their results in order."""
    results = [None] * len(calls)
    errors = []

    def run(i, call):
        try:
            results[i] = call()
        except Exception as e:   # reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


def query(ip, path, game=""):
    return {"command": "query_cdkey", "ip": ip, "path": path, "game": game}


# ---- the shared database ----------------------------------------------------------

class Database:
    def __init__(self, script, name="pg", standby_of=None, mode=None):
        self.script = script
        self.dir = f"/tmp/pellix-chain-{name}-{os.getpid()}"
        if standby_of:
            subprocess.run([script, "standby", standby_of.dir, self.dir, mode], check=True)
        else:
            subprocess.run([script, "start", self.dir], check=True)
        with open(os.path.join(self.dir, "conninfo")) as f:
            self.conninfo = f.read().strip()

    def kill(self):
        subprocess.run([self.script, "kill", self.dir], check=True)

    def promote(self):
        subprocess.run([self.script, "promote", self.dir], check=True)

    def hold(self):
        subprocess.run([self.script, "hold", self.dir], check=True)

    def sql(self, statement):
        out = subprocess.run(["psql", "-X", "-At", "-F", "|", self.conninfo, "-c", statement],
                             capture_output=True, text=True, check=True)
        return [line.split("|") for line in out.stdout.splitlines() if line]

    def account_leases(self):
        """(room, ip, scrambled entry) of every account lease."""
        return sorted(tuple(r) for r in self.sql(
            "SELECT r.name, l.ip, a.entry_name FROM account_leases l JOIN rooms r ON r.id = l.room_id "
            "JOIN accounts a ON a.id = l.account_id"))

    def key_leases(self):
        return sorted(tuple(r) for r in self.sql(
            "SELECT r.name, l.ip, l.entry_name FROM cdkey_leases l JOIN rooms r ON r.id = l.room_id"))

    def halt(self):
        subprocess.run([self.script, "halt", self.dir], check=True)

    def resume(self):
        subprocess.run([self.script, "resume", self.dir], check=True)

    def stop(self):
        subprocess.run([self.script, "stop", self.dir])


def fill_pool(args, db, codec, pairs=PAIRS, accounts=ACCOUNTS):
    """The chain's pool, imported from one room's List.ini with the tool;
    the scrambled form of each key and account name."""
    base = [f"B{i:03d}-2222-3333-4444" for i in range(pairs)]
    exp = [f"X{i:03d}-2222-3333-4444" for i in range(pairs)]
    users = [f"user{i:02d}" for i in range(accounts)]
    keys = codec(*base, *exp)
    lines = ["[Diablo2]"] + [f"{s}=1" for s in keys[:pairs]]
    lines += ["[Diablo2_Exp]"] + [f"{s}=1" for s in keys[pairs:]]
    lines += ["[Steam]"]
    scrambled = codec(*users, *[f"pw-{u}" for u in users])
    lines += [f"{scrambled[i]}_{100 + i}={scrambled[accounts + i]}" for i in range(accounts)]
    names = dict(zip(base + exp, keys))
    names.update((users[i], f"{scrambled[i]}_{100 + i}") for i in range(accounts))
    folder = tempfile.mkdtemp(prefix="pellix-chain-list.")
    try:
        path = os.path.join(folder, "List.ini")
        with open(path, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("cp949"))
        out = subprocess.run([args.pool_tool, "import", path, "--connection", db.conninfo, "--room", "room-1"],
                             capture_output=True, text=True)
        check(out.returncode == 0, f"import failed: {out.stdout}{out.stderr}")
        check(out.stdout.startswith(f"Room room-1: {2 * pairs} new keys, {accounts} new accounts"), out.stdout)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return names


# ---- cases --------------------------------------------------------------------------

def case_race(rooms, db):
    """Every PC of every room asks at once; nothing is leased twice."""
    keys = in_parallel([lambda r=r: r.ask([query(ip, D2_PATH) for ip in CLIENT_IPS]) for r in rooms])
    acked = [(room.name, ip, rep["orgkey"], rep["expkey"]) for room, got in zip(rooms, keys)
             for ip, rep in got.items() if rep and rep["command"] == "ack_cdkey"]
    answered = sum(1 for got in keys for rep in got.values() if rep)
    check(answered == ROOMS * CLIENTS, f"every PC gets an answer: {keys}")
    check(len(acked) == PAIRS, f"{PAIRS} pairs for {ROOMS * CLIENTS} PCs, got {len(acked)}: {acked}")
    handed = [a[2] for a in acked] + [a[3] for a in acked]
    check(len(set(handed)) == len(handed), f"a key was handed out twice: {acked}")
    check(len(db.key_leases()) == 2 * PAIRS, f"the lease table disagrees: {db.key_leases()}")
    check({(room, ip) for room, ip, _ in db.key_leases()} == {(a[0], a[1]) for a in acked},
          "the lease table names other PCs than the replies")

    accounts = in_parallel([lambda r=r: r.ask([query(ip, STEAM_PATH, "Steam") for ip in CLIENT_IPS]) for r in rooms])
    got = [(room.name, ip, rep["id"]) for room, replies in zip(rooms, accounts)
           for ip, rep in replies.items() if rep and rep["command"] == "ack_loginid"]
    check(len(got) == ACCOUNTS, f"{ACCOUNTS} accounts for {ROOMS * CLIENTS} PCs, got {len(got)}: {got}")
    check(len({g[2] for g in got}) == ACCOUNTS, f"an account was lent twice: {got}")
    leases = db.account_leases()
    check({(room, ip) for room, ip, _ in leases} == {(g[0], g[1]) for g in got}, f"lease table {leases} vs {got}")
    # An account lease ends the same room's key pair of that PC, no other room's.
    with_account = {(g[0], g[1]) for g in got}
    still = {(room, ip) for room, ip, _ in db.key_leases()}
    expected_keys = {(a[0], a[1]) for a in acked} - with_account
    check(still == expected_keys, f"key leases after the account round: {still}, expected {expected_keys}")

    # The same address in two rooms: a release in room 1 leaves room 2 alone.
    before = [l for l in db.account_leases() if l[1] == CLIENT_IPS[0]]
    rooms[0].ask([{"command": "clear_cdkey", "ip": CLIENT_IPS[0]}], wait=0.5)
    time.sleep(0.5)
    after = [l for l in db.account_leases() if l[1] == CLIENT_IPS[0]]
    check(after == [l for l in before if l[0] != "room-1"], f"clear_cdkey in room 1: {before} -> {after}")
    check([k for k in db.key_leases() if k[:2] == ("room-1", CLIENT_IPS[0])] == [], "room 1's keys of the PC stay")

    # A room's export carries its own leases only.
    listing = rooms[1].ask([], list_from=CLIENT_IPS[5])["list"]
    check(listing and listing["command"] == "query_cdkey_list", f"no pool export from room 2: {listing}")
    info = json.loads(listing["info"])
    room2 = sorted(ip for room, ip, _ in db.account_leases() if room == "room-2")
    check(sorted(info.get("UseSteam", {}).values()) == room2, f"room 2's export: {info.get('UseSteam')} vs {room2}")


def case_outage(rooms, db):
    """The database goes away mid-run and comes back; nothing is lost."""
    first = in_parallel([lambda r=r: r.ask([query(ip, STEAM_PATH, "Steam") for ip in CLIENT_IPS[:2]]) for r in rooms])
    held = sorted((room.name, ip, rep["id"]) for room, got in zip(rooms, first) for ip, rep in got.items()
                  if rep and rep["command"] == "ack_loginid")
    check(len(held) == 2 * ROOMS, f"two accounts per room before the outage: {first}")
    before = db.account_leases()

    db.halt()
    during = in_parallel([lambda r=r: r.ask([query(CLIENT_IPS[2], STEAM_PATH, "Steam"), query(CLIENT_IPS[3], D2_PATH),
                                             {"command": "clear_cdkey", "ip": CLIENT_IPS[0]}])
                          for r in rooms])
    for room, got in zip(rooms, during):
        check(got[CLIENT_IPS[2]] and got[CLIENT_IPS[2]]["command"] == "none_loginid", f"{room.name}: {got}")
        check(got[CLIENT_IPS[3]] and got[CLIENT_IPS[3]]["command"] == "none_cdkey", f"{room.name}: {got}")
        slowest = max(got[CLIENT_IPS[2]]["seconds"], got[CLIENT_IPS[3]]["seconds"])
        check(slowest < 4.0, f"{room.name}: answers during the outage took {slowest} s")
    time.sleep(2.5)   # retries come and fail meanwhile
    again = in_parallel([lambda r=r: r.ask([query(CLIENT_IPS[4], STEAM_PATH, "Steam")]) for r in rooms])
    for room, got in zip(rooms, again):
        check(got[CLIENT_IPS[4]] and got[CLIENT_IPS[4]]["command"] == "none_loginid", f"{room.name}: {got}")
        check(len(room.lines("pool : database unreachable")) == 1,
              f"{room.name}: one line per outage expected:\n" + "\n".join(room.lines("pool :")))

    db.resume()
    deadline = time.monotonic() + 45
    served = {}
    while len(served) < ROOMS and time.monotonic() < deadline:
        time.sleep(1.2)   # past the duplicate filter of the same address
        pending = [r for r in rooms if r.name not in served]
        for room, got in zip(pending, in_parallel([lambda r=r: r.ask([query(CLIENT_IPS[5], STEAM_PATH, "Steam")])
                                                   for r in pending])):
            rep = got[CLIENT_IPS[5]]
            if rep and rep["command"] == "ack_loginid":
                served[room.name] = rep["id"]
    check(len(served) == ROOMS, f"service did not come back in 45 s: {served}")
    for room in rooms:
        check(len(room.lines("pool : database reachable again")) == 1,
              f"{room.name}: one line when the database is back:\n" + "\n".join(room.lines("pool :")))

    # Nothing lost either way: the leases made before the outage are all
    # there, except those whose PC asked for their release during it.
    after = db.account_leases()
    kept = [l for l in before if l[1] != CLIENT_IPS[0]]
    check(set(kept) <= set(after), f"leases made before the outage were lost: {before} -> {after}")
    check(not [l for l in after if l[1] == CLIENT_IPS[0]], f"a release asked for during the outage was lost: {after}")
    check(len(after) == len(kept) + ROOMS, f"leases after: {after}")
    ids = [h[2] for h in held if h[1] != CLIENT_IPS[0]] + list(served.values())
    check(len(set(ids)) == len(ids), f"an account is held twice: {ids}")

    # A server whose database is away still ends at once when told to.
    db.halt()
    time.sleep(1.5)
    for room in rooms:
        started = time.monotonic()
        rc = room.stop()
        check(rc == 0 and time.monotonic() - started < 10,
              f"{room.name}: ended with {rc} after {time.monotonic() - started:.1f} s while the database was away")


# ---- failover -------------------------------------------------------------------------

class Chain:
    """What a failover case works with: the rooms, the primary and its
    standby, the scrambled names of the pool's entries."""

    def __init__(self, args, env, db, standby, names):
        self.args, self.env, self.db, self.standby, self.names = args, env, db, standby, names
        self.rooms = []

    def conninfo(self):
        """Both servers, as a chain's rooms name them."""
        return (f"host={self.db.dir}/socket,{self.standby.dir}/socket port=5432 dbname=postgres user=pellix "
                f"passfile={self.db.dir}/pgpass")

    def open_rooms(self, require_synchronous=False):
        for room in self.rooms:
            room.cleanup()
        self.rooms = []
        for n in range(1, ROOMS + 1):
            vlan_env = {var: self.env[f"ROOM{n}_{var}"] for var in ("VLAN_SERVER_NS", "VLAN_CLIENT_NS", "VLAN_LOCK_DIR")}
            self.rooms.append(Room(n, vlan_env, self.args, self.conninfo() if self.standby else self.db.conninfo,
                                   require_synchronous))
        for room in self.rooms:
            room.start()
        for room in self.rooms:
            room.wait_ready()


ACCOUNT_IPS = BURST_IPS[:LAN_CLIENTS // 2]
KEY_IPS = BURST_IPS[LAN_CLIENTS // 2:]


def burst_requests():
    return [query(ip, STEAM_PATH, "Steam") for ip in ACCOUNT_IPS] + [query(ip, D2_PATH) for ip in KEY_IPS]


class Burst:
    """Every burst PC of every room asks once a round, each room on its own
    thread, until stopped; the replies with the round they belong to."""

    def __init__(self, rooms):
        self.rooms = rooms
        self.replies = {room.name: [] for room in rooms}   # (round, round start, ip, reply or None)
        self.rounds_done = {room.name: 0 for room in rooms}
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.errors = []
        self.t0 = time.monotonic() + 0.2
        self.threads = [threading.Thread(target=self.run, args=(room,)) for room in rooms]
        for t in self.threads:
            t.start()

    def run(self, room):
        last = None
        k = 0
        try:
            while not self.stopping.is_set():
                start = self.t0 + k * ROUND_SECONDS
                if last is not None:
                    start = max(start, last + ROUND_SECONDS)
                time.sleep(max(0.0, start - time.monotonic()))
                last = time.monotonic()
                got = room.ask(burst_requests(), wait=3.0)
                with self.lock:
                    self.replies[room.name] += [(k, last, ip, rep) for ip, rep in got.items()]
                    self.rounds_done[room.name] = k + 1
                k += 1
        except Exception as e:   # reported by stop()
            self.errors.append(e)

    def wait_rounds(self, n, timeout=30):
        deadline = time.monotonic() + timeout
        while min(self.rounds_done.values()) < n:
            check(time.monotonic() < deadline and not self.errors, f"the burst did not get through {n} rounds")
            time.sleep(0.02)

    def first_reply_offset(self, rounds):
        """How long after a round starts its first answer comes."""
        with self.lock:
            offsets = [rep["at"] - start for replies in self.replies.values()
                       for k, start, _, rep in replies if k < rounds and rep]
        return min(offsets) if offsets else 0.1

    def acks_after(self, at):
        """When each room first answered a lease asked for after a moment."""
        with self.lock:
            return {name: min((rep["at"] for _, start, _, rep in replies
                               if rep and rep["command"].startswith("ack_") and start > at), default=None)
                    for name, replies in self.replies.items()}

    def stop(self):
        self.stopping.set()
        for t in self.threads:
            t.join()
        if self.errors:
            raise self.errors[0]


def held_by_replies(burst, names):
    """What the PCs hold by the answers they got. Every key pair a PC was
    told of; the account of a PC's last answer, or, when a later request of
    it got none or no answer (its lease may have ended with it), either
    that account or none. -> (keys [(room, ip, entry)], accounts {(room, ip): (entry, certain)})"""
    keys, accounts = [], {}
    for name, replies in burst.replies.items():
        for _, _, ip, rep in sorted(replies, key=lambda r: r[0]):
            if ip in KEY_IPS:
                if rep and rep["command"] == "ack_cdkey":
                    keys += [(name, ip, names[rep["orgkey"]]), (name, ip, names[rep["expkey"]])]
            elif rep and rep["command"] == "ack_loginid":
                accounts[(name, ip)] = (names[rep["id"]], True)
            elif (name, ip) in accounts:
                accounts[(name, ip)] = (accounts[(name, ip)][0], False)
    return keys, accounts


def answered_before(burst, names, at):
    """(room, ip, entry) of every lease answered before a moment."""
    leases = []
    for name, replies in burst.replies.items():
        for _, _, ip, rep in replies:
            if rep and rep["at"] < at and rep["command"] == "ack_cdkey":
                leases += [(name, ip, names[rep["orgkey"]]), (name, ip, names[rep["expkey"]])]
            elif rep and rep["at"] < at and rep["command"] == "ack_loginid":
                leases.append((name, ip, names[rep["id"]]))
    return leases


def fail_over(chain, burst, rounds_before):
    """The primary killed in the middle of a round, the standby promoted a
    second later; returns once every room leased again. The moment of the
    kill and each room's first lease after it."""
    burst.wait_rounds(rounds_before)
    offset = burst.first_reply_offset(rounds_before)
    time.sleep(max(0.0, burst.t0 + rounds_before * ROUND_SECONDS + offset - time.monotonic()))
    chain.db.kill()
    killed = time.monotonic()
    time.sleep(max(0.0, killed + 1.0 - time.monotonic()))
    chain.standby.promote()
    deadline = killed + 40
    while None in burst.acks_after(killed).values() and time.monotonic() < deadline:
        time.sleep(0.2)
    burst.stop()
    first = burst.acks_after(killed)
    check(None not in first.values(), f"a room did not lease again within 40 s of the kill: {first}")
    return killed, first


def account_holders(db):
    held = {}
    for room, ip, entry in db.account_leases():
        held.setdefault((room, ip), []).append(entry)
    return held


def case_failover(chain):
    """A synchronous standby takes over: nothing answered is lost or doubled."""
    for room in chain.rooms:
        check(not room.lines("synchronous"), f"{room.name} warns with a synchronous standby:\n"
              + "\n".join(room.lines("synchronous")))
    burst = Burst(chain.rooms)
    killed, first = fail_over(chain, burst, 2)
    for name, at in sorted(first.items()):
        print(f"failover: {name} leased again {at - killed:.2f} s after the primary was killed")

    db = chain.standby   # the new primary
    keys, accounts = held_by_replies(burst, chain.names)
    on_primary = set(db.key_leases())
    missing = [k for k in keys if k not in on_primary]
    check(not missing, f"key leases answered but not on the new primary: {missing}")
    handed = [k[2] for k in keys]
    check(len(set(handed)) == len(handed), "a key was answered to two PCs")
    holders = account_holders(db)
    for pc, (entry, certain) in accounts.items():
        there = holders.get(pc, [])
        check(there == [entry] or (not certain and there == []),
              f"{pc}: told of {entry} ({'last answer' if certain else 'then none'}), the new primary has {there}")
    told = [entry for entry, certain in accounts.values() if certain]
    check(len(set(told)) == len(told), f"an account was answered to two PCs: {sorted(told)}")
    check(all(len(v) == 1 for v in holders.values()), f"a PC holds two accounts: {holders}")
    before = answered_before(burst, chain.names, killed)
    print(f"failover: {len(before)} leases answered before the kill; {len(keys)} keys and "
          f"{sum(1 for _, c in accounts.values() if c)} accounts held by their last answers, all on the new primary")
    # The new primary has no standby of its own: every room says so.
    for room in chain.rooms:
        check(room.lines("no synchronous standby"), f"{room.name}: no warning once alone on the new primary:\n"
              + "\n".join(room.lines("pool :")))


def case_async_failover(chain):
    """An asynchronous standby: a warning in every room; the leases answered
    while it was behind are gone after a failover; the refusing setting
    leases nothing."""
    for room in chain.rooms:
        warned = room.lines("synchronous")
        check(len(warned) == 1 and "synchronous_standby_names is empty" in warned[0],
              f"{room.name}: one warning at connect expected:\n" + "\n".join(room.lines("pool :")))
    chain.db.hold()
    burst = Burst(chain.rooms)
    killed, first = fail_over(chain, burst, 1)
    for name, at in sorted(first.items()):
        print(f"async failover: {name} leased again {at - killed:.2f} s after the primary was killed")
    db = chain.standby
    before = answered_before(burst, chain.names, killed)
    present = set(db.key_leases()) | set(db.account_leases())
    lost = [l for l in before if l not in present]
    keys, accounts = held_by_replies(burst, chain.names)
    told = [k[2] for k in keys] + [entry for entry, certain in accounts.values() if certain]
    print(f"async failover: {len(lost)} of {len(before)} leases answered while the standby was held are not on "
          f"the new primary; {len(told) - len(set(told))} keys or accounts were answered to two PCs")

    # The same chain, the rooms refusing that risk: no lease at all.
    leases = (db.key_leases(), db.account_leases())
    chain.open_rooms(require_synchronous=True)
    for room in chain.rooms:
        warned = room.lines("synchronous")
        check(len(warned) == 1 and "answered none" in warned[0],
              f"{room.name}: one refusing line expected:\n" + "\n".join(room.lines("pool :")))
    got = in_parallel([lambda r=r: r.ask(burst_requests(), wait=3.0) for r in chain.rooms])
    for room, replies in zip(chain.rooms, got):
        commands = {rep["command"] if rep else None for rep in replies.values()}
        check(commands <= {"none_loginid", "none_cdkey"}, f"{room.name} leased while refusing: {replies}")
    check((db.key_leases(), db.account_leases()) == leases, "the lease tables changed while the rooms refused")


CASES = {"race": lambda chain: case_race(chain.rooms, chain.db),
         "outage": lambda chain: case_outage(chain.rooms, chain.db),
         "failover": case_failover,
         "async_failover": case_async_failover}
# The standby each case runs with, if any.
STANDBY = {"failover": "sync", "async_failover": "async"}


# ---- main ------------------------------------------------------------------------------

def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--client":
        return client_main(json.loads(sys.argv[2]))
    parser = argparse.ArgumentParser()
    parser.add_argument("--pellix", required=True)
    parser.add_argument("--pool-tool", required=True)
    parser.add_argument("--codec", required=True)
    parser.add_argument("--pg-server", required=True)
    parser.add_argument("--headless", action="store_true", help="run the rooms' servers with --headless")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()

    if os.geteuid() != 0:
        print("SKIP: the end-to-end tests need root to create network namespaces")
        return 77
    # One private LAN per room: each level of virtual-lan notes its LAN and
    # runs the next; the last runs the case with all three.
    level = int(os.environ.get("CHAIN_LEVEL", "0"))
    env = dict(os.environ)
    if level > 0:
        for var in ("VLAN_SERVER_NS", "VLAN_CLIENT_NS", "VLAN_LOCK_DIR"):
            env[f"ROOM{level}_{var}"] = os.environ[var]
    if level < ROOMS:
        env["CHAIN_LEVEL"] = str(level + 1)
        return subprocess.call([VLAN, "run", "--clients", str(LAN_CLIENTS), "--", sys.executable, *sys.argv], env=env)

    def codec(*texts):
        return subprocess.run([args.codec, *texts], capture_output=True, text=True, check=True).stdout.split()

    mode = STANDBY.get(args.case)
    db = Database(args.pg_server, "primary" if mode else "pg")
    standby = None
    chain = None
    try:
        standby = Database(args.pg_server, "standby", db, mode) if mode else None
        if mode:
            names = fill_pool(args, db, codec, BURST_PAIRS, BURST_ACCOUNTS)
        else:
            names = fill_pool(args, db, codec)
        chain = Chain(args, env, db, standby, names)
        chain.open_rooms()
        CASES[args.case](chain)
        rooms = chain.rooms
        for room in rooms:
            check(room.proc.poll() in (None, 0), f"{room.name}: Pellix died:\n{room.log()}")
            check(not any("password=" in l for l in room.log().splitlines()), f"{room.name}: a password in the log")
        for room in rooms:
            rc = room.stop()
            check(rc == 0, f"{room.name}: Pellix ended with {rc} on SIGTERM")
        print(f"{args.case}: passed")
        return 0
    except Failure as e:
        print(f"FAIL {args.case}: {e}")
        for room in chain.rooms if chain else []:
            print(f"---- {room.name} log (last 40 lines) ----")
            print("\n".join(room.log().splitlines()[-40:]))
        return 1
    finally:
        for room in chain.rooms if chain else []:
            room.cleanup()
        if standby:
            standby.stop()
        db.stop()


if __name__ == "__main__":
    sys.exit(main())
