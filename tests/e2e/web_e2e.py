#!/usr/bin/env python3
"""The web console end to end, with a real browser.

    web_e2e.py --pellix PATH --codec PATH [--screenshots DIR]

Starts Pellix --headless with the web console on in the server namespace of
tools/virtual-lan and drives a headless Chromium (chromedriver, plain
WebDriver over HTTP) from the client namespace, which also plays the room's
PCs:

  10.231.0.2  the operator's PC (an admin host): the browser
  10.231.0.3  a game PC that leases, and is no admin host
  10.231.0.4  a second admin host that types wrong passwords
  10.231.0.5  another game PC, holding a Diablo II pair

The browser logs in, sees the Steam pool's counts change as the PC leases,
releases the PC's lease so that the next PC's query is served, and opens
the week view. Besides: a release without the CSRF token is refused, the
non-admin PC is refused, wrong passwords are rate-limited, and /metrics
parses in the Prometheus text format. The pages' screenshots go to
--screenshots (docs/ for the operator guide's pictures). Needs root,
chromium and chromium-driver; exits 77 (skip) otherwise.
"""

import argparse
import base64
import datetime
import http.client
import importlib.machinery
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
svc = importlib.machinery.SourceFileLoader("service_e2e", os.path.join(HERE, "service_e2e.py")).load_module()
check, Failure = svc.check, svc.Failure

SERVER, BROWSER_PC, GAME_PC, ADMIN_PC, D2_PC = "10.231.0.1", "10.231.0.2", "10.231.0.3", "10.231.0.4", "10.231.0.5"
WEB_PORT = 8780
PASSWORD = "room-7 비밀"
CHROMIUM, CHROMEDRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"
STEAM_ACCOUNT = ("cafeuser01", "pw-never-shown", "11")
# A pool with a week of history behind it (for the week view), two of its
# four accounts out to PCs of the room.
LOL_ACCOUNTS = [(f"lolroom{n:02d}", f"lolpw{n}", str(10 + n)) for n in range(1, 5)]


# ---- a little history, so the week view has something to show ---------------

def write_week(folder):
    """Six past days of LoL leases in the evening, running out (and turning
    PCs away) on the busiest ones."""
    os.makedirs(folder, mode=0o700, exist_ok=True)
    now = datetime.datetime.now().astimezone()
    items = [f"lo*****{n:02d} #{n * 4369:04x}" for n in range(1, 5)]
    busy_of = {6: 2, 5: 3, 4: 4, 3: 2, 2: 4, 1: 3}
    for back in range(6, 0, -1):
        day = (now - datetime.timedelta(days=back)).replace(minute=0, second=0, microsecond=0)
        lines = []

        def line(hour, minute, action, reason, ip, item=""):
            t = day.replace(hour=hour, minute=minute)
            lines.append(json.dumps({"time": t.isoformat(timespec="milliseconds"), "action": action, "reason": reason,
                                     "ip": ip, "pool": "LoL", "item": item}, separators=(",", ":")))

        busy = busy_of[back]   # PCs of the evening
        for n in range(busy):
            line(14 + 2 * n, 5 + n, "lease", "request", f"192.168.0.{20 + n}", items[n])
        if busy == 4:
            line(20, 30, "refused", "no_free_entry", "192.168.0.40")
            line(20, 45, "refused", "no_free_entry", "192.168.0.41")
            line(21, 10, "refused", "no_free_entry", "192.168.0.42")
        for n in range(busy):
            line(22 + n % 2, 10 + 10 * n, "release", "client_release", f"192.168.0.{20 + n}", items[n])
        with open(os.path.join(folder, f"{day.date().isoformat()}.jsonl"), "w") as f:
            f.write("\n".join(lines) + "\n")


# ---- the server ------------------------------------------------------------------

def prepare(server, pellix):
    """One Steam account (so a second PC is turned away), the console on with
    a password set through the command line, and the Steam game listed."""
    codec = server.codec
    lines = []
    for name, keys in (("Diablo2", svc.D2), ("Diablo2_Exp", svc.D2X)):
        lines.append(f"[{name}]")
        lines += [f"{s}=1" for s in codec.scramble(*keys)]
    user, password, uniq = STEAM_ACCOUNT
    sid, spw = codec.scramble(user, password)
    lines += ["[Steam]", f"{sid}_{uniq}={spw}", "[LoL]"]
    for user, password, uniq in LOL_ACCOUNTS:
        lid, lpw = codec.scramble(user, password)
        lines.append(f"{lid}_{uniq}={lpw}")
    lines.append("[UseLoL]")
    for n, (user, _, uniq) in enumerate(LOL_ACCOUNTS[:2]):
        lines.append(f"{codec.scramble(user)[0]}_{uniq}=10.231.0.{21 + n}")
    with open(server.list_path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp949"))
    with open(os.path.join(server.dir, "cdset.ini"), "wb") as f:
        f.write(("[setup]\r\nrandom_key=0\r\n[security]\r\nadmin_hosts=%s,%s\r\n[web]\r\nenabled=1\r\nport=%d\r\n"
                 % (BROWSER_PC, ADMIN_PC, WEB_PORT)).encode())
    with open(os.path.join(server.dir, "game.json"), "w") as f:
        json.dump({"list": [{"name": "Steam", "cdkey": "true", "exe": "steam.exe"},
                            {"name": "LoL", "cdkey": "true", "exe": "LeagueClient.exe"}]}, f)
    # Sets the password as an operator would; opens no port.
    done = subprocess.run([os.path.join(server.dir, "Pellix"), "--set-web-password"], input=PASSWORD.encode() + b"\n",
                          capture_output=True, timeout=30)
    check(done.returncode == 0, f"--set-web-password failed: {done.stderr.decode(errors='replace')}")
    with open(os.path.join(server.dir, "cdset.ini"), "rb") as f:
        cdset = f.read().decode()
    check(PASSWORD not in cdset and re.search(r"password=scrypt\$16384\$8\$1\$", cdset),
          f"cdset.ini should hold the scrypt hash only:\n{cdset}")
    write_week(os.path.join(server.dir, "history"))


def wait_for_port(host, port, source, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection((host, port), timeout=0.5, source_address=(source, 0)).close()
            return
        except OSError:
            time.sleep(0.1)
    raise Failure(f"nothing listens on {host}:{port}")


# ---- plain HTTP from a chosen PC -------------------------------------------------

def http_request(method, path, source, body=None, headers=None):
    """(status, headers, body) of one request from `source`; None when the
    server closed the connection without an answer."""
    conn = http.client.HTTPConnection(SERVER, WEB_PORT, timeout=10, source_address=(source, 0))
    try:
        data = urllib.parse.urlencode(body).encode() if isinstance(body, dict) else body
        hdrs = dict(headers or {})
        if data is not None:
            hdrs.setdefault("Content-Type", "application/x-www-form-urlencoded")
        conn.request(method, path, body=data, headers=hdrs)
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    except (ConnectionError, http.client.RemoteDisconnected, http.client.BadStatusLine):
        return None
    finally:
        conn.close()


# ---- WebDriver ---------------------------------------------------------------------

class Browser:
    """Headless Chromium through chromedriver's WebDriver endpoints."""

    def __init__(self, profile):
        self.port = 9515
        self.driver = subprocess.Popen([CHROMEDRIVER, f"--port={self.port}", "--allowed-ips=127.0.0.1"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                break
            except OSError:
                check(time.monotonic() < deadline and self.driver.poll() is None, "chromedriver did not start")
                time.sleep(0.05)
        args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage", "--lang=ko-KR", "--force-device-scale-factor=1",
                f"--user-data-dir={profile}", "--window-size=1100,900"]
        caps = {"capabilities": {"alwaysMatch": {"browserName": "chrome", "goog:chromeOptions": {
            "binary": CHROMIUM, "args": args}}}}
        reply = self.call("POST", "/session", caps)
        self.session = reply.get("sessionId") or reply.get("value", {}).get("sessionId")
        check(self.session, f"chromedriver made no session: {str(reply)[:300]}")

    def call(self, method, path, payload=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request(method, path, body=json.dumps(payload) if payload is not None else None,
                         headers={"Content-Type": "application/json"})
            reply = json.loads(conn.getresponse().read() or b"{}")
        finally:
            conn.close()
        value = reply.get("value")
        if isinstance(value, dict) and "error" in value:
            raise Failure(f"WebDriver {method} {path}: {value['error']}: {value.get('message', '')[:300]}")
        return reply if path == "/session" else value

    def s(self, path, payload=None, method=None):
        return self.call(method or ("POST" if payload is not None else "GET"), f"/session/{self.session}{path}", payload)

    def open(self, path):
        self.s("/url", {"url": f"http://{SERVER}:{WEB_PORT}{path}"})

    def url(self):
        return self.s("/url")

    def find(self, css):
        found = self.s("/element", {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def script(self, text, *args):
        return self.s("/execute/sync", {"script": text, "args": list(args)})

    def type(self, css, text):
        self.s(f"/element/{self.find(css)}/value", {"text": text})

    def click(self, css):
        self.s(f"/element/{self.find(css)}/click", {})

    def wait_for(self, condition, what, seconds=10):
        """Polls after a click: the next page may still be on its way."""
        deadline = time.monotonic() + seconds
        while not condition():
            check(time.monotonic() < deadline, what)
            time.sleep(0.05)

    def source(self):
        return self.s("/source")

    def cookie(self, name):
        return self.s(f"/cookie/{name}")

    def resize(self, width, height):
        self.s("/window/rect", {"width": width, "height": height})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.s("/screenshot")))

    def close(self):
        try:
            self.s("", method="DELETE")
        except Exception:
            pass
        self.driver.terminate()
        try:
            self.driver.wait(10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()


def codec_all(codec, texts):
    return codec.scramble(*texts)


def pool_cell(browser, pool, cls):
    text = browser.script(f"const c = document.querySelector('tr[data-pool=\"{pool}\"] td.{cls}');"
                          "return c ? c.textContent : null;")
    check(text is not None, f"no {cls} cell for {pool} on the Now page")
    return int(text)


# ---- Prometheus text format ----------------------------------------------------------

SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})?\s+(\S+)(?:\s+-?\d+)?$')
LABEL = re.compile(r'\s*([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\.)*)"\s*(?:,|$)')


def parse_metrics(text):
    """{(name, frozenset(labels)): value}, checking each line and each TYPE."""
    samples, types = {}, {}
    for line in text.splitlines():
        if not line.strip():
            continue
        if line.startswith("#"):
            parts = line.split(None, 3)
            if len(parts) >= 4 and parts[1] == "TYPE":
                check(parts[3] in ("counter", "gauge", "histogram", "summary", "untyped"), f"bad TYPE: {line}")
                types[parts[2]] = parts[3]
            continue
        m = SAMPLE.match(line)
        check(m, f"not a sample line: {line!r}")
        labels, rest = {}, m.group(2) or ""
        while rest:
            lm = LABEL.match(rest)
            check(lm, f"bad labels in {line!r}")
            labels[lm.group(1)] = lm.group(2).encode().decode("unicode_escape")
            rest = rest[lm.end():]
        value = float(m.group(3))   # "+Inf" parses too
        name = m.group(1)
        family = re.sub(r"_(bucket|sum|count|total)$", "", name)
        check(name in types or family in types, f"sample without a TYPE line: {name}")
        samples[(name, frozenset(labels.items()))] = value
    return samples


# ---- the case -----------------------------------------------------------------------

def run(server, room, shots, timings):
    started = time.monotonic()
    profile = tempfile.mkdtemp(prefix="pellix-chromium.")
    browser = Browser(profile)
    timings.append(("browser up", time.monotonic() - started))
    try:
        # Logging in.
        browser.open("/")
        check(browser.url().endswith("/login"), f"the console should ask to log in first, at {browser.url()}")
        browser.type("input[name=password]", "wrong password")
        browser.click("form.login button")
        browser.wait_for(lambda: "비밀번호가 틀렸습니다" in browser.source(), "a wrong password should be told")
        browser.type("input[name=password]", PASSWORD)
        browser.click("form.login button")
        browser.wait_for(lambda: browser.url().rstrip("/").endswith(str(WEB_PORT)),
                         f"logged in, the Now page expected, at {browser.url()}")
        cookie = browser.cookie("pellix_session")
        check(cookie.get("httpOnly") and cookie.get("sameSite") == "Strict",
              f"the session cookie must be HttpOnly and SameSite=Strict: {cookie}")
        session = f"pellix_session={cookie['value']}"

        # The counts follow a PC's lease, and a second PC is turned away.
        timings.append(("logged in", time.monotonic() - started))
        check(pool_cell(browser, "Steam", "inuse") == 0, "no Steam account should be in use yet")
        room.ask_one("multicast", svc.query(GAME_PC, svc.STEAM_PATH, "Steam"), GAME_PC, "ack_loginid")
        room.ask_one("multicast", svc.query(ADMIN_PC, svc.STEAM_PATH, "Steam"), ADMIN_PC, "none_loginid")
        refused_at = time.monotonic()
        browser.open("/")
        check(pool_cell(browser, "Steam", "inuse") == 1 and pool_cell(browser, "Steam", "free") == 0,
              "the Now page should show the Steam account in use")
        check(pool_cell(browser, "Steam", "refused") >= 1, "the Now page should count today's refusal")
        browser.resize(390, 844)   # a phone
        if shots:
            browser.screenshot(os.path.join(shots, "web-now.png"))
        width = browser.script("return document.documentElement.scrollWidth;")
        check(width <= 390, f"the Now page should fit a phone's width, it is {width} px wide")
        browser.resize(1100, 900)

        # The holders, masked; a release without the page's CSRF token is refused.
        room.ask_one("multicast", svc.query(D2_PC, svc.D2_PATH), D2_PC, "ack_cdkey")
        browser.open("/holders")
        page = browser.source()
        user, password, _ = STEAM_ACCOUNT
        check(user not in page and password not in page and server.codec.scramble(user)[0] not in page,
              "the holders page must not show the account ID, its entry name or its password")
        for key in svc.D2 + svc.D2X + codec_all(server.codec, svc.D2 + svc.D2X):
            check(key not in page, "the holders page must not show a whole key or its entry name")
        row = f'tr[data-pool="Steam"][data-ip="{GAME_PC}"]'
        form = browser.script(f"const f = document.querySelector('{row} form');"
                              "return f ? Object.fromEntries(new FormData(f)) : null;")
        check(form, "the PC's Steam lease should be listed with a release button")
        if shots:
            browser.screenshot(os.path.join(shots, "web-holders.png"))
        forged = {k: v for k, v in form.items() if k != "csrf"}
        for body in (forged, {**forged, "csrf": "0" * 64}):
            reply = http_request("POST", "/release", BROWSER_PC, body, {"Cookie": session})
            check(reply and reply[0] == 403, f"a release without the right CSRF token must be refused: {reply and reply[0]}")
        browser.open("/")
        check(pool_cell(browser, "Steam", "inuse") == 1, "a refused release must leave the lease")

        timings.append(("holders", time.monotonic() - started))
        # The operator's release: the PC that was turned away is served next.
        browser.open("/holders")
        browser.click(f"{row} form button")
        browser.wait_for(lambda: "해제하였습니다" in browser.source(), "the release should be confirmed")
        time.sleep(max(0.0, 1.1 - (time.monotonic() - refused_at)))   # past the duplicate window of its first query
        room.ask_one("multicast", svc.query(ADMIN_PC, svc.STEAM_PATH, "Steam"), ADMIN_PC, "ack_loginid")
        with open(os.path.join(server.dir, "history", datetime.date.today().isoformat() + ".jsonl")) as f:
            today = [json.loads(line) for line in f if line.strip()]
        check(any(r["action"] == "release" and r["reason"] == "operator" and r["ip"] == GAME_PC for r in today),
              f"the release should be in the history as the operator's: {today}")

        # History and week.
        browser.open("/history?reason=operator")
        check(GAME_PC in browser.source(), "the history filtered by reason should show the operator's release")
        browser.open("/week")
        check(browser.script("return document.querySelectorAll('table.heat[data-pool=\"Steam\"] tr').length;") >= 8,
              "the week view should show Steam's seven days")
        if shots:
            browser.screenshot(os.path.join(shots, "web-week.png"))
        csv = http_request("GET", "/week.csv?days=7", BROWSER_PC, headers={"Cookie": session})
        check(csv and csv[0] == 200 and csv[2].decode("utf-8-sig").startswith("pool,date,hour,in_use,size,refused"),
              f"week CSV expected: {csv and csv[:2]}")
        timings.append(("browser steps", time.monotonic() - started))
    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)

    browser_done = time.monotonic()
    # A PC that is no admin host gets nothing, whatever it sends.
    for path in ("/", "/login", "/metrics"):
        reply = http_request("GET", path, GAME_PC)
        check(reply is None or reply[0] == 403, f"a non-admin PC must be refused at {path}: {reply and reply[0]}")

    # /metrics: the same password over HTTP Basic, in the text format.
    auth = {"Authorization": "Basic " + base64.b64encode(f"pellix:{PASSWORD}".encode()).decode()}
    reply = http_request("GET", "/metrics", BROWSER_PC, headers=auth)
    check(reply and reply[0] == 200 and reply[1]["content-type"].startswith("text/plain; version=0.0.4"),
          f"/metrics expected: {reply and reply[:2]}")
    samples = parse_metrics(reply[2].decode())
    value = lambda name, **labels: samples.get((name, frozenset(labels.items())))
    check(value("pellix_pool_size", pool="Steam") == 1, "Steam's size in /metrics")
    check(value("pellix_pool_in_use", pool="Steam") == 1, "Steam in use in /metrics")
    check(value("pellix_refusals_total", pool="Steam", reason="no_free_entry") == 1, "the refusal in /metrics")
    check(value("pellix_lease_latency_seconds_count") == 4 and value("pellix_lease_latency_seconds_bucket", le="+Inf") == 4,
          "four queries in the latency histogram")
    check(value("pellix_store_up", shared="false") == 1, "the store is up")
    status = http_request("GET", "/api/status", BROWSER_PC, headers=auth)
    check(status and status[0] == 200, "/api/status expected")
    steam = [p for p in json.loads(status[2])["pools"] if p["pool"] == "Steam"]
    check(steam and steam[0]["in_use"] == 1, f"/api/status: {status[2][:300]}")
    check(http_request("GET", "/metrics", BROWSER_PC)[0] == 401, "/metrics without the password must be refused")

    # Wrong passwords from one address: refused, then held back even with the right one.
    codes = [http_request("POST", "/login", ADMIN_PC, {"password": f"guess {n}"})[0] for n in range(5)]
    check(codes == [401] * 5, f"wrong passwords: 401 each expected, got {codes}")
    reply = http_request("POST", "/login", ADMIN_PC, {"password": PASSWORD})
    check(reply[0] == 429 and "set-cookie" not in reply[1], f"the sixth try must be held back: {reply[0]}")
    reply = http_request("POST", "/login", BROWSER_PC, {"password": PASSWORD})
    check(reply[0] == 303 and "HttpOnly" in reply[1].get("set-cookie", ""), "another address may still log in")

    timings.append(("plain HTTP", time.monotonic() - browser_done))
    for text in (PASSWORD, STEAM_ACCOUNT[1]):
        check(text not in server.log() and text not in server.file_log(), "a password reached a log line")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pellix", required=True)
    parser.add_argument("--codec", required=True)
    parser.add_argument("--screenshots", help="folder for the pages' screenshots (docs/ for the guide)")
    args = parser.parse_args()

    if os.geteuid() != 0:
        print("SKIP: the web console's end-to-end test needs root to create network namespaces")
        return 77
    if not (os.access(CHROMIUM, os.X_OK) and os.access(CHROMEDRIVER, os.X_OK)):
        print("SKIP: chromium and chromium-driver are not installed (tools/install-deps)")
        return 77
    if "VLAN_CLIENT_NS" not in os.environ:
        return subprocess.call([svc.VLAN, "run", "--clients", "4", "--", sys.executable, *sys.argv])

    shots = os.path.abspath(args.screenshots) if args.screenshots else None
    if shots:
        os.makedirs(shots, exist_ok=True)
    svc.enter_client_namespace()
    subprocess.run(["ip", "link", "set", "lo", "up"], check=False)   # chromedriver listens on loopback
    codec = svc.Codec(args.codec)
    server = svc.Server(args.pellix, codec, headless=True)
    ledger = svc.Ledger(codec)
    ledger.entries = {STEAM_ACCOUNT[0]: f"{codec.scramble(STEAM_ACCOUNT[0])[0]}_{STEAM_ACCOUNT[2]}"}
    room = svc.Room(ledger)
    timings = []
    try:
        prepare(server, args.pellix)
        server.start()
        wait_for_port(SERVER, WEB_PORT, BROWSER_PC)
        run(server, room, shots, timings)
        server.stop()
        print("web console: passed (" + ", ".join(f"{n} {t:.1f} s" for n, t in timings) + ")")
        return 0
    except Failure as e:
        print(f"FAIL web console: {e}")
        print("---- server log (last 60 lines) ----")
        print("\n".join(server.log().splitlines()[-60:]))
        return 1
    finally:
        server.cleanup()


if __name__ == "__main__":
    sys.exit(main())
