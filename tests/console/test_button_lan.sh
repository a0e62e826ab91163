#!/bin/bash
# The real window (it opens the service's ports) and the Test button's
# datagrams as a client PC hears them, on a private LAN in network
# namespaces: nothing leaves this machine. Needs root: skipped (77) otherwise.
set -euo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
  echo "network namespaces need root and iproute2: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export CONSOLE_LAN_WORK=$work CONSOLE_LAN_EXE=$exe
"$root/tools/virtual-lan" run -- bash -c '
  set -euo pipefail
  # A client PC: listens on UDP 1242 (broadcast) and the multicast group.
  "$VLAN_TOOL" client python3 -c "
import socket, struct, sys, time, pathlib
work = pathlib.Path(sys.argv[1])
b = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); b.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); b.bind((\"\", 1242))
m = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); m.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); m.bind((\"\", 1241))
m.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack(\"4s4s\", socket.inet_aton(\"239.0.6.107\"), socket.inet_aton(\"10.231.0.2\")))
b.settimeout(0.1); m.settimeout(0.1)
(work / \"ready\").touch()
heard = []
end = time.time() + 20
while time.time() < end and not (work / \"done\").exists():
    for s, name in ((b, \"broadcast\"), (m, \"multicast\")):
        try:
            data, peer = s.recvfrom(8192)
            heard.append(\"%s %s %s\" % (name, peer[0], data.hex()))
        except socket.timeout:
            pass
time.sleep(0.5)
for s, name in ((b, \"broadcast\"), (m, \"multicast\")):
    s.setblocking(False)
    try:
        while True:
            data, peer = s.recvfrom(8192)
            heard.append(\"%s %s %s\" % (name, peer[0], data.hex()))
    except BlockingIOError:
        pass
(work / \"heard\").write_text(\"\n\".join(heard) + \"\n\")
" "$CONSOLE_LAN_WORK" &
  listener=$!
  for i in $(seq 100); do [ -e "$CONSOLE_LAN_WORK/ready" ] && break; sleep 0.1; done
  status=0
  "$VLAN_TOOL" server env QT_QPA_PLATFORM=offscreen "$CONSOLE_LAN_EXE" || status=$?
  touch "$CONSOLE_LAN_WORK/done"
  wait $listener
  exit $status
'
expected=$(python3 -c 'print("{\"command\":\"test\",\"game\":\"테스트\",\"ip\":\"10.231.0.1\"}".encode("cp949").hex())')
echo "heard:"; cat "$work/heard"
want=$(printf 'broadcast 10.231.0.1 %s\nbroadcast 10.231.0.1 %s\nmulticast 10.231.0.1 %s\n' "$expected" "$expected" "$expected")
# Replies to the window tests' own requests are heard too; only the test
# message counts here.
got=$(awk -v m="$expected" '$3 == m' "$work/heard" | sort)
if [ "$got" != "$want" ]; then
  echo "expected the test message twice on 1242 and once on the multicast group:"
  echo "$want"
  exit 1
fi
