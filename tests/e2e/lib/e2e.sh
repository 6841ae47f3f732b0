# The start that every end-to-end test script shares. Source it first thing:
#
#   source "$(dirname "$0")/lib/e2e.sh"
#
# It turns on strict mode; when the script set needs_machine_lock=yes before
# (it works on loop devices, udev or the real-sudo test user, or installs
# packages machine-wide), runs it again under the machine lock (see
# tests/support/machine_lock.sh) unless a process above holds it, and
# tests/CMakeLists.txt gives it the lock too; loads the
# shell helpers; takes the program's binary from $1; makes the work directory
# $work; starts an X server of the script's own; and wires the clean-up at
# exit: it ends the program in $pid, runs the steps given to at_exit (last
# first), ends the client that keeps the display up and the X server, and
# removes $work.

set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/../support/machine_lock.sh"
if [ "${needs_machine_lock:-}" = yes ]; then
  machine_lock_held_above || exec_holding_machine_lock bash "$0" "$@"
fi
source "$here/lib/x11.sh"
source "$here/lib/quorvane.sh"

binary=${1:-}
work=$(mktemp -d)
pid=
display_holder_pid=
exit_steps=()

# Adds function $1 to the clean-up at exit. The steps run last first, after
# the program has been ended, each whether or not the others failed.
at_exit() {
  exit_steps+=("$1")
}

# The script's exit status, for clean-up steps that say more when it failed.
test_status=0
clean_up_test() {
  test_status=$?
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  local step
  for ((step = ${#exit_steps[@]} - 1; step >= 0; step--)); do
    "${exit_steps[step]}" || true
  done
  if [ -n "$display_holder_pid" ]; then kill "$display_holder_pid" 2>/dev/null || true; fi
  stop_xvfb
  rm -rf "$work"
}
trap clean_up_test EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# A display of the script's own: the toolkit tests run in parallel beside the
# scripts, and their windows must not turn up in a script's window searches
# and screenshots. Without Xvfb the script uses the display it was given.
xvfb_pid=
if command -v Xvfb >/dev/null; then
  start_xvfb || fail "could not start Xvfb"
  unset XAUTHORITY
fi

# Exits with 77 (CTest's "skipped") unless run by root; $1 says what for.
require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root, $1"
    exit 77
  fi
}

# Exits with 77 unless every program named is on PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
  done
}

# Sets shots to the folder for the images of test $1: beside the binary, for
# a look after a failure, or with the rest of the work when that folder
# cannot be written.
keep_images_in_folder_of() {
  shots=$(dirname "$binary")/e2e-images/$1
  if ! mkdir -p "$shots" 2>/dev/null || [ ! -w "$shots" ]; then
    shots=$work/images
    mkdir -p "$shots"
  fi
}

# X finds its access cookie under HOME unless told where it is: for a test
# that gives the program a HOME of its own.
name_x_cookie() {
  if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then export XAUTHORITY=$HOME/.Xauthority; fi
}

# For a program run as another user: a sanitizer that cannot read its
# suppressions file ends the program with status 1, and that user cannot
# read the checkout's copy when the checkout lies in a folder closed to it (a
# clone in a 0700 folder, a 0750 home). Copies every suppressions file that
# the sanitizers' options name into folder $1, readable by everybody, and
# names the copy there instead.
share_sanitizer_suppressions() {
  local folder=$1 variable option options kept
  for variable in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
    [ -n "${!variable:-}" ] || continue
    IFS=: read -ra options <<<"${!variable}"
    kept=()
    for option in "${options[@]}"; do
      if [[ $option == suppressions=* ]]; then
        mkdir -p "$folder" && chmod 755 "$folder" || return 1
        install -m 0644 "${option#suppressions=}" "$folder/$variable.supp" || return 1
        option=suppressions=$folder/$variable.supp
      fi
      kept+=("$option")
    done
    export "$variable=$(IFS=:; echo "${kept[*]}")"
  done
}
