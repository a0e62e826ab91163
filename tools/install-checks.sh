# Checks shared by tools/install and tools/uninstall (sourced, not run).
# Each prints one line on stderr, prefixed with the calling tool's name, and
# returns non-zero when the path is not one the operator alone controls.

# A folder the operator owns and only the operator may write to.
check_own_folder() {
  local tool=$1 folder=$2
  if [ "$(stat -c %u "$folder")" != "$(id -u)" ]; then
    echo "$tool: $folder belongs to $(stat -c %U "$folder"), not to $(id -un); refused" >&2
    return 1
  fi
  if [ -n "$(find "$folder" -maxdepth 0 -perm /022)" ]; then
    echo "$tool: $folder may be written by group or others (mode $(stat -c %a "$folder")); refused (chmod go-w it first)" >&2
    return 1
  fi
}

# The install marker: absent, or a regular file (not a symlink) the operator
# owns. $3 = required makes a missing marker an error too.
check_marker() {
  local tool=$1 marker=$2 need=${3:-}
  if [ ! -e "$marker" ] && [ ! -L "$marker" ]; then
    [ "$need" != required ] && return 0
    echo "$tool: $(dirname "$marker") is not a folder tools/install made (no .pellix-install)" >&2
    return 1
  fi
  if [ -L "$marker" ] || [ ! -f "$marker" ] || [ "$(stat -c %u "$marker")" != "$(id -u)" ]; then
    echo "$tool: $marker is not a regular file of $(id -un) (a symlink, a folder or another user's); refused" >&2
    return 1
  fi
}
