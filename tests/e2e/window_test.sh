#!/usr/bin/env bash
# The real program on a display, with a stand-in sudo that accepts any
# password and reports two made-up disks: the password prompt comes first and
# alone; then the window appears at its place and size with the two disks in
# its list; Start with no disk selected only explains; Browse opens the file
# dialog and a typed choice replaces the red "missing"; closing the window
# ends the program with status 0.
# Usage: window_test.sh <path of the quorvane binary>
source "$(dirname "$0")/lib/e2e.sh"

require_display
require_ocr
keep_images_in_folder_of window_test

name_x_cookie
export HOME=$work/home
use_fltk_file_dialog "$HOME"
archive=$work/rootfs.tar.lz4
: >"$archive"

# sudo is the stand-in: it accepts every password, answers `fdisk -l` with
# two disks and writes down what it was asked to run.
mkdir -p "$work/bin" "$work/outputs"
ln -s "$here/../stand-ins/stand-in" "$work/bin/sudo"
printf '%s\n' \
  'Disk /dev/sdx: 14.84 GiB, 15931539456 bytes, 31116288 sectors' \
  'Disk model: Storage Device' \
  'Disk /dev/sdy: 1 GiB, 1073741824 bytes, 2097152 sectors' >"$work/outputs/fdisk"
export PATH=$work/bin:$PATH STAND_IN_OUTPUTS=$work/outputs STAND_IN_LOG=$work/sudo.log

"$binary" &
pid=$!

prompt=$(wait_for_dialog "$pid" "$password_prompt_height") || fail "the password prompt did not appear"
read -r x y w h < <(window_geometry "$prompt")
[ "$x $y $w $h" = "650 420 420 112" ] || fail "password prompt at $x,$y size ${w}x$h, want 650,420 420x112"
[ -z "$(xdotool search --name '^Quorvane$' 2>/dev/null)" ] || fail "the main window exists before a password was given"
printf '%s' 'any password' | answer_password_prompt "$pid"

window=$(wait_for_window Quorvane) || fail "the main window did not appear after the password"
read -r x y w h < <(window_geometry "$window")
[ "$x $y $w $h" = "350 250 950 500" ] || fail "window at $x,$y size ${w}x$h, want 350,250 950x500"

# The disk list holds the two disks, in fdisk's order, and nothing is chosen.
save_window_image "$window" "$shots/shown.png"
[ "$(count_dark_pixels "$shots/shown.png" 330x40+315+155)" -eq 0 ] || fail "the disk list shows a choice before the user made one"
menu=$(open_disk_menu "$window" "$pid") || fail "clicking the disk list opened no menu"
items=$(read_window_text "$menu" "$shots/menu.png")
ocr_has "$items" '/dev/sdx: 15.9 GB' && ocr_has "$items" '/dev/sdy: 1.1 GB' ||
  fail "the disk menu does not show the two disks; it reads: $items"
[ "$(printf '%s\n' "$items" | grep -n -F '/dev/sdx' | cut -d: -f1)" -lt \
  "$(printf '%s\n' "$items" | grep -n -F '/dev/sdy' | cut -d: -f1)" ] || fail "the disks are not in fdisk's order: $items"
xdotool key Escape
wait_for_window_gone "$pid" "$menu" || fail "Escape did not close the disk menu"

# Start with no disk selected explains, in a message, and runs nothing.
press_start "$window"
message=$(wait_for_dialog "$pid" "$message_height") || fail "Start with no disk selected showed no message"
text=$(read_window_text "$message" "$shots/no-disk.png")
ocr_has "$text" 'Select the SD card' || fail "unexpected message: $text"
press_keys_in_window "$message" Return
wait_for_no_dialog "$pid" "$message_height" || fail "Return did not close the message"
xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$window" || fail "the main window went away with the message"
asked=$(programs_asked_of_sudo "$work/sudo.log")
[ "$asked" = $'arg true\narg fdisk' ] || fail "sudo was asked to run more than the password check and fdisk: $asked"

# The file label's row: red "File Boot: missing" at first, black after a choice.
label_row=650x30+150+250
wait_for_colour "$shots/start.png" "$window" "$label_row" '#FF0000' present || fail "no red label at start"

press_browse "$window"
dialog=$(wait_for_window "Select File Boot") || fail "Browse did not open the file dialog"
type_into_window "$dialog" "${archive#/}"   # the Filename field starts as "/"
wait_for_no_window "Select File Boot" || fail "the file dialog did not close"

wait_for_colour "$shots/chosen.png" "$window" "$label_row" '#FF0000' gone || fail "the red label is still shown"
[ "$(count_pixels "$shots/chosen.png" "$label_row" '#000000')" -gt 0 ] || fail "no black label after the choice"

close_window "$window"
wait_for_exit "$pid" || fail "the program did not end after its window was closed"
pid=
[ "$exit_status" -eq 0 ] || fail "exit status $exit_status, want 0"
echo "ok: password first, window at 350,250 950x500 with fdisk's two disks, Start without a disk only explained, Browse chose a file, closing ended with status 0"
