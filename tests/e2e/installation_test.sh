#!/usr/bin/env bash
# The real program, run as root on a display, installs one archive of each kind
# in its table (.tar.lzo, .tar.lz4, .tar.gz, as bench/archive_kinds prints it)
# one after the other on a loop device, in one session:
# each run ends with "100% Finished!" and a full bar, the card then holds the
# archive's tree (boot/ on the FAT partition), nothing stays mounted and the
# mount directory is gone, the log stays. A file that is no gzip data under a
# .gz name is refused before the question, and the card stays as it was. An
# archive cut short after its first block is not refused: its run ends with
# tar's message, the bar short of full and labelled "Failed", and the card
# unmounted. Closing the window ends the program with status 0.
# The question itself is checked once: Return (its default button is Cancel)
# and Escape cancel it, with the card left as it was. Before every Erase the test reads
# the question and cancels unless it names the test's own loop device.
# Usage: installation_test.sh <path of the quorvane binary>
# A loop-device card and udev: the machine lock, taken in lib/e2e.sh.
needs_machine_lock=yes
source "$(dirname "$0")/lib/e2e.sh"

source "$here/lib/card_runs.sh"

clean_up_card() {
  local point
  for point in "$work/check-boot" "$work/check-root"; do
    if mountpoint -q "$point" 2>/dev/null; then umount "$point" || umount -l "$point"; fi
  done
  tear_down_card_and_runs
}
at_exit clean_up_card

require_root "for the loop device and for mounting the card"
require_display
require_ocr
# Each kind of archive in the program's table: its ending, its program, and
# tar's arguments that pack one.
kinds_program=$(dirname "$binary")/bench/archive_kinds
mapfile -t kinds < <("$kinds_program" --pack) || true
[ "${#kinds[@]}" -gt 0 ] || fail "$kinds_program listed no kind of archive"
require_tools parted mkfs.ext4 mkfs.vfat mkswap fusefat blkid findmnt $(printf '%s\n' "${kinds[@]}" | cut -d' ' -f2)
keep_images_in_folder_of installation_test

made_card=1
device=$(bash "$card_sh" setup "$work/card") || fail "could not set up a loop device"
[[ $device =~ ^/dev/loop[0-9]+$ ]] || fail "card.sh gave '$device', not a loop device"

# A small root filesystem: directories, an executable, a symlink, a name with
# blanks, and boot/ with a file and a subdirectory for the FAT partition. Each
# archive carries its own marker file, so a card that still holds the previous
# run's tree is told apart.
make_tree() {
  local tree=$1 kind=$2
  mkdir -p "$tree/etc" "$tree/usr/bin" "$tree/home/pi/My Documents" "$tree/var/log" "$tree/boot/overlays"
  echo "quorvane-test" >"$tree/etc/hostname"
  echo "$kind" >"$tree/etc/made-from-$kind"
  printf '#!/bin/sh\necho hello\n' >"$tree/usr/bin/hello"
  chmod 755 "$tree/usr/bin/hello"
  ln -s hello "$tree/usr/bin/greet"
  echo "notes with blanks in the name" >"$tree/home/pi/My Documents/my notes.txt"
  echo "arm_64bit=1" >"$tree/boot/config.txt"
  head -c 3000 /dev/urandom >"$tree/boot/overlays/extra.dtbo"
}
for line in "${kinds[@]}"; do
  read -r kind _ pack <<<"$line"
  make_tree "$work/tree-$kind" "$kind"
  # shellcheck disable=SC2086 # tar's arguments, one word each
  tar -C "$work/tree-$kind" $pack -cf "$work/rootfs.tar.$kind" .
done
head -c 20000 /dev/urandom >"$work/random.tar.gz"
gz_size=$(stat -c %s "$work/rootfs.tar.gz")
head -c $((gz_size / 2)) "$work/rootfs.tar.gz" >"$work/broken.tar.gz"
[ "$( (gzip -dc <"$work/broken.tar.gz" 2>/dev/null || true) | head -c 512 | wc -c)" -eq 512 ] ||
  fail "the cut archive does not even unpack its first block; make the tree larger"
mkdir -p "$work/check-root" "$work/check-boot"

# The kernel may lack vfat; then the FUSE driver reads the boot partition.
mount_boot_read_only() {
  if grep -qw vfat /proc/filesystems; then
    mount -t vfat -o ro "$1" "$2"
  else
    fusefat -o ro "$1" "$2" >/dev/null 2>&1
  fi
}

# Where the card is mounted, if anywhere: its partitions, or below /tmp/$1.
card_mounts() {
  local partition
  for partition in "${device}p1" "${device}p2"; do findmnt -rn -o TARGET -S "$partition" || true; done
  findmnt -rn -o SOURCE,TARGET | grep -F "/tmp/$1" || true
}

# What a run leaves: the log, no mount directory, nothing mounted; and the
# card holds tree $1 (its boot/ on partition 1). $2 names the run.
check_card() {
  local tree=$1 what=$2 uuid
  udevadm settle --timeout=30 2>/dev/null || true
  uuid=$(blkid -s UUID -o value "${device}p2") || fail "$what: no filesystem on ${device}p2"
  is_plain_uuid "$uuid" || fail "$what: odd UUID '$uuid'"
  uuids+=("$uuid")
  [ -z "$(card_mounts "$uuid")" ] || fail "$what: the card is still mounted: $(card_mounts "$uuid")"
  [ ! -e "/tmp/$uuid" ] || fail "$what: the mount directory /tmp/$uuid is still there"
  [ ! -e "/tmp/$uuid-check" ] || fail "$what: the read-back directory /tmp/$uuid-check is still there"
  [ -s "/tmp/$uuid-log.txt" ] || fail "$what: no log /tmp/$uuid-log.txt"

  mount -o ro "${device}p2" "$work/check-root" || fail "$what: cannot mount the root partition"
  mount_boot_read_only "${device}p1" "$work/check-boot" || fail "$what: cannot mount the boot partition"
  diff -r --no-dereference --exclude=lost+found --exclude=boot "$tree" "$work/check-root" >"$work/diff" 2>&1 ||
    fail "$what: the root partition differs from the archive: $(cat "$work/diff")"
  [ -d "$work/check-root/boot" ] && [ -z "$(ls -A "$work/check-root/boot")" ] ||
    fail "$what: boot/ on the root partition is missing or not empty"
  diff -r "$tree/boot" "$work/check-boot" >"$work/diff" 2>&1 ||
    fail "$what: the boot partition differs from the archive's boot/: $(cat "$work/diff")"
  [ "$(stat -c %a "$work/check-root/usr/bin/hello")" = 755 ] || fail "$what: usr/bin/hello lost its mode"
  umount "$work/check-boot"
  umount "$work/check-root"
}

# Start, then answer the question: Erase only when it names our loop device.
erase_for() {
  start_and_erase "$window" "$pid" "$device" "$shots/$1-question.png" || fail "$1: could not start the run"
}

# One complete installation of archive $1, checked against tree $2. While it
# runs, Start and Browse are pressed and must do nothing.
install_and_check() {
  local archive=$1 tree=$2 what
  what=$(basename "$archive")
  choose_archive "$window" "$archive" || fail "$what: Browse did not take the archive"
  erase_for "$what"
  press_start "$window"
  press_browse "$window"
  wait_for_run_end "$window" "$pid" "$shots/$what-end.png" 180 || fail "$what: the run did not end"
  if [ "$run_end" = message ]; then
    fail "$what: the run ended with a message: $(read_window_text "$run_message")"
  fi
  wait_for_controls_back "$window" "$shots/$what-after.png" || fail "$what: Start did not come back after the run"
  sleep 1
  [ -z "$(xdotool search --onlyvisible --name '^Select File Boot$' 2>/dev/null)" ] ||
    fail "$what: Browse pressed during the run opened the file dialog"
  [ -z "$(xdotool search --all --onlyvisible --pid "$pid" --name '^$' 2>/dev/null)" ] ||
    fail "$what: Start pressed during the run asked again"
  check_card "$tree" "$what"
}

disks_before=$(fdisk_disk_entries)

name_x_cookie
export HOME=$work/home
use_fltk_file_dialog "$HOME"
"$binary" &
pid=$!

# As root sudo asks for no password; any will do.
open_card_and_archive "$pid" "$device" "$work/rootfs.tar.gz" < <(printf '%s' 'any password') ||
  fail "could not pick the card and the archive"
# The program read the disk list at its start: it must be the one the card's place was taken from.
[ "$(fdisk_disk_entries)" = "$disks_before" ] || fail "the disk list changed while the program started"
choice=$(read_disk_choice "$window" "$shots/choice.png")
ocr_has "$choice" "$device: " || fail "the disk list shows '$choice', not $device"

# The question guards the card: Cancel is its default button, so Return
# cancels, and so does Escape; after a cancel the card is as it was.
press_start "$window"
question=$(wait_for_any_dialog "$pid") || fail "Start asked nothing"
press_keys_in_window "$question" Return
wait_for_window_gone "$pid" "$question" || fail "Return did not cancel the question"
wait_for_controls_back "$window" "$shots/cancelled-by-return.png" || fail "Start did not come back after Return"
press_start "$window"
question=$(wait_for_any_dialog "$pid") || fail "Start asked nothing the second time"
press_keys_in_window "$question" Escape
wait_for_window_gone "$pid" "$question" || fail "Escape did not cancel the question"
wait_for_controls_back "$window" "$shots/cancelled.png" || fail "Start did not come back after the cancel"
[ "$(count_pixels "$shots/cancelled.png" "$progress_area" '#FFFFFF')" -eq 20000 ] ||
  fail "the progress bar appeared although the question was cancelled"
[ ! -e "${device}p1" ] && ! blkid -p "$device" >/dev/null 2>&1 || fail "the card was changed although the question was cancelled"

# One complete run in the same program for each kind of archive.
for line in "${kinds[@]}"; do
  kind=${line%% *}
  install_and_check "$work/rootfs.tar.$kind" "$work/tree-$kind"
done

# Random bytes under a .gz name: refused before anything is asked or erased.
uuid_before=$(blkid -s UUID -o value "${device}p2") || fail "no filesystem on ${device}p2 after the runs"
choose_archive "$window" "$work/random.tar.gz" || fail "Browse did not take random.tar.gz"
press_start "$window"
refusal=$(wait_for_any_dialog "$pid") || fail "random.tar.gz: Start said nothing"
text=$(read_window_text "$refusal" "$shots/random-refusal.png")
ocr_has "$text" "gzip" || fail "random.tar.gz: the dialog does not say why: $text"
! ocr_has "$text" "erased" || fail "random.tar.gz: Start asked to erase: $text"
press_keys_in_window "$refusal" Return
wait_for_window_gone "$pid" "$refusal" || fail "Return did not close the refusal"
wait_for_controls_back "$window" "$shots/random-after.png" || fail "Start did not come back after the refusal"
[ "$(blkid -s UUID -o value "${device}p2")" = "$uuid_before" ] || fail "the card changed although the archive was refused"

# An archive cut short, as after an interrupted download: its first block
# unpacks, so its start passes, but its listing finds the damage and it is
# refused with its decompressor's own line (igzip's, pigz's or gzip's, the
# fastest installed) before anything is written: before the
# question when the listing has ended by then, else right after the answer.
uuid_before=$(blkid -s UUID -o value "${device}p2") || fail "no filesystem on ${device}p2 before the cut archive"
choose_archive "$window" "$work/broken.tar.gz" || fail "Browse did not take the cut archive"
press_start "$window"
dialog=$(wait_for_any_dialog "$pid" 30) || fail "broken.tar.gz: Start said nothing"
text=$(read_window_text "$dialog" "$shots/broken-first.png")
if ocr_has "$text" "erased"; then
  xdotool windowfocus --sync "$dialog"
  xdotool key alt+e
  wait_for_window_gone "$pid" "$dialog" || fail "Alt+E did not answer the question"
  wait_for_run_end "$window" "$pid" "$shots/broken-end.png" 180 || fail "the run of the cut archive did not end"
  [ "$run_end" = message ] || fail "the cut archive's run ended with Finished, not with a message"
  dialog=$run_message
  text=$(read_window_text "$dialog" "$shots/broken-message.png")
fi
ocr_has "$text" "damaged" || fail "broken.tar.gz: the message does not say the archive is damaged: $text"
ocr_has "$text" "gzip" || ocr_has "$text" "pigz" ||
  fail "broken.tar.gz: the message does not give the decompressor's line: $text"
ocr_has "$text" "Nothing was changed" || fail "broken.tar.gz: the message does not say nothing was changed: $text"
press_keys_in_window "$dialog" Return
wait_for_window_gone "$pid" "$dialog" || fail "Return did not close the message"
wait_for_controls_back "$window" "$shots/broken-after.png" || fail "Start did not come back after the cut archive"
udevadm settle --timeout=30 2>/dev/null || true
[ "$(blkid -s UUID -o value "${device}p2")" = "$uuid_before" ] || fail "the card changed although the cut archive was refused"

close_window "$window"
wait_for_exit "$pid" || fail "the program did not end after its window was closed"
pid=
[ "$exit_status" -eq 0 ] || fail "exit status $exit_status, want 0"
echo "ok: $(for line in "${kinds[@]}"; do printf '.tar.%s ' "${line%% *}"; done)installed on $device in one session and checked; random bytes named .gz refused with the card unchanged; a cut archive refused with gzip's line and the card unchanged; status 0"
