#!/bin/bash
# Inside "virtual-lan run": test server in the client namespace (ports 80 and
# 443 of 10.231.0.2), the tests in the server namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 secondary=$2
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$here/make-test-ca.sh" "$work/ca" "$secondary" 10.231.0.2
echo '{"routes": []}' >"$work/script.json"
"$VLAN_TOOL" client python3 "$here/testserver.py" --bind 10.231.0.2 --http-port 80 --https-port 443 \
  --cert "$work/ca/server.pem" --key "$work/ca/server.key" \
  --script "$work/script.json" --log "$work/requests.log" >"$work/ready" </dev/null &
server_pid=$!
for _ in $(seq 100); do grep -q READY "$work/ready" 2>/dev/null && break; sleep 0.1; done
grep -q READY "$work/ready" || { echo "test server did not start"; cat "$work/ready"; exit 1; }

# Frames to 10.231.0.77 leave on the veth and are dropped on the other side
# (no such address, no ARP answer needed): a connect that never completes.
veth=$(ip -n "$VLAN_SERVER_NS" -o link show type veth | awk -F': ' '{print $2}' | cut -d@ -f1 | head -1)
ip -n "$VLAN_SERVER_NS" neigh replace 10.231.0.77 lladdr 02:00:00:00:00:77 dev "$veth" nud permanent

"$VLAN_TOOL" server env PELLIX_NETNS_WORK="$work" QT_QPA_PLATFORM=offscreen "$bin"
