#!/usr/bin/env bash
# Makes the README's picture of a run in progress: the real program on an Xvfb
# of its own installs an archive, chosen through Browse, on a 4 GiB loop-device
# card; once the line under the bar shows the time left, the window is saved
# as a PNG, and the run is stopped (SIGTERM) and the card removed.
#
#   sudo bash bench/screenshot.sh BUILD/quorvane ARCHIVE OUT.png
#
# The archive must keep tar busy for half a minute or more, so that the rate
# holds steady: the bench's .tar.gz (/var/tmp/quorvane-bench/archives-full-*)
# does. The card's work holds /tmp/quorvane-machine.lock, as the loop-device
# tests do.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
source "$repo/tests/e2e/lib/x11.sh"
source "$repo/tests/e2e/lib/quorvane.sh"

usage="usage: sudo bash bench/screenshot.sh BUILD/quorvane ARCHIVE OUT.png"
binary=$(realpath "${1:?$usage}")
archive=$(realpath "${2:?$usage}")
out=$(realpath "${3:?$usage}")
[ "$(id -u)" -eq 0 ] || { echo "bench/screenshot.sh needs root" >&2; exit 1; }

# Window-relative place of the line under the bar.
detail_area=800x25+70+440

work=$(mktemp -d /var/tmp/quorvane-shot.XXXXXX)
pid= xvfb_pid= display_holder_pid= made_card= device=
fail() { echo "screenshot: FAILED: $*" >&2; exit 1; }
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  local uuid=
  if [ -n "$device" ]; then uuid=$(blkid -s UUID -o value "${device}p2" 2>/dev/null || true); fi
  if [ -n "$made_card" ]; then bash "$repo/tests/loop/card.sh" teardown "$work/card" >/dev/null || true; fi
  if [[ $uuid =~ ^[0-9A-Fa-f-]+$ ]]; then
    rm -f "/tmp/$uuid-log.txt"
    if [ -d "/tmp/$uuid" ] && ! findmnt -rn -o TARGET | grep -F "/tmp/$uuid" >/dev/null; then rm -rf "/tmp/$uuid"; fi
  fi
  if [ -n "$display_holder_pid" ]; then kill "$display_holder_pid" 2>/dev/null || true; fi
  stop_xvfb
  rm -rf "$work"
}
trap cleanup EXIT

unset XAUTHORITY
start_xvfb || fail "could not start Xvfb"
require_display
require_ocr

# The path the window shows under "Selected File:".
mkdir -p "$work/images"
ln "$archive" "$work/images/rootfs.tar.gz" 2>/dev/null || cp "$archive" "$work/images/rootfs.tar.gz"

exec {lock_fd}>/tmp/quorvane-machine.lock
echo "screenshot: waiting for /tmp/quorvane-machine.lock" >&2
flock "$lock_fd"
made_card=1
device=$(bash "$repo/tests/loop/card.sh" setup "$work/card" 4G) || fail "could not set up a loop device"
[[ $device =~ ^/dev/loop[0-9]+$ ]] || fail "card.sh gave '$device', not a loop device"

export HOME=$work/home
use_fltk_file_dialog "$HOME"
"$binary" &
pid=$!
open_card_and_archive "$pid" "$device" "$work/images/rootfs.tar.gz" < <(printf '%s' 'any password') ||
  fail "could not pick $device and the archive"
start_and_erase "$window" "$pid" "$device" || fail "could not start the run"

# Once the line names the time left, the rate has held steady for a while.
# Until then the latest picture with figures is kept, so a run too short for
# the time left still gives one; each reading goes to standard error.
read_detail_line() {
  local x y
  read -r x y _ < <(window_geometry "$window")
  read_screen_text "${detail_area%%+*}+$((x + 70))+$((y + 440))" 7
}
deadline=$((SECONDS + 600)) kept=
while :; do
  [ "$SECONDS" -lt "$deadline" ] || break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before the picture"
  save_window_image "$window" "$work/shot.png"
  line=$(read_detail_line || true)
  echo "screenshot: the line reads: $line" >&2
  if printf '%s' "$line" | grep -q 'unpacked.*MB/s'; then
    cp "$work/shot.png" "$out"
    kept=$line
    if printf '%s' "$line" | grep -q 'left'; then break; fi
  elif [ -n "$kept" ]; then
    break   # the unpacking has ended
  fi
  sleep 1
done
[ -n "$kept" ] || fail "the line never showed what is unpacked"
echo "screenshot: saved $out; the line read: $kept" >&2
