#!/usr/bin/env python3
"""Resident memory of the server with and without its window (root).

    bench/server_memory_bench.py --pellix build/app/Pellix --codec build/tests/e2e/e2e_codec

Runs the real server twice in the server namespace of tools/virtual-lan, one
after the other in the same run: first with its window off screen
(QT_QPA_PLATFORM=offscreen, the baseline), then `Pellix --headless` with no
display and no Qt platform. Each run: idle after the warm-up, then a burst of
1,000 multicast account requests from 100 addresses, then memory at the
burst's last reply and 2 s later (once the server has given back what the
burst freed).

A row prints only when it measured what its label says: the windowed run
must have loaded the off-screen platform plugin, the headless run no
platform plugin at all, and every burst request must have had its
"ack_loginid" reply. Target (printed, never enforced): headless at most half
of the windowed figure.
"""

import argparse
import importlib.machinery
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
VLAN = os.path.join(ROOT, "tools", "virtual-lan")
SERVER = "10.231.0.1"
CLIENTS = 100
ACCOUNTS = 200   # more than CLIENTS: every request leases
STEAM_PATH = "C:\\Program Files\\Steam\\steam.exe"

MODES = [
    ("window off screen", ["env", "QT_QPA_PLATFORM=offscreen"], [], "offscreen"),
    ("--headless", ["env", "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"], ["--headless"], None),
]


def load_probe():
    return importlib.machinery.SourceFileLoader("pellix_probe", os.path.join(ROOT, "tools", "pellix-probe")).load_module()


def enter_client_namespace():
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open(f"/run/netns/{os.environ['VLAN_CLIENT_NS']}", os.O_RDONLY)
    try:
        if libc.setns(fd, 0x40000000) != 0:   # CLONE_NEWNET
            raise OSError(ctypes.get_errno(), "setns")
    finally:
        os.close(fd)


def memory_kib(pid):
    """VmRSS, RssAnon and RssFile of the process, KiB."""
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon", "RssFile"):
                out[name] = int(value.split()[0])
    return out


def platform_plugins(pid):
    with open(f"/proc/{pid}/maps") as f:
        return {os.path.basename(line.split()[-1]) for line in f if "/platforms/" in line}


def write_pool(work, codec):
    users = [f"bench{i:03d}" for i in range(ACCOUNTS)]
    scrambled = codec(*users, "password")
    password = scrambled[-1]
    lines = ["[Steam]"] + [f"{s}_{i}={password}" for i, s in enumerate(scrambled[:ACCOUNTS])]
    with open(os.path.join(work, "List.ini"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode())
    with open(os.path.join(work, "cdset.ini"), "wb") as f:
        f.write(b"[setup]\r\nrandom_key=0\r\ncheck_use_timeout=0\r\n")


def run_mode(args, probe, codec, ips, label, env_prefix, flags, plugin):
    work = tempfile.mkdtemp(prefix="pellix-membench.", dir=args.work_dir)
    shutil.copy(args.pellix, os.path.join(work, "Pellix"))
    # The window module beside the executable (a build before it had none).
    module = os.path.join(os.path.dirname(args.pellix), "libpellix-window.so")
    if os.path.exists(module):
        shutil.copy(module, work)
    write_pool(work, codec)
    server = subprocess.Popen([VLAN, "server", *env_prefix, os.path.join(work, "Pellix"), *flags],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    result = {"label": label}
    listeners = dict(probe.reply_listeners("multicast", ips[0]))
    senders = {ip: probe.datagram_sender("multicast", ip) for ip in ips}
    try:
        pid = server.pid   # virtual-lan and ip netns exec end in an exec
        for _ in range(200):
            try:
                socket.create_connection((SERVER, 1241), timeout=0.5).close()
                break
            except OSError:
                time.sleep(0.1)
        with open(f"/proc/{pid}/comm") as f:
            if f.read().strip() != "Pellix":
                result["refused"] = "the started process is not the server (no exec chain)"
                return result
        time.sleep(args.warmup)
        plugins = platform_plugins(pid)
        if (plugin is None and plugins) or (plugin is not None and not any(plugin in p for p in plugins)):
            result["refused"] = f"platform plugins loaded: {sorted(plugins) or 'none'}"
            return result
        result["idle"] = memory_kib(pid)

        expected, texts = set(), []
        for i in range(args.burst):
            ip = ips[i % len(ips)]
            param = f"m{i}"
            expected.add((ip, param))
            texts.append((ip, probe.write_json({"command": "query_loginid", "ip": ip, "path": STEAM_PATH,
                                                "game": "Steam", "param": param,
                                                "process": "steam.exe"}).encode("cp949")))
        mcast = listeners["multicast"]
        got, kinds = set(), {}
        t0 = time.monotonic()
        for ip, data in texts:
            probe.send_datagram(senders[ip], "multicast", data)
        deadline = t0 + args.burst / 200 * 3 + 5
        last = None
        while len(got) < args.burst and time.monotonic() < deadline:
            r, _, _ = select.select([mcast], [], [], 1.0)
            if not r:
                continue
            data = mcast.recv(65536)
            try:
                m = json.loads(data.decode("cp949"))
            except ValueError:
                continue
            key = (m.get("ip"), m.get("param"))
            if key in expected and key not in got:
                got.add(key)
                kinds[m.get("command")] = kinds.get(m.get("command"), 0) + 1
                last = time.monotonic()
        result["burst"] = memory_kib(pid)
        time.sleep(2)
        result["settled"] = memory_kib(pid)
        result["replies"], result["kinds"] = len(got), kinds
        result["seconds"] = (last - t0) if last else None
        if len(got) != args.burst or set(kinds) != {"ack_loginid"}:
            result["burst_refused"] = f"{len(got)} of {args.burst} replies, kinds {kinds}"
        return result
    finally:
        for s in [*listeners.values(), *senders.values()]:
            s.close()
        if server.poll() is None:
            server.send_signal(signal.SIGTERM)
            try:
                server.wait(15)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(work, ignore_errors=True)


def mib(kib):
    return f"{kib / 1024:6.1f}"


def report(args, results):
    print(f"\nResident memory (VmRSS, MiB; anonymous + file-backed in brackets), one run of each, same LAN, "
          f"{args.warmup:.0f} s warm-up; burst: {args.burst} multicast account requests from {CLIENTS} addresses")
    print(f"{'server':20} {'idle':>22} {'at last burst reply':>24} {'2 s later':>22}  burst")
    for r in results:
        if "refused" in r:
            print(f"{r['label']:20} refused: {r['refused']}")
            continue
        cells = []
        for key in ("idle", "burst", "settled"):
            m = r.get(key)
            if key != "idle" and "burst_refused" in r:
                cells.append(f"{'-':>22}")
            else:
                cells.append(f"{mib(m['VmRSS'])} ({mib(m['RssAnon']).strip()} + {mib(m['RssFile']).strip()})".rjust(22))
        burst = (f"refused: {r['burst_refused']}" if "burst_refused" in r
                 else f"{r['replies']} replies in {r['seconds']:.2f} s")
        print(f"{r['label']:20} {cells[0]} {cells[1]:>24} {cells[2]}  {burst}")
    base, head = results[0], results[1]
    if "refused" in base or "refused" in head:
        return
    print("\nheadless / window off screen (target <= 0.50):")
    for key, name in (("idle", "idle"), ("burst", "at last burst reply"), ("settled", "2 s later")):
        if key != "idle" and ("burst_refused" in base or "burst_refused" in head):
            continue
        ratio = head[key]["VmRSS"] / base[key]["VmRSS"]
        print(f"  {name:22} {ratio:.2f}  ({'met' if ratio <= 0.5 else 'missed'})")


def run(args):
    probe = load_probe()
    ips = os.environ["VLAN_CLIENT_IPS"].split()
    codec = lambda *t: subprocess.run([args.codec, *t], capture_output=True, text=True, check=True).stdout.split()
    enter_client_namespace()
    results = [run_mode(args, probe, codec, ips, *mode) for mode in MODES]
    report(args, results)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pellix")
    parser.add_argument("--codec")
    parser.add_argument("--burst", type=int, default=1000)
    parser.add_argument("--warmup", type=float, default=5.0, help="seconds between start and the idle figure")
    parser.add_argument("--work-dir", help="folder for the servers' copies (default: the temporary folder)")
    args = parser.parse_args()
    if not args.pellix or not args.codec:
        parser.error("--pellix and --codec are needed")
    if os.geteuid() != 0:
        print("server_memory_bench: needs root for the network namespaces", file=sys.stderr)
        return 2
    if "VLAN_CLIENT_NS" not in os.environ:
        forwarded = ["--pellix", os.path.abspath(args.pellix), "--codec", os.path.abspath(args.codec),
                     "--burst", str(args.burst), "--warmup", str(args.warmup)]
        if args.work_dir:
            forwarded += ["--work-dir", os.path.abspath(args.work_dir)]
        return subprocess.call([VLAN, "run", "--clients", str(CLIENTS), "--", sys.executable,
                                os.path.abspath(__file__), *forwarded])
    run(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
