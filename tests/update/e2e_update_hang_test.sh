#!/bin/bash
# Pellix in the server namespace of a private LAN while its version page
# hangs (the test server trickles one byte a second, so the read time-out
# never ends the fetch): requests from the client namespace are still
# answered at once.
#   e2e_update_hang_test.sh <Pellix> <primary host> <secondary host>
set -euo pipefail
if [ "$(id -u)" != 0 ]; then echo "SKIP: network namespaces need root"; exit 77; fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${PELLIX_E2E_INNER:-}" != 1 ]; then
  exec env PELLIX_E2E_INNER=1 "$root/tools/virtual-lan" run \
    --host "10.231.0.2 $2" --host "10.231.0.2 $3" -- "$0" "$@"
fi

pellix=$1
work=$(mktemp -d)
server_pid="" pellix_pid=""
cleanup() {
  for p in $pellix_pid $server_pid; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Any site code: the page answers every query string the same way.
python3 - "$work/script.json" <<'PY'
import json, sys
body = json.dumps({"cdkeyver": "1.2.3.4", "gamelist": ""})
routes = [{"method": "GET", "path": "/inst/pellix_ver.html?pctype=" + code, "status": 200,
           "body": body, "trickle_ms": 1000} for code in ("kupa", "lumaro_gm", "test")]
json.dump({"routes": routes}, open(sys.argv[1], "w"))
PY
"$VLAN_TOOL" client python3 "$here/testserver.py" --bind 10.231.0.2 --http-port 80 \
  --script "$work/script.json" --log "$work/requests.log" >"$work/ready" </dev/null &
server_pid=$!
for _ in $(seq 100); do grep -q READY "$work/ready" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$work/ready" || { echo "FAIL: test server did not start"; exit 1; }

mkdir "$work/app"
cp "$pellix" "$work/app/Pellix"
cp "$(dirname "$pellix")/libpellix-window.so" "$work/app/"
# The test server trickles over plain HTTP: the operator's setting for it.
printf '[update]\r\nplain_http=1\r\n' >"$work/app/cdset.ini"
"$VLAN_TOOL" server env QT_QPA_PLATFORM=offscreen "$work/app/Pellix" 2>"$work/pellix.log" &
pellix_pid=$!
for _ in $(seq 100); do grep -q pellix_ver "$work/requests.log" 2>/dev/null && break; sleep 0.1; done
grep -q pellix_ver "$work/requests.log" || { echo "FAIL: Pellix did not ask for the version page"; cat "$work/pellix.log"; exit 1; }

"$VLAN_TOOL" client python3 "$here/lan_client.py" --ip 10.231.0.2 --count 4 --gap-ms 1200 --timeout-ms 1000 \
  | tee "$work/client.log"
status=${PIPESTATUS[0]}

# The page was still coming in while every query was answered.
if grep -q "Check_ServerAlive\|GameList :" "$work/pellix.log"; then
  echo "FAIL: the version page ended before the queries did"; cat "$work/pellix.log"; exit 1
fi
[ "$status" = 0 ] || { echo "FAIL: a query went unanswered while the version page hung"; cat "$work/pellix.log"; exit 1; }
echo "PASS: every query answered while the version page hung"
