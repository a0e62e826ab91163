#!/usr/bin/env python3
"""The command line of the built executable, without a display.

    command_line_test.py PELLIX VERSION

Each row is a command line, the exit code it must end with and what it must
print. The executable runs in a network namespace of its own with nothing but
a loopback (a mistake that starts the server opens no port outside it, and
sends nothing anywhere) and a private lock folder, from a copy in a
temporary folder with no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM. Needs
root; exits 77 (skip) otherwise.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

NO_DISPLAY = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")
USAGE = r"^Usage: Pellix \[options\]\n"
# A build that trusts the checked-in development key says so under its version.
DEVELOPMENT_KEY_LINE = r"(update : this build trusts the DEVELOPMENT update key[^\n]*\n)?$"

# (name, arguments, exit code, stdout pattern, stderr pattern); None: empty.
ENDING = [
    ("help", ["--help"], 0, USAGE + r".*--version.*--headless.*--debug-secrets", None),
    ("help, short", ["-h"], 0, USAGE, None),
    ("help wins over --headless", ["--headless", "--help"], 0, USAGE, None),
    ("version", ["--version"], 0, r"^Pellix {version}\n" + DEVELOPMENT_KEY_LINE, None),
    ("version with --headless", ["--headless", "--version"], 0, r"^Pellix {version}\n" + DEVELOPMENT_KEY_LINE, None),
    ("roll-back without its archive", ["--roll-back"], 2, None, r"^Pellix: Missing value after '--roll-back'\."),
    ("unknown option", ["--no-such-option"], 2, None, r"^Pellix: Unknown option 'no-such-option'\.\n\n" + USAGE[1:]),
    ("unknown option beside --headless", ["--headless", "-x"], 2, None, r"^Pellix: Unknown option 'x'\."),
    ("a value for a switch", ["--headless=1"], 2, None, r"^Pellix: Unexpected value after '--headless'\."),
    ("a missing value", ["-platform"], 2, None, r"^Pellix: Missing value after '-platform'\."),
    ("a stray argument", ["serve"], 2, None, r"^Pellix: unexpected argument 'serve'\.\n\n" + USAGE[1:]),
]

FALLBACK_LINE = ("Pellix: no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset): "
                 "running without a window, as Pellix --headless does")


def environment():
    env = {k: v for k, v in os.environ.items() if k not in NO_DISPLAY and k != "PELLIX_HEADLESS"}
    return env


def run_table(pellix, version):
    faults = []
    for name, args, code, out, err in ENDING:
        try:
            done = subprocess.run([pellix, *args], env=environment(), capture_output=True, text=True, timeout=10)
        except subprocess.TimeoutExpired:
            faults.append(f"{name}: {args} did not end (a server started?)")
            continue
        got = f"exit {done.returncode}, stdout {done.stdout[:200]!r}, stderr {done.stderr[:200]!r}"
        if done.returncode != code:
            faults.append(f"{name}: want exit {code}; {got}")
        for stream, pattern, text in (("stdout", out, done.stdout), ("stderr", err, done.stderr)):
            if pattern is None:
                if text:
                    faults.append(f"{name}: {stream} should be empty; {got}")
            elif not re.search(pattern.replace("{version}", re.escape(version)), text, re.S):
                faults.append(f"{name}: {stream} does not match {pattern!r}; {got}")
    return faults


def run_fallback(pellix):
    """Without a display and without --headless the server runs anyway, as
    --headless does, after one line saying so: no Qt Gui is mapped."""
    log = tempfile.TemporaryFile(mode="w+")
    proc = subprocess.Popen([pellix], env=environment(), stdout=subprocess.DEVNULL, stderr=log)
    try:
        # Serving: the WebSocket port opens last (this is the server's
        # namespace); its SIGTERM handler follows at once.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", 1241), timeout=0.5).close()
                time.sleep(0.2)
                break
            except OSError:
                time.sleep(0.05)
        else:
            if proc.poll() is None:
                return ["fallback: the server did not open its port in 10 s"]
        if proc.poll() is not None:
            log.seek(0)
            return [f"fallback: ended with {proc.returncode}: {log.read()[:300]!r}"]
        with open(f"/proc/{proc.pid}/maps") as maps:
            mapped = maps.read()
        faults = []
        if re.search(r"libQt6(Gui|Widgets)|libpellix-window|/platforms/", mapped):
            faults.append("fallback: the server mapped Qt Gui, Widgets or the window module")
        proc.send_signal(signal.SIGTERM)
        rc = proc.wait(timeout=10)
        log.seek(0)
        lines = log.read().splitlines()
        if not lines or lines[0] != FALLBACK_LINE:
            faults.append(f"fallback: first line {lines[:1]!r}, want {FALLBACK_LINE!r}")
        if sum(FALLBACK_LINE in line for line in lines) != 1:
            faults.append("fallback: the line is not said exactly once")
        if rc != 0:
            faults.append(f"fallback: SIGTERM ended it with {rc}")
        return faults
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def inner(pellix, version):
    work = tempfile.mkdtemp()
    try:
        copy = os.path.join(work, "Pellix")
        shutil.copy2(pellix, copy)
        shutil.copy2(os.path.join(os.path.dirname(pellix), "libpellix-window.so"), work)
        faults = run_table(copy, version) + run_fallback(copy)
        # ssl32: the trust material the server lays out before its first update check.
        leftovers = sorted(set(os.listdir(work)) - {"Pellix", "libpellix-window.so", "pellix.log", "history",
                                                     "List.ini", "ssl32"})
        if leftovers:
            faults.append(f"unexpected files beside the executable: {leftovers}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for fault in faults:
        print("FAIL:", fault)
    if faults:
        return 1
    print(f"command line: {len(ENDING)} ending command lines and the fallback without a display as expected")
    return 0


def main():
    pellix, version = os.path.abspath(sys.argv[1]), sys.argv[2]
    if os.environ.get("PELLIX_COMMAND_LINE_INNER") == "1":
        return inner(pellix, version)
    if os.geteuid() != 0:
        print("SKIP: needs root for namespaces")
        return 77
    # A network namespace of its own (only a loopback, gone with the last
    # process in it) and a private lock folder, as the LAN's server side has.
    locks = tempfile.mkdtemp()
    try:
        return subprocess.call(["unshare", "--net", "--mount", "--propagation", "private", "sh", "-c",
                                'ip link set lo up && mount --bind "$0" /run/lock && exec "$@"', locks,
                                "env", "PELLIX_COMMAND_LINE_INNER=1", sys.executable, os.path.abspath(__file__),
                                pellix, version])
    finally:
        shutil.rmtree(locks, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
