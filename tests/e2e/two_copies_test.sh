#!/usr/bin/env bash
# Two copies of the program on one loop-device card. While the first unpacks
# an archive onto it, the second picks the same card and presses Start: it is
# refused before the question, and nothing of the card changes (the first
# copy's mounts stay where they are). The first then ends "100% Finished!"
# with the card holding exactly the archive's tree. The lock lives in root's
# /run/quorvane/, made on first use; another user's file at the old name
# in /run/lock, or its folder at the old name /run/lock/quorvane, changes
# nothing.
# Usage: two_copies_test.sh <path of the quorvane binary>
# A loop-device card and udev: the machine lock, taken in lib/e2e.sh.
needs_machine_lock=yes
source "$(dirname "$0")/lib/e2e.sh"

source "$here/lib/card_runs.sh"
second_pid=
planted=
planted_folder=
clean_up_copies() {
  if [ -n "$second_pid" ]; then kill "$second_pid" 2>/dev/null || true; fi
  if [ -n "$planted" ]; then rm -f "$planted"; fi
  if [ -n "$planted_folder" ]; then rmdir "$planted_folder"; fi
  for point in "$work/check-boot" "$work/check-root"; do
    if mountpoint -q "$point" 2>/dev/null; then umount "$point" || umount -l "$point"; fi
  done
  tear_down_card_and_runs
}
at_exit clean_up_copies

require_root "for the loop device and for mounting the card"
require_display
require_tools parted mkfs.ext4 mkfs.vfat mkswap fusefat blkid findmnt

made_card=1
device=$(bash "$card_sh" setup "$work/card") || fail "could not set up a loop device"
[[ $device =~ ^/dev/loop[0-9]+$ ]] || fail "card.sh gave '$device', not a loop device"

# Where every window once locked this card, another user's unreadable file:
# only root's folder counts now.
if [ ! -e "/run/lock/quorvane-${device#/dev/}.lock" ]; then
  planted=/run/lock/quorvane-${device#/dev/}.lock
  install -m 0600 -o nobody -g nogroup /dev/null "$planted" || fail "could not plant $planted"
fi
# Any user can make the old folder in /run/lock before the first run.
if [ ! -e /run/lock/quorvane ]; then
  planted_folder=/run/lock/quorvane
  install -d -m 0700 -o nobody -g nogroup "$planted_folder" || fail "could not plant $planted_folder"
fi

# Large enough that tar is still busy while the second copy is tried.
tree=$work/tree
mkdir -p "$tree/boot" "$tree/etc"
echo "arm_64bit=1" >"$tree/boot/config.txt"
echo "two-copies" >"$tree/etc/hostname"
for f in $(seq 6); do head -c 30M /dev/urandom >"$tree/etc/big$f"; done
tar -C "$tree" -cf - . | gzip -1 >"$work/rootfs.tar.gz"

name_x_cookie
export HOME=$work/home
use_fltk_file_dialog "$HOME"

# Starts a copy, answers its password prompt, picks our card and the archive;
# sets window to the copy's main window.
start_copy() {
  local copy_pid=$1 what=$2
  open_card_and_archive "$copy_pid" "$device" "$work/rootfs.tar.gz" < <(printf '%s' 'any password') ||
    fail "$what: could not pick the card and the archive"
}

"$binary" &
pid=$!
start_copy "$pid" first
first_window=$window
start_and_erase "$window" "$pid" "$device" || fail "first: could not start the run"
for _ in $(seq 1200); do
  pgrep -f -- "^tar -C /tmp/[0-9A-Fa-f-]+ .*$work/rootfs.tar.gz" >/dev/null && break
  sleep 0.1
done
pgrep -f -- "^tar -C /tmp/[0-9A-Fa-f-]+ .*$work/rootfs.tar.gz" >/dev/null || fail "first: tar never started"
mounts_before=$(findmnt -rn -o SOURCE,TARGET | grep -e "^${device}p" | sort)
[ -n "$mounts_before" ] || fail "first: the card is not mounted during the unpacking"

"$binary" &
second_pid=$!
start_copy "$second_pid" second
second_window=$window
window=$first_window
press_start "$second_window"
refusal=$(wait_for_any_dialog "$second_pid") || fail "second: Start said nothing"
if command -v tesseract >/dev/null; then
  text=$(read_window_text "$refusal")
  ocr_has "$text" "Another Quorvane" || fail "second: the dialog is not the refusal: $text"
  ocr_has "$text" "process $pid of user" || fail "second: the refusal does not name the first copy: $text"
fi
lock_folder=/run/quorvane
[ "$(stat -c '%U %a %F' "$lock_folder")" = "root 755 directory" ] ||
  fail "the lock folder is not root's 0755 folder: $(stat -c '%U %a %F' "$lock_folder")"
[ "$(stat -c '%U %a %F' "$lock_folder/${device#/dev/}.lock")" = "root 644 regular empty file" ] ||
  fail "the lock file is not root's 0644 file: $(stat -c '%U %a %F' "$lock_folder/${device#/dev/}.lock")"
[ "$(findmnt -rn -o SOURCE,TARGET | grep -e "^${device}p" | sort)" = "$mounts_before" ] ||
  fail "second: the card's mounts changed: $(findmnt -rn -o SOURCE,TARGET | grep -e "^${device}p")"
press_keys_in_window "$refusal" Return
close_window "$second_window"
wait_for_exit "$second_pid" || fail "second: the program did not end after its window was closed"
second_pid=

wait_for_run_end "$window" "$pid" "$work/first-end.png" 300 || fail "first: the run did not end"
[ "$run_end" = finished ] || fail "first: the run ended with a message"
udevadm settle --timeout=30 2>/dev/null || true
uuid=$(blkid -s UUID -o value "${device}p2") || fail "no filesystem on ${device}p2"
is_plain_uuid "$uuid" || fail "odd UUID '$uuid'"
uuids+=("$uuid")
mkdir -p "$work/check-root"
mount -o ro "${device}p2" "$work/check-root" || fail "cannot mount the root partition"
diff -r --no-dereference --exclude=lost+found --exclude=boot "$tree" "$work/check-root" >"$work/diff" 2>&1 ||
  fail "the root partition differs from the archive: $(cat "$work/diff")"
umount "$work/check-root"
close_window "$window"
wait_for_exit "$pid" || fail "first: the program did not end after its window was closed"
pid=
echo "ok: a second copy was refused on the card the first was writing, and the first finished with the card exact"
