# The set-up both update end-to-end scripts share, sourced with the
# script's own arguments (<Pellix> <site code> <primary host> <secondary
# host>): root and the development key or skip, the private LAN with the
# distribution host names mapped to the client side, the work folder, the
# lock holder and the clean-up.
if [ "$(id -u)" != 0 ]; then echo "SKIP: network namespaces need root"; exit 77; fi
if [ "${PELLIX_E2E_DEV_KEY_TRUSTED:-true}" != true ]; then
  echo "SKIP: this build trusts another update key (PELLIX_UPDATE_PUBLIC_KEY)"; exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${PELLIX_E2E_INNER:-}" != 1 ]; then
  exec env PELLIX_E2E_INNER=1 "$root/tools/virtual-lan" run \
    --host "10.231.0.2 $3" --host "10.231.0.2 $4" -- "$0" "$@"
fi

pellix=$1 site=$2
module=$(dirname "$pellix")/libpellix-window.so
host=$4
[ "$site" = lumaro_gm ] && host=$3
work=$(mktemp -d)
app=$work/app
lock="$VLAN_LOCK_DIR/Varnok Cdkey Server.lock"
server_pid="" launcher_pid=""

# PID of the process holding the single-instance lock, empty when none does
# (a server that died without cleaning up leaves its PID in the file).
holder() {
  [ -e "$lock" ] || return 0
  flock -n -s "$lock" true 2>/dev/null && return 0
  tr -dc 0-9 <"$lock" 2>/dev/null || true
}
cleanup() {
  local h
  h=$(holder)
  [ -n "$h" ] && kill "$h" 2>/dev/null || true
  for p in $launcher_pid $server_pid; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- server log"; cat "$work/pellix.log" 2>/dev/null || true; exit 1; }
