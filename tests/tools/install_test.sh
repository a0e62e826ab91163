#!/bin/bash
# tools/install and tools/uninstall in a temporary HOME: the files and their
# modes, the menu and autostart entries valid per desktop-file-validate, the
# user unit valid per systemd-analyze (where it is there), a second install
# that keeps the room's files, and an uninstall that stops the folder's
# server and leaves List.ini, cdset.ini, the history and the logs; a server
# started through a symlinked folder is found and stopped; folders and
# markers another user could have planted are refused with nothing written.
#   install_test.sh <source folder> <build folder>
set -euo pipefail
src=$1 build=$2
work=$(mktemp -d)
fake_pid=""
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
mode() { stat -c %a "$1"; }
expect_mode() { [ "$(mode "$1")" = "$2" ] || fail "$1 has mode $(mode "$1"), not $2"; }

export HOME=$work/home
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME"
export PELLIX_BUILD_DIR=$build
folder=$HOME/.local/share/pellix
apps=$HOME/.local/share/applications/pellix.desktop
autostart=$HOME/.config/autostart/pellix.desktop
unit=$HOME/.config/systemd/user/pellix.service
icon=$HOME/.local/share/icons/hicolor/scalable/apps/pellix.svg

check_entries() {   # <folder>
  local f
  for f in "$apps" "$autostart"; do
    [ -f "$f" ] || fail "no $f"
    expect_mode "$f" 644
    desktop-file-validate "$f" || fail "$f is not a valid desktop entry"
    grep -qx "Exec=\"$1/Pellix\"" "$f" || fail "$f does not start $1/Pellix"
    grep -qx "Icon=pellix" "$f" || fail "$f names no icon"
  done
  [ -f "$icon" ] || fail "no icon at $icon"
  grep -qx "ExecStart=\"$1/Pellix\" --headless" "$unit" || fail "the unit does not start $1/Pellix --headless"
  ! grep -q "QT_QPA_PLATFORM" "$unit" || fail "the headless unit still sets a Qt platform"
  grep -qx "StandardError=null" "$unit" || fail "the unit sends stderr to the journal"
  grep -qx "LimitNOFILE=65536" "$unit" || fail "the unit sets no open-files limit"
  if command -v systemd-analyze >/dev/null; then
    mkdir -p -m 0700 "$work/run"
    local out
    out=$(XDG_RUNTIME_DIR=$work/run systemd-analyze --user verify "$unit" 2>&1) || fail "systemd-analyze: $out"
    # Unknown or misspelt keys are only warnings: none may appear.
    if grep -F "$unit" <<<"$out"; then fail "systemd-analyze warns about the unit"; fi
  else
    echo "NOTE: systemd-analyze is not installed here; the unit file was not verified"
  fi
}

# 1. A fresh install in the default folder.
"$src/tools/install" >"$work/install.out"
[ -x "$folder/Pellix" ] || fail "no executable in $folder"
version_of() { readelf -p .pellix_version "$1" | sed -n 's/^ *\[ *0\] *//p'; }
[ "$(version_of "$folder/Pellix")" = "$(version_of "$build/app/Pellix")" ] || fail "the installed executable is not the build's"
if readelf -S "$folder/Pellix" | grep -q '\.debug_'; then fail "the installed executable carries debug information"; fi
expect_mode "$folder" 700
expect_mode "$folder/Pellix" 755
[ -f "$folder/libpellix-window.so" ] || fail "no window module in $folder"
if readelf -S "$folder/libpellix-window.so" | grep -q '\.debug_'; then fail "the installed window module carries debug information"; fi
expect_mode "$folder/libpellix-window.so" 644
check_entries "$folder"
echo "ok: fresh install"

# 2. Installing again keeps the room's files.
printf '[Steam]\r\n0A1B_1=0C0D\r\n' >"$folder/List.ini"
printf '[setup]\r\nrandom_key=0\r\n' >"$folder/cdset.ini"
mkdir -p "$folder/history" && printf '{"x":1}\n' >"$folder/history/2026-12-12.jsonl"
(cd "$folder" && sha256sum List.ini cdset.ini history/2026-12-12.jsonl) >"$work/room.sha"
"$src/tools/install" >/dev/null
(cd "$folder" && sha256sum -c --quiet "$work/room.sha") || fail "a second install changed the room's files"
echo "ok: second install keeps the room's files"

# 3. Uninstall: stops the folder's server, keeps the room's files.
cp /bin/sleep "$folder/Pellix"   # stands for a server started from the menu
"$folder/Pellix" 300 &
fake_pid=$!
mkdir -p "$folder/.cdup-backup" "$folder/.cdup-staging-x1" "$folder/ssl32"
touch "$folder/cdup" "$folder/Pellix.1.0.0.2.zip" "$folder/game.json" "$folder/ssl32/distribution-ca.pem" \
  "$folder/pellix.log" "$folder/pellix.log.1"
"$src/tools/uninstall" >"$work/uninstall.out" || fail "uninstall failed: $(cat "$work/uninstall.out")"
for _ in $(seq 50); do kill -0 "$fake_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$fake_pid" 2>/dev/null && fail "the folder's server still runs"
wait "$fake_pid" 2>/dev/null || true
fake_pid=""
for f in "$apps" "$autostart" "$unit" "$icon" "$folder/Pellix" "$folder/libpellix-window.so" "$folder/cdup" "$folder/.cdup-backup" \
  "$folder/.cdup-staging-x1" "$folder/ssl32" "$folder/game.json" "$folder/Pellix.1.0.0.2.zip" "$folder/.pellix-install"; do
  [ ! -e "$f" ] || fail "uninstall left $f"
done
(cd "$folder" && sha256sum -c --quiet "$work/room.sha") || fail "uninstall changed the room's files"
[ -f "$folder/pellix.log" ] && [ -f "$folder/pellix.log.1" ] || fail "uninstall removed the log files"
echo "ok: uninstall"

# 4. A folder tools/install did not make is refused, and nothing is touched.
mkdir -p "$work/other" && touch "$work/other/Pellix"
if "$src/tools/uninstall" "$work/other" 2>/dev/null; then fail "uninstall accepted a foreign folder"; fi
[ -f "$work/other/Pellix" ] || fail "uninstall touched a foreign folder"
echo "ok: foreign folder refused"

# 5. XDG folders and a chosen folder with a blank in its name; an entry of
# another install is left alone.
export XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
apps=$XDG_DATA_HOME/applications/pellix.desktop
autostart=$XDG_CONFIG_HOME/autostart/pellix.desktop
unit=$XDG_CONFIG_HOME/systemd/user/pellix.service
icon=$XDG_DATA_HOME/icons/hicolor/scalable/apps/pellix.svg
room="$work/PC Room"
"$src/tools/install" "$room" >/dev/null
check_entries "$room"
[ ! -e "$HOME/.local/share/applications/pellix.desktop" ] || fail "XDG_DATA_HOME was not used"
"$src/tools/uninstall" "$room" >/dev/null
[ ! -e "$apps" ] && [ ! -e "$unit" ] || fail "entries of the chosen folder left behind"
[ ! -e "$room" ] || fail "the empty folder was left"
"$src/tools/install" "$room" >/dev/null
"$src/tools/install" "$work/second" >/dev/null   # the entries now start the second folder
"$src/tools/uninstall" "$room" >/dev/null
[ -f "$apps" ] && [ -f "$autostart" ] && [ -f "$unit" ] || fail "uninstalling one folder removed another install's entries"
check_entries "$work/second"
echo "ok: XDG folders, a folder with a blank, two installs"

# 6. A folder reached through a symlink: the entries name the physical
# folder, and uninstall through the link stops the server started through it.
rm -rf "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -p -m 0700 "$work/real"
ln -s "$work/real" "$work/link"
"$src/tools/install" "$work/link" >/dev/null
check_entries "$work/real"
cp /bin/sleep "$work/real/Pellix"
"$work/link/Pellix" 300 &
fake_pid=$!
"$src/tools/uninstall" "$work/link" >"$work/uninstall.out" || fail "uninstall through the link failed"
grep -q "Stopping the server running from $work/real" "$work/uninstall.out" || fail "uninstall did not find the server: $(cat "$work/uninstall.out")"
for _ in $(seq 50); do kill -0 "$fake_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$fake_pid" 2>/dev/null && fail "the server started through the link still runs"
wait "$fake_pid" 2>/dev/null || true
fake_pid=""
[ ! -e "$apps" ] && [ ! -e "$unit" ] && [ ! -e "$work/real" ] || fail "uninstall through the link left files"
echo "ok: a folder reached through a symlink"

# 7. What another user could have planted: each case is refused by install
# (and by uninstall, where a marker is there) with one line naming the
# reason; nothing outside the folder is written, a marker link's target
# stays as it was.
#   name | setup of $t (the folder) | words of the refusal
other=nobody
cases=(
  "group-writable folder|mkdir -m 0770 \$t|may be written by group or others"
  "others-writable folder|mkdir -m 0702 \$t|may be written by group or others"
  "marker a symlink|mkdir -m 0700 \$t; ln -s $work/victim \$t/.pellix-install|is not a regular file"
  "marker a folder|mkdir -m 0700 \$t \$t/.pellix-install|is not a regular file"
)
if [ "$(id -u)" = 0 ]; then
  cases+=("folder of another user|mkdir -m 0700 \$t; chown $other \$t; touch \$t/.pellix-install|belongs to $other"
          "marker of another user|mkdir -m 0700 \$t; touch \$t/.pellix-install; chown $other \$t/.pellix-install|is not a regular file")
else
  echo "NOTE: not root; the cases of another user's folder and marker were not run"
fi
printf 'a file of someone else\n' >"$work/victim"
for c in "${cases[@]}"; do
  IFS='|' read -r name setup words <<<"$c"
  t=$work/planted
  rm -rf "$t" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
  eval "$setup"
  find "$t" -printf '%p %m %u %y %l\n' | sort >"$work/before"
  for tool in install uninstall; do
    [ "$tool" = uninstall ] && [ ! -e "$t/.pellix-install" ] && [ ! -L "$t/.pellix-install" ] && continue
    if "$src/tools/$tool" "$t" >"$work/out" 2>"$work/err"; then fail "$tool accepted: $name"; fi
    grep -qF "$words" "$work/err" || fail "$tool on $name said: $(cat "$work/err")"
    [ "$(wc -l <"$work/err")" = 1 ] || fail "$tool on $name said more than one line: $(cat "$work/err")"
  done
  [ ! -e "$XDG_DATA_HOME" ] && [ ! -e "$XDG_CONFIG_HOME" ] || fail "install wrote entries for: $name"
  find "$t" -printf '%p %m %u %y %l\n' | sort | cmp -s - "$work/before" || fail "the folder changed for: $name"
  [ "$(cat "$work/victim")" = "a file of someone else" ] || fail "the marker's target was written: $name"
  echo "ok: refused $name"
  chmod -R u+w "$t" 2>/dev/null || true
done
echo "PASS"
