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
    def __init__(self, number, vlan_env, args, conninfo):
        self.number = number
        self.name = f"room-{number}"
        self.env = dict(os.environ, **vlan_env)
        self.dir = tempfile.mkdtemp(prefix=f"pellix-chain-{number}.")
        self.exe = os.path.join(self.dir, "Pellix")
        self.headless = args.headless
        shutil.copy(args.pellix, self.exe)
        with open(os.path.join(self.dir, "cdset.ini"), "wb") as f:
            f.write(("[setup]\r\nrandom_key=0\r\n[pool]\r\nstore=postgresql\r\n"
                     f"connection={conninfo}\r\nroom={self.name}\r\n").encode("cp949"))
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
    def __init__(self, script):
        self.script = script
        self.dir = f"/tmp/pellix-chain-pg-{os.getpid()}"
        subprocess.run([script, "start", self.dir], check=True)
        with open(os.path.join(self.dir, "conninfo")) as f:
            self.conninfo = f.read().strip()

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


def fill_pool(args, db, codec):
    """The chain's pool, imported from one room's List.ini with the tool."""
    base = [f"B{i:03d}-2222-3333-4444" for i in range(PAIRS)]
    exp = [f"X{i:03d}-2222-3333-4444" for i in range(PAIRS)]
    users = [f"user{i:02d}" for i in range(ACCOUNTS)]
    lines = ["[Diablo2]"] + [f"{s}=1" for s in codec(*base)]
    lines += ["[Diablo2_Exp]"] + [f"{s}=1" for s in codec(*exp)]
    lines += ["[Steam]"]
    scrambled = codec(*users, *[f"pw-{u}" for u in users])
    lines += [f"{scrambled[i]}_{100 + i}={scrambled[ACCOUNTS + i]}" for i in range(ACCOUNTS)]
    folder = tempfile.mkdtemp(prefix="pellix-chain-list.")
    try:
        path = os.path.join(folder, "List.ini")
        with open(path, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode("cp949"))
        out = subprocess.run([args.pool_tool, "import", path, "--connection", db.conninfo, "--room", "room-1"],
                             capture_output=True, text=True)
        check(out.returncode == 0, f"import failed: {out.stdout}{out.stderr}")
        check(out.stdout.startswith(f"Room room-1: {2 * PAIRS} new keys, {ACCOUNTS} new accounts"), out.stdout)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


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


CASES = {"race": case_race, "outage": case_outage}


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
        return subprocess.call([VLAN, "run", "--clients", str(CLIENTS), "--", sys.executable, *sys.argv], env=env)

    def codec(*texts):
        return subprocess.run([args.codec, *texts], capture_output=True, text=True, check=True).stdout.split()

    db = Database(args.pg_server)
    rooms = []
    try:
        fill_pool(args, db, codec)
        for n in range(1, ROOMS + 1):
            vlan_env = {var: env[f"ROOM{n}_{var}"] for var in ("VLAN_SERVER_NS", "VLAN_CLIENT_NS", "VLAN_LOCK_DIR")}
            rooms.append(Room(n, vlan_env, args, db.conninfo))
        for room in rooms:
            room.start()
        for room in rooms:
            room.wait_ready()
        CASES[args.case](rooms, db)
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
        for room in rooms:
            print(f"---- {room.name} log (last 40 lines) ----")
            print("\n".join(room.log().splitlines()[-40:]))
        return 1
    finally:
        for room in rooms:
            room.cleanup()
        db.stop()


if __name__ == "__main__":
    sys.exit(main())
