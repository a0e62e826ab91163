#!/usr/bin/env python3
"""End-to-end cases of what refused queries may leave behind, over tools/virtual-lan.

    refusal_flood_e2e.py --pellix PATH --codec PATH [--headless] CASE

Runs like security_e2e.py (the same server, room and main): the real Pellix
in the server namespace, the PCs in the client namespace, nothing leaves
the private LAN. Cases:

  flood       a 7,000-character "ip" in both rooms, then two PCs take turns
              with made-up game names at 200 queries a second for 2 s
              against the closed room (the default test command runs this)
  flood_10s   the flood for 10 s (a command of its own, see docs/hardening.md)
  long_ip     the 7,000-character "ip" alone

After each, the history folder may have grown by at most 256 KiB, and no
history line may pass 1 KiB. Needs root; exits 77 (skip) otherwise.
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import security_e2e as sec  # noqa: E402
import service_e2e as base  # noqa: E402

from service_e2e import C1, C2, C3, check, probe, query, STEAM_PATH  # noqa: E402

MAX_GROWTH = 256 * 1024
MAX_LINE = 1024


def history_files(server):
    folder = os.path.join(server.dir, "history")
    if not os.path.isdir(folder):
        return {}
    return {name: os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".jsonl")}


def history_size(server):
    return sum(os.path.getsize(path) for path in history_files(server).values())


def history_lines(server):
    lines = []
    for path in history_files(server).values():
        with open(path, "rb") as f:
            lines += f.read().splitlines()
    return lines


def check_history(server, before, what):
    """The folder's growth and its longest line against the bounds; returns (growth, lines)."""
    growth = history_size(server) - before
    lines = history_lines(server)
    longest = max((len(l) for l in lines), default=0)
    check(growth <= MAX_GROWTH, f"{what}: the history grew by {growth} bytes")
    check(longest <= MAX_LINE, f"{what}: a history line of {longest} bytes")
    return growth, lines


def flood(server, ledger, room, seconds):
    """Two PCs alternating refused queries (made-up games) at 200/s in the closed room."""
    sec.write_security(server, **sec.CLOSED)
    before = history_size(server)
    earlier = len(history_lines(server))   # the flood's lines come after these
    senders = {pc: probe.datagram_sender("broadcast", pc) for pc in (C1, C2)}
    sent = 0
    started = time.monotonic()
    try:
        while (elapsed := time.monotonic() - started) < seconds:
            pc = (C1, C2)[sent % 2]
            text = query(pc, STEAM_PATH, f"made-up-{sent}")
            probe.send_datagram(senders[pc], "broadcast", text.encode("cp949"))
            sent += 1
            ahead = sent / 200.0 - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)
    finally:
        for s in senders.values():
            s.close()
    # The room still serves an honest PC once the flood is over.
    reply, answered = sec.answered_within(room, "websocket", C3, 5.0)
    check(reply, "no answer to an honest PC after the flood")
    ledger.reply(reply)
    # Count lines are written when their minute ends or the server stops.
    server.stop()
    growth, lines = check_history(server, before, "flood")
    refused = [json.loads(l) for l in lines[earlier:] if b'"refused"' in l]
    counted = sum(r.get("count", 1) for r in refused)
    count_lines = [r for r in refused if "count" in r]
    file_lines = server.file_log().splitlines()
    flood_lines = sum("made-up-" in l for l in file_lines)
    print(f"refusal flood: {sent} queries in {seconds} s from two PCs; history +{growth} bytes in {len(refused)} "
          f"lines ({len(count_lines)} count lines) for {counted} refusals; pellix.log kept {flood_lines} lines "
          f"naming a made-up game; honest PC answered in {answered * 1000:.0f} ms")
    # Whatever a loaded machine let through, the count lines carry what had no line.
    check(counted > len(refused), f"{counted} refusals in {len(refused)} lines: no count line took the flood")
    check(len(refused) <= 2 * 6 + 2 * 3, f"{len(refused)} refusal lines for two PCs")
    check(all(r["pool"] == "?" for r in count_lines), "a count line names a made-up game")
    # Each PC's share of pellix.log: 120 lines at once, then one a second.
    check(flood_lines <= 2 * (120 + seconds + 2), f"pellix.log kept {flood_lines} lines of the flooding PCs")


def case_flood(server, ledger, room):
    """A 7,000-character "ip", then two PCs alternating made-up games at 200/s for 2 s (one server start for both)."""
    long_ip(server, room)
    flood(server, ledger, room, 2.0)


def case_flood_10s(server, ledger, room):
    """The same for 10 s."""
    flood(server, ledger, room, 10.0)


def long_ip(server, room):
    """A 7,000-character "ip" in both rooms: no history line over 1 KiB."""
    long_ip = "1" * 7000
    before = history_size(server)
    for mode in ("default", "closed"):
        sec.write_security(server, **sec.MODES[mode])
        room.send("broadcast", C1, query(long_ip, STEAM_PATH, f"made-up-{mode}"))
        room.send("websocket", C2, query(long_ip, STEAM_PATH, "Steam-" + "x" * 7000))
        room.pump(0.5)
    _, lines = check_history(server, before, "long ip")
    refused = [json.loads(l) for l in lines if b'"refused"' in l]
    print(f"long ip: {len(refused)} refusal lines, the longest {max(len(l) for l in lines)} bytes")
    check(len(refused) >= 2, f"{len(refused)} refusals recorded for four refused queries")


def case_long_ip(server, ledger, room):
    """A 7,000-character "ip" in both rooms."""
    long_ip(server, room)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    base.CASES = {name: sec.run_case(name) for name in CASES}
    sec.CASES = CASES
    sys.exit(base.main())
