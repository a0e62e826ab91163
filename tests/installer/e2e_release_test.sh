#!/bin/bash
# Releases only move forward, end to end, with the real server and installer
# in a private namespace LAN and the scripted test server over HTTPS (a test
# CA in ssl32/, the build-time host names mapped to it; no plain-HTTP
# setting). Pellix X runs headless; in turn the distribution side publishes:
#   1. Y as release 5: installed by the first check after a fresh start;
#   2. X as release 3 (an older signed statement replayed): refused with one
#      line, Y keeps running, nothing downloaded;
#   3. X as release 6 (the publisher's deliberate rollback): installed;
#   4. the operator runs `Pellix --roll-back Pellix.Y.zip`: Y is installed,
#      and its first check, seeing X release 6 again, does nothing;
#   5. Z whose statement allows 64 MiB, sent without end, and then announced
#      larger than that: each download abandoned with one line, nothing of
#      Z left in the folder, the server's peak RSS far below the archive;
# and the build's development key shows in the start line, in --version and
# in a refusing `tools/publish-update pack`.
#   e2e_release_test.sh <Pellix> <site code> <primary host> <secondary host>
set -euo pipefail
. "$(dirname "$0")/e2e_setup.sh"
since_has() { tail -n +"$1" "$work/pellix.log" | grep -qF -- "$2"; }   # <line> <text>
has_holder() { [ -n "$(holder)" ]; }
no_holder() { [ -z "$(holder)" ]; }
wait_for() {   # <tenths> <command...>
  local n=$1; shift
  for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done
  return 1
}

version_of() { readelf -p .pellix_version "$1" | sed -n 's/^ *\[ *0\] *//p'; }
next_version() {
  local v=$1 last=${1: -1}
  if [ "$last" = 9 ]; then echo "${v%?}8"; else echo "${v%?}$((last + 1))"; fi
}
patched() {   # <in> <out> <version>
  printf '%s\0' "$3" >"$work/version.bin"
  objcopy --strip-debug --update-section ".pellix_version=$work/version.bin" "$1" "$2"
}

x=$(version_of "$pellix")
y=$(next_version "$x")
z=$(next_version "$y")
echo "versions: $x, $y, $z (site code $site, host $host)"

mkdir -p "$app/ssl32" "$work/files"
cp "$pellix" "$app/Pellix"
cp "$module" "$app/"
printf '[Steam]\r\n0A1B=1\r\n' >"$app/List.ini"
printf '[Setup]\r\nRandom=0\r\n' >"$app/cdset.ini"
bash "$root/tests/update/make-test-ca.sh" "$work/ca" "$host"
cp "$work/ca/ca.pem" "$app/ssl32/test-ca.pem"

# The server runs headless throughout, so the window module stays as it is.
cp "$pellix" "$work/Pellix-$x"
patched "$pellix" "$work/Pellix-$y" "$y"
for v in "$x" "$y"; do
  python3 - "$work/files/Pellix.$v.zip" "$work/Pellix-$v" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    z.write(sys.argv[2], "Pellix")
PY
done
# Z's statement allows 64 MiB of zeros; what is sent never ends.
truncate -s 64M "$work/files/Pellix.$z.zip"

dev_key=$root/resources/update-key/dev-private.pem
sign_as() {   # <archive> <release> <out prefix>
  "$root/tools/publish-update" sign "$dev_key" "$1" "$2" "$site" 2>/dev/null \
    | python3 -c 'import json, sys; e = json.load(sys.stdin); open(sys.argv[1] + ".statement", "w").write(e["statement"]); open(sys.argv[1] + ".sig", "w").write(e["signature"])' "$3"
}
sign_as "$work/files/Pellix.$y.zip" 5 "$work/y5"
sign_as "$work/files/Pellix.$x.zip" 3 "$work/x3"
sign_as "$work/files/Pellix.$x.zip" 6 "$work/x6"
sign_as "$work/files/Pellix.$z.zip" 7 "$work/z7"

# publish <version> <statement prefix> [<archive route JSON>]
publish() {
  python3 - "$work/script.json" "$site" "$host" "$1" "$(cat "$2.statement")" "$(cat "$2.sig")" \
    "$work/files/Pellix.$1.zip" "${3:-}" <<'PY'
import json, sys
script, site, host, version, statement, signature, archive, special = sys.argv[1:]
name = "Pellix.%s.zip" % version
page = {"cdkeyver": version, "gamelist": "", "use_google_drive": False}
element = {"title": name, "down_url": "https://%s/files/%s" % (host, name), "statement": statement, "signature": signature}
file_route = {"method": "*", "path": "/files/" + name, "status": 200, "body_file": archive}
if special:
    file_route = dict(json.loads(special), method="*", path="/files/" + name, status=200)
routes = [
    {"method": "GET", "path": "/inst/pellix_ver.html?pctype=" + site, "status": 200, "body": json.dumps(page)},
    {"method": "GET", "path": "/inst/googledrive/%s.json" % site, "status": 200, "body": json.dumps({"list": [element]})},
    file_route,
]
json.dump({"routes": routes}, open(script, "w"))
PY
}

publish "$y" "$work/y5"
"$VLAN_TOOL" client python3 "$root/tests/update/testserver.py" --bind 10.231.0.2 --http-port 80 \
  --https-port 443 --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --script "$work/script.json" --log "$work/requests.log" >"$work/ready" </dev/null &
server_pid=$!
wait_for 100 grep -q READY "$work/ready" || fail "test server did not start"

start_server() {
  : >"$work/requests.log"
  "$VLAN_TOOL" server env -u DISPLAY -u WAYLAND_DISPLAY "$app/Pellix" --headless 2>>"$work/pellix.log" </dev/null &
  launcher_pid=$!
  wait_for 100 has_holder || fail "the server did not start"
}
stop_server() {
  kill "$(holder)" 2>/dev/null || true
  wait_for 100 no_holder || fail "the server did not stop"
  wait "$launcher_pid" 2>/dev/null || true
}
installed() {   # <version> <line count before>: the installer put <version> in place and it serves
  local done_line="cdup : done : Pellix updated from Pellix.$1.zip"
  wait_for 300 since_has "$2" "$done_line" || fail "$1 was not installed"
  [ "$(version_of "$app/Pellix")" = "$1" ] || fail "the executable in the folder is not version $1"
  wait_for 50 has_holder || fail "no server after installing $1"
}
lines() { echo $(( $(wc -l <"$work/pellix.log") + 1 )); }   # the number of the next line

# 1. The first check after a fresh start, over HTTPS: Y release 5 goes in.
: >"$work/pellix.log"
start_server
installed "$y" 1
grep -q "Check_ServerAlive" "$work/pellix.log" && fail "the first version check after the start failed"
grep -q '"scheme": "https"' "$work/requests.log" || fail "the version page was not read over HTTPS"
grep -q '"scheme": "http"' "$work/requests.log" && fail "something was read over plain HTTP"
grep -q "update : this build trusts the DEVELOPMENT update key" "$work/pellix.log" || fail "no development-key start line"
[ "$(cat "$app/.pellix-release")" = 5 ] || fail "release 5 not recorded"
wait_for 50 grep -q "Update : version $y installed" "$work/pellix.log" || fail "the new server did not announce its install"
echo "1. first check after start over HTTPS: $x -> $y (release 5)"

# 2. An older signed statement replayed: one refusal line, nothing downloaded.
stop_server
publish "$x" "$work/x3"
before=$(lines)
start_server
line="Update archive Pellix.$x.zip refused, the running version stays : release 3 is older than the installed release 5"
wait_for 100 grep -qF "$line" "$work/pellix.log" || fail "no refusal of the older release"
sleep 0.3
[ "$(tail -n +"$before" "$work/pellix.log" | grep -c refused)" = 1 ] || fail "not exactly one refusal line"
grep -q "/files/" "$work/requests.log" && fail "the older release was downloaded"
[ "$(version_of "$app/Pellix")" = "$y" ] || fail "the running version changed"
[ ! -e "$app/Pellix.$x.zip" ] || fail "the older archive is in the folder"
echo "2. release 3 replayed after release 5: refused with one line, $y stays"

# 3. The publisher's rollback: the older build under a new release number.
stop_server
publish "$x" "$work/x6"
before=$(lines)
start_server
installed "$x" "$before"
[ "$(cat "$app/.pellix-release")" = 6 ] || fail "release 6 not recorded"
echo "3. $x published as release 6: installed"

# 4. The operator rolls this room back to Y (release 5, still beside the
# server); its first check sees X release 6 again and does nothing.
[ -e "$app/Pellix.$y.zip.statement" ] || fail "Y's statement is not beside the server"
before=$(lines)
"$VLAN_TOOL" server env -u DISPLAY -u WAYLAND_DISPLAY PELLIX_HEADLESS=1 "$app/Pellix" --roll-back "Pellix.$y.zip" \
  >"$work/rollback.out" 2>>"$work/pellix.log" </dev/null || { cat "$work/rollback.out"; fail "the roll-back command failed"; }
installed "$y" "$before"
[ "$(cat "$app/.pellix-release")" = 6 ] || fail "the roll-back changed the highest release"
: >"$work/requests.log"
wait_for 100 grep -q googledrive "$work/requests.log" || fail "the rolled-back server did not check"
sleep 0.5
grep -q "/files/" "$work/requests.log" && fail "release 6 was downloaded again after the roll-back"
tail -n +"$before" "$work/pellix.log" | grep -q "refused" && fail "a refusal after the roll-back"
echo "4. operator roll-back to $y: installed, release 6 seen again and left alone"

# 5. A download that never ends, then one announced too large.
rss() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$(holder)/status"; }
for mode in endless announced; do
  stop_server
  if [ "$mode" = endless ]; then special='{"endless": true}'; else special='{"endless": true, "announce": 1073741824}'; fi
  publish "$z" "$work/z7" "$special"
  before=$(lines)
  start_server
  base=$(rss VmRSS)
  wait_for 200 since_has "$before" "download of Pellix.$z.zip abandoned" || fail "the $mode download was not abandoned"
  peak=$(rss VmHWM)
  tail -n +"$before" "$work/pellix.log" | grep "abandoned" | head -2
  [ "$(tail -n +"$before" "$work/pellix.log" | grep -c abandoned)" = 1 ] || fail "not one line for the $mode download"
  leftover=$(ls -A "$app" | grep -F "Pellix.$z" || true)
  [ -z "$leftover" ] || fail "left in the folder after the $mode download: $leftover"
  echo "5. $mode download of a 64 MiB release: abandoned; RSS at start $base kB, peak $peak kB"
  [ -n "$base" ] && [ -n "$peak" ] || fail "no RSS figures"
  [ $((peak - base)) -lt 32768 ] || fail "the server's memory grew by $((peak - base)) kB"
done
[ "$(version_of "$app/Pellix")" = "$y" ] || fail "the running version changed"

# The development key: --version, and the refusing pack.
"$app/Pellix" --version | grep -q "DEVELOPMENT update key" || fail "--version does not name the development key"
mkdir -p "$work/build/app"
cp "$pellix" "$work/build/app/Pellix"
cp "$module" "$work/build/app/"
if PELLIX_BUILD_DIR=$work/build "$root/tools/publish-update" pack "$work/out" 2>"$work/pack.err"; then
  fail "pack made a release of a development-key build"
fi
grep -q "trusts the DEVELOPMENT update key" "$work/pack.err" || fail "pack did not say why"
PELLIX_BUILD_DIR=$work/build "$root/tools/publish-update" pack --development "$work/out" >/dev/null 2>&1 \
  || fail "pack --development failed"
echo "6. development key: start line, --version, pack refused without --development"

if grep -E "cdup : failed|Rollback :" "$work/pellix.log"; then fail "installer errors logged"; fi
echo "PASS: releases move only forward; replays do nothing; roll-backs by publisher and operator; downloads bounded"
