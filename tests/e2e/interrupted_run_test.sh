#!/usr/bin/env bash
# A run cut short while tar unpacks the archive onto a loop device: first by
# SIGTERM (what a logout sends), then by the X server going away under the
# program (a private Xvfb, killed). Each time, within 30 s: the program has
# ended with status 1, no command of its own still runs (no sudo, no tar on
# the card), nothing of the card is mounted and /tmp/<uuid> is gone.
# Usage: interrupted_run_test.sh <path of the quorvane binary>
# A loop-device card and udev: the machine lock, taken in lib/e2e.sh.
needs_machine_lock=yes
source "$(dirname "$0")/lib/e2e.sh"

source "$here/lib/card_runs.sh"
private_x_pid=

# Ends the private X server, then detaches the card and removes what the
# runs left in /tmp.
clean_up_card() {
  if [ -n "$private_x_pid" ]; then kill "$private_x_pid" 2>/dev/null || true; fi
  tear_down_card_and_runs
}
at_exit clean_up_card

require_root "for the loop device and for mounting the card"
require_display
require_tools parted mkfs.ext4 mkfs.vfat mkswap fusefat blkid findmnt Xvfb

made_card=1
device=$(bash "$card_sh" setup "$work/card") || fail "could not set up a loop device"
[[ $device =~ ^/dev/loop[0-9]+$ ]] || fail "card.sh gave '$device', not a loop device"

# Enough to keep tar busy for several seconds: many small files and some
# large ones of random bytes, which gzip cannot shrink.
tree=$work/tree
mkdir -p "$tree/boot"
echo "arm_64bit=1" >"$tree/boot/config.txt"
for d in $(seq 40); do
  mkdir -p "$tree/usr/share/d$d"
  for f in $(seq 300); do echo "file $d/$f" >"$tree/usr/share/d$d/f$f"; done
done
for f in $(seq 8); do head -c 40M /dev/urandom >"$tree/usr/big$f"; done
tar -C "$tree" -cf - . | gzip -1 >"$work/rootfs.tar.gz"

name_x_cookie
export HOME=$work/home
use_fltk_file_dialog "$HOME"

# Prints the pid of the tar that unpacks onto the card, once there is one.
unpacking_tar() {
  pgrep -f -- "^tar -C /tmp/[0-9A-Fa-f-]+ .*$work/rootfs.tar.gz" | head -n 1
}

# Starts the program on the current display, picks our card and the archive,
# answers the question and waits until tar unpacks. $1 names the case.
start_run_until_unpacking() {
  local what=$1 window
  "$binary" &
  pid=$!
  open_card_and_archive "$pid" "$device" "$work/rootfs.tar.gz" < <(printf '%s' 'any password') ||
    fail "$what: could not pick the card and the archive"
  start_and_erase "$window" "$pid" "$device" || fail "$what: could not start the run"
  for _ in $(seq 1200); do
    [ -n "$(unpacking_tar)" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "$what: the program ended before the unpacking"
    sleep 0.1
  done
  fail "$what: tar never started"
}

# After the stop: status 1 within 30 s, no sudo or tar of the run left,
# nothing of the card mounted, no mount directory.
check_stopped() {
  local what=$1 uuid left
  wait_for_exit "$pid" 30 || fail "$what: the program still runs 30 s after the stop"
  pid=
  [ "$exit_status" -eq 1 ] || fail "$what: exit status $exit_status, want 1"
  left=$(pgrep -a -f -- "$work/rootfs.tar.gz" || true)
  [ -z "$left" ] || fail "$what: still running: $left"
  udevadm settle --timeout=30 2>/dev/null || true
  uuid=$(blkid -s UUID -o value "${device}p2") || fail "$what: no filesystem on ${device}p2"
  is_plain_uuid "$uuid" || fail "$what: odd UUID '$uuid'"
  uuids+=("$uuid")
  left=$(findmnt -rn -o SOURCE,TARGET | grep -e "^${device}p" -e "/tmp/$uuid" || true)
  [ -z "$left" ] || fail "$what: still mounted: $left"
  [ ! -e "/tmp/$uuid" ] || fail "$what: the mount directory /tmp/$uuid is still there"
}

# 1. SIGTERM, as a logout sends it, while tar runs.
start_run_until_unpacking sigterm
kill -TERM "$pid"
check_stopped sigterm

# 2. The display goes away while tar runs: a private X server, killed.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/x-display" 2>/dev/null &
private_x_pid=$!
for _ in $(seq 100); do
  [ -s "$work/x-display" ] && break
  sleep 0.1
done
x_number=$(cat "$work/x-display")
[[ $x_number =~ ^[0-9]+$ ]] || fail "the private Xvfb gave no display number"
shared_display=$DISPLAY
shared_holder=$display_holder_pid
export DISPLAY=:$x_number
hold_display || fail "cannot hold the private display"
private_holder=$display_holder_pid
display_holder_pid=$shared_holder
start_run_until_unpacking lost-display
kill -KILL "$private_x_pid"
kill "$private_holder" 2>/dev/null || true
private_x_pid=
check_stopped lost-display
export DISPLAY=$shared_display

echo "ok: a SIGTERM and a lost display during the unpacking each ended the program with status 1, with no command left, nothing mounted and no mount directory"
