#!/bin/bash
# The whole update loop, twice, with the real programs in a private
# namespace LAN: Pellix of version X serves in the server namespace; the
# scripted test server (client namespace, under the build-time host names)
# publishes version Y with a download listing and an archive holding a Pellix
# whose embedded version is Y and its window module of version Y. Within one update run the server in the folder
# becomes Y: first over the download-thread route, then, from Y to Z, over the
# plain download route. A client query is answered before and after each
# update, and List.ini, cdset.ini, game.json, the history and the log file
# are never replaced although the archives carry files of those names.
# Before that, releases whose signed statement is missing or made with
# another key, and archives that no longer match their statement (on both
# routes), are each refused with one line while the server of version X
# keeps running, and a refused archive is not left in the folder. Release
# statements are signed by tools/publish-update with the development key the
# default build trusts. The room sets plain HTTP (cdset.ini [update]), so
# every run also writes its one warning line.
# With PELLIX_E2E_INSTALLED=1 the server runs from the folder tools/install
# made in a temporary HOME, and headless as the user unit runs it (no display,
# no Qt platform): the server the installer starts must be headless too.
#   e2e_update_loop_test.sh <Pellix> <site code> <primary host> <secondary host>
set -euo pipefail
. "$(dirname "$0")/e2e_setup.sh"

version_of() { readelf -p .pellix_version "$1" | sed -n 's/^ *\[ *0\] *//p'; }
# Another version text of the same length: the section is patched in place.
next_version() {
  local v=$1 last=${1: -1}
  if [ "$last" = 9 ]; then echo "${v%?}8"; else echo "${v%?}$((last + 1))"; fi
}
# A copy of Pellix that carries another embedded version (debug data dropped).
build_as() {
  printf '%s\0' "$2" >"$work/version.bin"
  objcopy --strip-debug --update-section ".pellix_version=$work/version.bin" "$pellix" "$1"
  [ "$(version_of "$1")" = "$2" ] || fail "could not build a Pellix of version $2"
}

# A copy of the window module that carries another embedded version (the
# server refuses a module whose version is not its own).
module_as() {
  printf '%s\0' "$2" >"$work/module-version.bin"
  objcopy --strip-debug --update-section ".pellix_version=$work/module-version.bin" "$module" "$1"
  [ "$(version_of "$1")" = "$2" ] || fail "could not build a window module of version $2"
}

x=$(version_of "$pellix")
y=$(next_version "$x")
z=$(next_version "$y")
echo "versions: $x -> $y -> $z (site code $site, host $host)"

mkdir -p "$work/files"
if [ "${PELLIX_E2E_INSTALLED:-}" = 1 ]; then
  # The same loop in the folder tools/install makes, as an operator has it.
  mkdir -p "$work/build/app" "$work/home"
  cp "$pellix" "$work/build/app/Pellix"
  cp "$module" "$work/build/app/"
  HOME=$work/home XDG_DATA_HOME="" XDG_CONFIG_HOME="" PELLIX_BUILD_DIR=$work/build "$root/tools/install" >/dev/null
  app=$work/home/.local/share/pellix
  [ -x "$app/Pellix" ] || fail "tools/install did not install Pellix"
  [ -f "$app/libpellix-window.so" ] || fail "tools/install did not install the window module"
else
  mkdir -p "$app"
  cp "$pellix" "$app/Pellix"
  cp "$module" "$app/"
fi
printf '[Steam]\r\n0A1B=1\r\n' >"$app/List.ini"
printf '[Setup]\r\nRandom=0\r\n[update]\r\nplain_http=1\r\n' >"$app/cdset.ini"
printf '{"list":[]}' >"$app/game.json"
mkdir -p "$app/history" && printf '{"kept":1}\n' >"$app/history/2026-12-12.jsonl"
sha256sum "$app/List.ini" "$app/cdset.ini" "$app/game.json" "$app/history/2026-12-12.jsonl" >"$work/room.sha"

# The archives: the new server plus room files that must never be applied.
for v in "$y" "$z"; do
  build_as "$work/Pellix-$v" "$v"
  module_as "$work/module-$v" "$v"
  python3 - "$work/files/Pellix.$v.zip" "$work/Pellix-$v" "$work/module-$v" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[2], "Pellix")
    z.write(sys.argv[3], "libpellix-window.so")
    z.writestr("List.ini", "[Steam]\r\n")
    z.writestr("cdset.ini", "[Setup]\r\nRandom=1\r\n")
    z.writestr("game.json", "{}")
    z.writestr("history/", "")
    z.writestr("history/2026-12-12.jsonl", "planted history\n")
    z.writestr("history/planted.jsonl", "planted history\n")
    z.writestr("pellix.log", "planted log line\n")
    z.writestr("pellix.log.1", "planted log line\n")
PY
done

# The listing elements: the release statement and its signature as
# tools/publish-update gives them, by the key the build trusts, by another
# key, or none. Y is release 2, Z release 3.
sign_as() {   # <key> <archive> <release> <out prefix> -> <prefix>.statement, <prefix>.sig (base64)
  "$root/tools/publish-update" sign "$1" "$2" "$3" "$site" 2>/dev/null \
    | python3 -c 'import json, sys; e = json.load(sys.stdin); open(sys.argv[1] + ".statement", "w").write(e["statement"]); open(sys.argv[1] + ".sig", "w").write(e["signature"])' "$4"
}
dev_key=$root/resources/update-key/dev-private.pem
"$root/tools/publish-update" keygen "$work/other-key" >/dev/null
sign_as "$dev_key" "$work/files/Pellix.$y.zip" 2 "$work/sig-$y"
sign_as "$dev_key" "$work/files/Pellix.$z.zip" 3 "$work/sig-$z"
sign_as "$work/other-key/update-private.pem" "$work/files/Pellix.$y.zip" 2 "$work/sig-other-$y"
# The same archive with one byte changed after signing.
python3 - "$work/files/Pellix.$y.zip" "$work/files/tampered.zip" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x01
open(sys.argv[2], "wb").write(bytes(data))
PY

# publish <version> <use_google_drive> [<signature prefix> [<archive>]]: the
# version page, the listing and the archive of that version; the statement
# and signature are the development key's unless named ("-" for none).
publish() {
  local prefix=${3:-$work/sig-$1} archive=${4:-$work/files/Pellix.$1.zip} signature="" statement=""
  if [ "$prefix" != - ]; then signature=$(cat "$prefix.sig"); statement=$(cat "$prefix.statement"); fi
  python3 - "$work/script.json" "$site" "$host" "$1" "$2" "$archive" "$signature" "$statement" <<'PY'
import json, sys
script, site, host, version, drive, archive, signature, statement = sys.argv[1:]
name = "Pellix.%s.zip" % version
page = {"cdkeyver": version, "gamelist": "", "use_google_drive": drive == "true"}
element = {"title": name, "down_url": "http://%s/files/%s" % (host, name)}
if signature:
    element["signature"] = signature
    element["statement"] = statement
listing = {"list": [element]}
routes = [
    {"method": "GET", "path": "/inst/pellix_ver.html?pctype=" + site, "status": 200, "body": json.dumps(page)},
    {"method": "GET", "path": "/inst/googledrive/%s.json" % site, "status": 200, "body": json.dumps(listing)},
    {"method": "*", "path": "/files/" + name, "status": 200, "body_file": archive},
]
json.dump({"routes": routes}, open(script, "w"))
PY
}

publish "$y" true
"$VLAN_TOOL" client python3 "$root/tests/update/testserver.py" --bind 10.231.0.2 --http-port 80 \
  --script "$work/script.json" --log "$work/requests.log" >"$work/ready" </dev/null &
server_pid=$!
for _ in $(seq 100); do grep -q READY "$work/ready" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$work/ready" || fail "test server did not start"

query() {
  "$VLAN_TOOL" client python3 "$root/tests/update/lan_client.py" --ip 10.231.0.2 --count 1 --gap-ms 0 \
    --timeout-ms 2000 || fail "query $1 was not answered"
}

# update_to <version> <route>: the running server (started by us or by the
# installer) becomes <version> within one update run.
update_to() {
  local want=$1 route=$2 before after
  before=$(holder)
  # The window's run shows its notice for 3 s before downloading: ask while
  # it does. A headless server has no notice and downloads at once.
  if [ "${PELLIX_E2E_INSTALLED:-}" != 1 ]; then
    for _ in $(seq 100); do grep -q "pellix_ver" "$work/requests.log" 2>/dev/null && break; sleep 0.1; done
    query "before the update to $want"
    [ "$(holder)" = "$before" ] || fail "the server changed before the query was answered"
  fi
  sha256sum -c --quiet "$work/room.sha" || fail "room files changed before the update"

  after=""
  local done_line="cdup : done : Pellix updated from Pellix.$want.zip"
  for _ in $(seq 300); do
    after=$(holder)
    [ -n "$after" ] && [ "$after" != "$before" ] && grep -q "$done_line" "$work/pellix.log" && break
    sleep 0.1
  done
  [ -n "$after" ] && [ "$after" != "$before" ] || fail "the server was not replaced ($route route)"
  grep -q "$done_line" "$work/pellix.log" || fail "installer did not finish"
  grep -qF "$done_line" "$app/pellix.log" || fail "the installer's steps are not in the folder's log file"
  [ "$(version_of "$app/Pellix")" = "$want" ] || fail "the executable in the folder is not version $want"
  [ "$(readlink "/proc/$after/exe")" = "$app/Pellix" ] || fail "the new process does not run the folder's executable"
  cmp -s "$app/libpellix-window.so" "$work/module-$want" || fail "the window module in the folder is not version $want's"
  if [ "${PELLIX_E2E_INSTALLED:-}" != 1 ] && ! grep -qF "$app/libpellix-window.so" "/proc/$after/maps"; then
    fail "the new windowed server did not load the folder's window module"
  fi
  if [ "${PELLIX_E2E_INSTALLED:-}" = 1 ] && grep -q "/platforms/" "/proc/$after/maps"; then
    fail "the server the installer started is not headless"
  fi
  # The new server's own version check: page version, own version.
  for _ in $(seq 100); do grep -q "VarnokCdkey : $want, $want$" "$work/pellix.log" && break; sleep 0.1; done
  grep -q "VarnokCdkey : $want, $want$" "$work/pellix.log" || fail "the new server does not report version $want"
  query "after the update to $want"
  sha256sum -c --quiet "$work/room.sha" || fail "room files changed by the update"
  [ ! -e "$app/history/planted.jsonl" ] || fail "the archive's history/ entries were applied"
  if grep -q "planted log line" "$app/pellix.log" "$app"/pellix.log.* 2>/dev/null; then
    fail "the archive's log files were applied"
  fi
  grep -q "cdup : Check_Archive : history/planted.jsonl belongs to the room, left out" "$work/pellix.log" \
    || fail "the installer did not leave the history entries out"
  [ "$(holder)" = "$after" ] || fail "the new server did not stay up"
  echo "updated to $want over the $route route (PID $before -> $after)"
}

# refuse <what> <use_google_drive> <signature file> <archive> <line>: the
# server of version X reads a page that offers Y with this archive and
# signature; it logs the one refusal line and keeps running, unchanged.
refuse() {
  local what=$1 line=$5 pid
  publish "$y" "$2" "$3" "$4"
  : >"$work/requests.log"
  "$VLAN_TOOL" server env QT_QPA_PLATFORM=offscreen "$app/Pellix" 2>"$work/refusal.log" </dev/null &
  launcher_pid=$!
  for _ in $(seq 100); do [ -n "$(holder)" ] && break; sleep 0.1; done
  pid=$(holder)
  [ -n "$pid" ] || fail "Pellix $x did not start ($what)"
  for _ in $(seq 200); do grep -qF "$line" "$work/refusal.log" && break; sleep 0.1; done
  grep -qF "$line" "$work/refusal.log" || { cat "$work/refusal.log"; fail "no refusal line for the $what archive"; }
  [ "$(grep -c "refused" "$work/refusal.log")" = 1 ] || { cat "$work/refusal.log"; fail "more than one refusal line ($what)"; }
  sleep 0.5   # a hand-off, were one under way, would have written the installer by now
  [ "$(holder)" = "$pid" ] || fail "the server changed after the $what archive"
  [ ! -e "$app/cdup" ] || fail "the installer was written for the $what archive"
  cmp -s "$app/Pellix" "$work/Pellix-$x" || fail "the executable changed after the $what archive"
  cmp -s "$app/libpellix-window.so" "$work/module-$x" || fail "the window module changed after the $what archive"
  query "after the $what archive"
  sha256sum -c --quiet "$work/room.sha" || fail "room files changed after the $what archive"
  [ ! -e "$app/Pellix.$y.zip" ] || fail "the refused $what archive was left in the folder"
  grep -q "plain HTTP for the version page and listing" "$work/refusal.log" || fail "no plain-HTTP warning"
  kill "$pid"
  for _ in $(seq 100); do [ -z "$(holder)" ] && break; sleep 0.1; done
  wait "$launcher_pid" 2>/dev/null || true
  rm -f "$app/Pellix.$y.zip" "$app/Pellix.$y.zip.sig" "$app/Pellix.$y.zip.statement"
  echo "refused the $what archive (the server of version $x kept running)"
}
cp "$app/Pellix" "$work/Pellix-$x"
cp "$app/libpellix-window.so" "$work/module-$x"
refusal="Update archive Pellix.$y.zip refused, the running version stays :"
refuse unsigned false - "$work/files/Pellix.$y.zip" \
  "ProcessExcept : The download listing gives no valid signed release statement for Pellix.$y.zip; update refused"
refuse other-key false "$work/sig-other-$y" "$work/files/Pellix.$y.zip" \
  "ProcessExcept : $refusal the signature does not match"
refuse tampered false "$work/sig-$y" "$work/files/tampered.zip" \
  "ProcessExcept : $refusal the SHA-256 of what arrived does not match the release statement"
refuse "tampered (download thread)" true "$work/sig-$y" "$work/files/tampered.zip" \
  "Do_OnGoogleDrive_DownLoadStatus : $refusal the SHA-256 of what arrived does not match the release statement"

if [ "${PELLIX_E2E_INSTALLED:-}" = 1 ]; then
  start_server=(env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$app/Pellix" --headless)
else
  start_server=(env QT_QPA_PLATFORM=offscreen "$app/Pellix")
fi
publish "$y" true
: >"$work/requests.log"
"$VLAN_TOOL" server "${start_server[@]}" 2>"$work/pellix.log" </dev/null &
launcher_pid=$!
for _ in $(seq 100); do [ -n "$(holder)" ] && break; sleep 0.1; done
[ -n "$(holder)" ] || fail "Pellix $x did not start"
update_to "$y" download-thread
grep -q "DownLoad Stop : " "$work/pellix.log" || fail "the download thread did not run"

# Second round, from the server the installer started: stop it, publish Z
# on the plain route, start the folder's server again.
kill "$(holder)"
for _ in $(seq 100); do [ -z "$(holder)" ] && break; sleep 0.1; done
wait "$launcher_pid" 2>/dev/null || true
publish "$z" false
: >"$work/requests.log"
"$VLAN_TOOL" server "${start_server[@]}" 2>>"$work/pellix.log" </dev/null &
launcher_pid=$!
for _ in $(seq 100); do [ -n "$(holder)" ] && break; sleep 0.1; done
update_to "$z" plain
grep -qx "Pellix Pellix.$z.zip" "$work/pellix.log" || fail "no parameters line on the plain route"

if grep -E "ProcessExcept|cdup : failed|Rollback" "$work/pellix.log"; then fail "errors logged"; fi
echo "PASS: unsigned, other-key and tampered archives refused; the update loop replaced the server twice; the room's files are untouched"
