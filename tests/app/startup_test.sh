#!/bin/bash
# Starts Pellix in the server namespace of a private virtual LAN (no traffic
# can leave, and the machine-wide lock folder is private), then checks:
# a second copy ends at once with 0, a left-over installer is removed, other
# files stay, SIGTERM ends the program like "Exit", and no error was logged.
# Then a copy whose stderr is the stream JOURNAL_STREAM names (as systemd
# starts it) writes its lines to pellix.log only. Last, the server without a
# window (--headless, no display, no Qt platform): the same lock and the same
# SIGTERM, and neither a platform plugin nor Qt Gui loaded. Last, without the
# window module beside it --headless still serves, and a windowed start ends
# with one line that names the module, before it looks at the lock.
set -euo pipefail
pellix=$1
if [ "$(id -u)" != 0 ]; then echo "SKIP: needs root for namespaces"; exit 77; fi

if [ "${PELLIX_STARTUP_INNER:-}" != 1 ]; then
  lan="$(cd "$(dirname "$0")/../.." && pwd)/tools/virtual-lan"
  exec "$lan" run -- "$lan" server env PELLIX_STARTUP_INNER=1 "$0" "$@"
fi

dir=$(mktemp -d)
trap 'kill -9 "${pid:-0}" 2>/dev/null || true; rm -rf "$dir"' EXIT
cp "$pellix" "$dir/Pellix"
cp "$(dirname "$pellix")/libpellix-window.so" "$dir/"
touch "$dir/cdup" "$dir/cdup.exe" "$dir/keep.txt"
export QT_QPA_PLATFORM=offscreen

"$dir/Pellix" 2>"$dir/first.log" &
pid=$!
lock="/run/lock/Varnok Cdkey Server.lock"
for _ in $(seq 100); do
  [ -s "$lock" ] && break
  sleep 0.1
done
[ "$(cat "$lock")" = "$pid" ] || { echo "FAIL: lock file does not name the first copy"; exit 1; }
for _ in $(seq 50); do [ -e "$dir/cdup" ] || break; sleep 0.1; done
[ ! -e "$dir/cdup" ] && [ ! -e "$dir/cdup.exe" ] || { echo "FAIL: left-over installer not removed"; exit 1; }
[ -e "$dir/keep.txt" ] || { echo "FAIL: another file was removed"; exit 1; }

start=$(date +%s%N)
set +e
timeout 10 "$dir/Pellix" 2>"$dir/second.log"
rc=$?
set -e
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$rc" = 0 ] || { echo "FAIL: second copy exit code $rc"; exit 1; }
[ ! -s "$dir/second.log" ] || { echo "FAIL: second copy wrote:"; cat "$dir/second.log"; exit 1; }
[ "$elapsed_ms" -lt 3000 ] || { echo "FAIL: second copy took ${elapsed_ms} ms"; exit 1; }
kill -0 "$pid" || { echo "FAIL: first copy died"; exit 1; }

kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
[ "$rc" = 0 ] || { echo "FAIL: SIGTERM exit code $rc"; cat "$dir/first.log"; exit 1; }
if grep -E "ProcessExcept|GetAppVersionStr" "$dir/first.log"; then echo "FAIL: errors logged"; exit 1; fi

# The same lines a terminal gets must not reach a journal stream.
grep -q "Process_GameType" "$dir/first.log" || { echo "FAIL: the first copy wrote no start-up line"; cat "$dir/first.log"; exit 1; }
before=$(grep -c "Process_GameType" "$dir/pellix.log" || true)
: >"$dir/journal.log"
JOURNAL_STREAM=$(stat -c '%d:%i' "$dir/journal.log") "$dir/Pellix" 2>>"$dir/journal.log" &
pid=$!
for _ in $(seq 100); do
  [ "$(grep -c "Process_GameType" "$dir/pellix.log" || true)" -gt "$before" ] && break
  sleep 0.1
done
[ "$(grep -c "Process_GameType" "$dir/pellix.log" || true)" -gt "$before" ] || { echo "FAIL: the journal copy logged nothing"; exit 1; }
kill -TERM "$pid"
wait "$pid" || true
[ ! -s "$dir/journal.log" ] || { echo "FAIL: lines reached the journal stream:"; cat "$dir/journal.log"; exit 1; }

env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$dir/Pellix" --headless 2>"$dir/headless.log" &
pid=$!
for _ in $(seq 100); do
  [ "$(cat "$lock" 2>/dev/null)" = "$pid" ] && break
  sleep 0.1
done
[ "$(cat "$lock")" = "$pid" ] || { echo "FAIL: lock file does not name the headless copy"; cat "$dir/headless.log"; exit 1; }
set +e
timeout 10 env -u QT_QPA_PLATFORM -u DISPLAY "$dir/Pellix" --headless 2>"$dir/second.log"
rc=$?
set -e
[ "$rc" = 0 ] && [ ! -s "$dir/second.log" ] || { echo "FAIL: a second headless copy ended with $rc"; exit 1; }
kill -0 "$pid" || { echo "FAIL: the headless copy died"; cat "$dir/headless.log"; exit 1; }
if grep -q "/platforms/" "/proc/$pid/maps"; then echo "FAIL: the headless copy loaded a Qt platform plugin"; exit 1; fi
if grep -qE "libQt6(Gui|Widgets)|libpellix-window" "/proc/$pid/maps"; then
  echo "FAIL: the headless copy mapped Qt Gui, Widgets or the window module"; exit 1
fi
kill -TERM "$pid"
set +e
wait "$pid"
rc=$?
set -e
[ "$rc" = 0 ] || { echo "FAIL: SIGTERM exit code $rc (headless)"; cat "$dir/headless.log"; exit 1; }
if grep -E "ProcessExcept|GetAppVersionStr" "$dir/headless.log"; then echo "FAIL: errors logged (headless)"; exit 1; fi
# Without the window module, or with another release's: --headless still
# serves, and a windowed start ends with one line naming the module, before
# it looks at the lock (so the update installer never takes a start without
# its window for a server).
printf '9.9.9.9\0' >"$dir/other-version.bin"
objcopy --update-section ".pellix_version=$dir/other-version.bin" "$dir/libpellix-window.so" "$dir/other.so"
rm "$dir/libpellix-window.so"
env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$dir/Pellix" --headless 2>"$dir/headless2.log" &
pid=$!
for _ in $(seq 100); do
  [ "$(cat "$lock" 2>/dev/null)" = "$pid" ] && break
  sleep 0.1
done
[ "$(cat "$lock")" = "$pid" ] || { echo "FAIL: without the window module, --headless did not start"; cat "$dir/headless2.log"; exit 1; }
set +e
timeout 10 "$dir/Pellix" 2>"$dir/nomodule.log"
rc=$?
set -e
[ "$rc" = 1 ] || { echo "FAIL: without the window module the start ended with $rc"; cat "$dir/nomodule.log"; exit 1; }
[ "$(wc -l <"$dir/nomodule.log")" = 1 ] && grep -q "$dir/libpellix-window.so: .*--headless" "$dir/nomodule.log" \
  || { echo "FAIL: without the window module, not one line naming it:"; cat "$dir/nomodule.log"; exit 1; }
[ "$(cat "$lock")" = "$pid" ] || { echo "FAIL: the failed start disturbed the running copy's lock"; exit 1; }
mv "$dir/other.so" "$dir/libpellix-window.so"
set +e
timeout 10 "$dir/Pellix" 2>"$dir/othermodule.log"
rc=$?
set -e
[ "$rc" = 1 ] && [ "$(wc -l <"$dir/othermodule.log")" = 1 ] \
  && grep -q "$dir/libpellix-window.so is version 9.9.9.9, the server " "$dir/othermodule.log" \
  || { echo "FAIL: another release's window module was not refused with one line ($rc):"; cat "$dir/othermodule.log"; exit 1; }
kill -TERM "$pid"
wait "$pid" || { echo "FAIL: SIGTERM exit code (headless without the module)"; exit 1; }
echo "startup checks passed (second copy ended in ${elapsed_ms} ms; nothing on a journal stream; headless alike)"
