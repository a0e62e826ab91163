#!/usr/bin/env python3
"""A start meets what another account planted where the single-instance lock
file goes (the server namespace's private /run/lock): a symbolic link to a
List.ini, and a file of another user. Each start must end with exit code 1
and one line naming the lock file, and leave the target and the file as they
were. Runs in the virtual LAN: the server never gets as far as its ports, but
if it did, they would be the namespace's."""
import argparse
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VLAN = os.path.join(ROOT, "tools", "virtual-lan")
LOCK_NAME = "Varnok Cdkey Server.lock"
LIST_INI = b"[Steam]\r\n" + b"".join(b"%04X_%d=%s\r\n" % (i, i, b"AB" * 12) for i in range(8))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def plant_link(lock, work):
    target = os.path.join(work, "List.ini")
    with open(target, "wb") as f:
        f.write(LIST_INI)
    os.symlink(target, lock)
    return target, "is a symbolic link"


def plant_foreign_file(lock, work):
    with open(lock, "wb") as f:
        f.write(b"4242\n")
    os.chown(lock, 65534, 65534)
    return lock, "belongs to user 65534"


CASES = [("planted link", plant_link), ("another user's file", plant_foreign_file)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pellix", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("SKIP: the end-to-end tests need root to create network namespaces")
        return 77
    if "VLAN_LOCK_DIR" not in os.environ:
        return subprocess.call([VLAN, "run", "--", sys.executable, *sys.argv])

    failures = []
    for what, plant in CASES:
        work = tempfile.mkdtemp(prefix="pellix-lock-e2e.")
        lock = os.path.join(os.environ["VLAN_LOCK_DIR"], LOCK_NAME)
        try:
            exe = os.path.join(work, "Pellix")
            shutil.copy(args.pellix, exe)
            watched, reason = plant(lock, work)
            before = (digest(watched), os.lstat(lock).st_mtime_ns)
            # Its own process group: a server that took the lock after all
            # is ended with everything it started.
            proc = subprocess.Popen([VLAN, "server", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", exe, "--headless"],
                                    cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
            try:
                _, err = proc.communicate(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                _, err = proc.communicate()
                failures.append(f"{what}: the server did not end at start")
            lines = err.decode("utf-8", "replace").splitlines()
            after = (digest(watched), os.lstat(lock).st_mtime_ns)
            expected = f"Pellix: the lock file /run/lock/{LOCK_NAME} {reason}"
            if proc.returncode != 1:
                failures.append(f"{what}: exit code {proc.returncode}, not 1")
            if len(lines) != 1 or not lines[0].startswith(expected):
                failures.append(f"{what}: stderr {lines!r}, expected one line starting {expected!r}")
            if after != before:
                failures.append(f"{what}: {watched} was changed")
            print(f"{what}: exit {proc.returncode}, {lines[:1]}")
        finally:
            if os.path.lexists(lock):
                os.unlink(lock)
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
