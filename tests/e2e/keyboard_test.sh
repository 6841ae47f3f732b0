#!/usr/bin/env bash
# A whole run without a mouse, with key events only, as root on a loop-device
# card: the password typed and Return; Tab to the disk list, Enter opens it,
# arrows and Enter pick the card; Alt+B opens the file chooser, the path is
# typed and Enter takes it; Alt+S asks the question, whose default button is
# Cancel (Return cancels) and whose Erase answers Alt+E, not a bare E; the run ends
# "Finished!" with the line under the bar saying the card can be removed;
# a message closes with Escape; Escape closes the window and ends the program.
# Usage: keyboard_test.sh <path of the quorvane binary>
needs_machine_lock=yes
source "$(dirname "$0")/lib/e2e.sh"

source "$here/lib/card_runs.sh"
at_exit tear_down_card_and_runs

require_root "for the loop device and for mounting the card"
require_display
require_ocr
require_tools parted mkfs.ext4 mkfs.vfat mkswap fusefat blkid
keep_images_in_folder_of keyboard_test

made_card=1
device=$(bash "$card_sh" setup "$work/card") || fail "could not set up a loop device"
[[ $device =~ ^/dev/loop[0-9]+$ ]] || fail "card.sh gave '$device', not a loop device"

mkdir -p "$work/tree/etc" "$work/tree/boot"
echo "quorvane-test" >"$work/tree/etc/hostname"
echo "arm_64bit=1" >"$work/tree/boot/config.txt"
tar -C "$work/tree" -czf "$work/rootfs.tar.gz" .

name_x_cookie
export HOME=$work/home
use_fltk_file_dialog "$HOME"
"$binary" &
pid=$!

# As root sudo asks for no password; any will do.
answer_password_prompt "$pid" < <(printf '%s' 'any password') || fail "no password prompt"
window=$(poll_until 60 print_main_window_of "$pid") || fail "the main window did not appear"
index=$(fdisk_disk_entries | entry_index_of "$device") || fail "fdisk -l does not list $device"
xdotool windowfocus --sync "$window"
sleep 0.3

# Alt+S with no disk chosen: a message, which Escape closes.
xdotool key alt+s
message=$(wait_for_any_dialog "$pid" 10) || fail "Alt+S with no disk chosen showed no message"
press_keys_in_window "$message" Escape
wait_for_window_gone "$pid" "$message" || fail "Escape did not close the message"
xdotool windowfocus --sync "$window"

# Tab round to the disk list (focus starts on it; Tab leaves it for Browse
# and Shift+Tab comes back), then Enter opens it.
xdotool key --delay 100 Tab shift+Tab
xdotool key Return
menu=$(poll_until 5 print_other_window "$window" "$pid") || fail "Enter on the disk list opened no menu"
keys=()
for _ in $(seq 0 "$index"); do keys+=(Down); done
xdotool key --delay 50 "${keys[@]}" Return
wait_for_window_gone "$pid" "$menu" || fail "Enter did not pick a disk"
# Tab on to Browse: the focus box would stand in the way of reading the list.
xdotool key Tab
sleep 0.3
choice=$(read_disk_choice "$window" "$shots/choice.png")
ocr_has "$choice" "$device: " || fail "the disk list shows '$choice', not $device"

# Alt+B: the file chooser; the path typed, Enter.
xdotool key alt+b
dialog=$(wait_for_window "Select File Boot") || fail "Alt+B did not open the file chooser"
sleep 0.3
xdotool windowfocus --sync "$dialog"
xdotool key ctrl+a
xdotool type --delay 20 -- "$work/rootfs.tar.gz"
xdotool key Return
wait_for_no_window "Select File Boot" || fail "Enter did not take the typed path"

# Alt+S: the question; Return is Cancel.
xdotool windowfocus --sync "$window"
xdotool key alt+s
question=$(wait_for_any_dialog "$pid" 30) || fail "Alt+S asked nothing"
text=$(read_window_text "$question" "$shots/question.png") || text=
ocr_has "$text" "$device: " || { press_keys_in_window "$question" Escape; fail "the question does not name $device: $text"; }
# A bare "e" is no answer: only Alt+E erases.
press_keys_in_window "$question" e
sleep 1
xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -qx "$question" || fail "a bare 'e' answered the question"
press_keys_in_window "$question" Return
wait_for_window_gone "$pid" "$question" || fail "Return did not cancel the question"
wait_for_controls_back "$window" "$shots/cancelled.png" || fail "Start did not come back after the cancel"
! blkid -p "$device" >/dev/null 2>&1 || fail "the card was changed although Return cancelled"

# Alt+S again, and Alt+E erases.
xdotool windowfocus --sync "$window"
xdotool key alt+s
question=$(wait_for_any_dialog "$pid" 30) || fail "Alt+S asked nothing the second time"
text=$(read_window_text "$question") || text=
ocr_has "$text" "$device: " || { press_keys_in_window "$question" Escape; fail "the question does not name $device: $text"; }
press_keys_in_window "$question" alt+e
wait_for_window_gone "$pid" "$question" || fail "Alt+E did not answer the question"
wait_for_run_end "$window" "$pid" "$shots/end.png" 180 || fail "the run did not end"
[ "$run_end" = finished ] || fail "the run ended with a message: $(read_window_text "$run_message")"
read -r x y w h < <(window_geometry "$window")
line=$(read_screen_text "800x25+$((x + 70))+$((y + 440))" 7 "$shots/last-line.png") || line=
ocr_has "$line" "The card can be removed" || fail "the line under the bar reads '$line'"

# Escape closes the window itself.
xdotool windowfocus --sync "$window"
xdotool key Escape
wait_for_exit "$pid" || fail "Escape did not close the window and end the program"
pid=
[ "$exit_status" -eq 0 ] || fail "exit status $exit_status, want 0"
echo "ok: a whole run on $device from the keyboard alone: prompt, disk list, Alt+B and a typed path, Alt+S, Return cancelled, Alt+E erased, Finished, Escape closed the window"
