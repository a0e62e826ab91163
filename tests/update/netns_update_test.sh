#!/bin/bash
# The update code against the scripted test server across a private
# two-namespace LAN, reached by the build-time distribution host names:
# the secondary name maps to the test server, the primary to an address
# that never answers (connect time-out).
#   netns_update_test.sh <test_update_netns> <primary host> <secondary host>
set -euo pipefail
if [ "$(id -u)" != 0 ]; then echo "SKIP: network namespaces need root"; exit 77; fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$1 primary=$2 secondary=$3
exec "$root/tools/virtual-lan" run --host "10.231.0.2 $secondary" --host "10.231.0.77 $primary" -- \
  bash "$here/netns_update_inner.sh" "$bin" "$secondary"
