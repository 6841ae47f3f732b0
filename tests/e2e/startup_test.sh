#!/usr/bin/env bash
# The start-up prompt against the real sudo, with a test user whose password
# sudo really checks: the prompt comes first and alone; two wrong passwords
# each give the error message and then a fresh, empty prompt; the right one
# opens the main window (never shown before), whose disk list holds the disk
# that fdisk reports (a loop device made here) and lets the user pick it;
# closing the window ends with status 0. A second start, cancelled at the
# prompt with Escape, ends with status 1 and never shows the main window. A
# third, allowed core files, holds the password and leaves no core on SIGQUIT.
# Usage: startup_test.sh <path of the quorvane binary>
# A real-sudo test user and a loop device: the machine lock, taken in lib/e2e.sh.
needs_machine_lock=yes
source "$(dirname "$0")/lib/e2e.sh"
source "$here/lib/sudo_user.sh"

card_sh=$here/../loop/card.sh
user=quorvane-e2e
marker='quorvane end-to-end test user'
sudoers_file=/etc/sudoers.d/$user
runner_pid=
watcher_pid=
made_user=
made_sudoers=
made_card=

# Ends the program (started for us by runuser) and runuser itself.
stop_program() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  if [ -n "$runner_pid" ] && kill -0 "$runner_pid" 2>/dev/null; then
    kill "$runner_pid" 2>/dev/null || true
    wait "$runner_pid" 2>/dev/null || true
  fi
  pid= runner_pid=
}
stop_watcher() {
  if [ -n "$watcher_pid" ]; then
    kill "$watcher_pid" 2>/dev/null || true
    wait "$watcher_pid" 2>/dev/null || true
    watcher_pid=
  fi
}
clean_up_startup() {
  stop_watcher
  stop_program
  remove_sudo_user
  if [ -n "$made_card" ]; then bash "$card_sh" teardown "$work/card" >/dev/null || true; fi
}
at_exit clean_up_startup

require_root "to make a test user with a sudo rule"
require_display
require_ocr
require_tools useradd userdel chpasswd visudo runuser sudo fdisk
keep_images_in_folder_of startup_test

make_sudo_user "$work" || fail "could not make the test user"

# The user needs to reach its home, the program (and its sanitizers'
# suppressions, in a sanitizer build) and the display.
chmod 755 "$work"
mkdir -p "$work/bin" "$work/home"
cp "$binary" "$work/bin/quorvane"
chmod 755 "$work/bin" "$work/bin/quorvane"
chown "$user" "$work/home"
share_sanitizer_suppressions "$work/sanitizers" || fail "could not copy the sanitizers' suppressions"
as_user() { runuser -u "$user" -- env DISPLAY="$DISPLAY" HOME="$work/home" "$@"; }
as_user xdpyinfo >/dev/null 2>&1 || { echo "skipped: the display does not let another user in"; exit 77; }

# A disk for the list: fdisk sees loop devices, and this one is ours.
made_card=1
device=$(bash "$card_sh" setup "$work/card") || fail "could not set up a loop device"
entries=$(fdisk_disk_entries)
index=$(printf '%s\n' "$entries" | entry_index_of "$device") || fail "fdisk -l does not list $device"
entry=$(printf '%s\n' "$entries" | sed -n "$((index + 1))p")

# Starts the program as the test user; sets runner_pid and pid. With
# "unlimited-core", it starts in its HOME with no limit on core files and
# with SIGQUIT at its default (a job started with & begins with it ignored).
start_program() {
  if [ "${1:-}" = unlimited-core ]; then
    runuser -u "$user" -- bash -c \
      'ulimit -c unlimited && cd "$1" && exec env --default-signal=QUIT DISPLAY="$2" HOME="$1" "$3"' \
      _ "$work/home" "$DISPLAY" "$work/bin/quorvane" &
  else
    runuser -u "$user" -- env DISPLAY="$DISPLAY" HOME="$work/home" "$work/bin/quorvane" &
  fi
  runner_pid=$!
  for _ in $(seq 100); do
    pid=$(pgrep -P "$runner_pid" | head -n 1) || true
    [ -n "$pid" ] && return 0
    sleep 0.1
  done
  fail "the program did not start"
}

# Writes to file $1 whenever process $2 has a main window, shown or not.
watch_for_main_window() {
  while :; do
    if [ -n "$(xdotool search --all --pid "$2" --name '^Quorvane$' 2>/dev/null)" ]; then echo seen >"$1"; fi
    sleep 0.1
  done
}

# Prints how many dark pixels the input field of password prompt $1 shows.
input_field_ink() {
  save_window_image "$1" "$work/prompt.png"
  count_dark_pixels "$work/prompt.png" 330x16+75+44
}

# Shown windows of the program besides $1.
other_windows() {
  xdotool search --onlyvisible --pid "$pid" 2>/dev/null | grep -vx "$1" || true
}

start_program
watch_for_main_window "$work/main-window-seen" "$pid" &
watcher_pid=$!

prompt=$(wait_for_dialog "$pid" "$password_prompt_height") || fail "the password prompt did not appear"
sleep 0.3
[ -z "$(other_windows "$prompt")" ] || fail "the password prompt is not alone on the screen"
read -r x y w h < <(window_geometry "$prompt")
[ "$x $y" = "650 420" ] || fail "the password prompt is at $x,$y, want 650,420"
empty_ink=$(input_field_ink "$prompt")

for attempt in 1 2; do
  printf '%s' "wrong-$attempt-$RANDOM" | type_stdin_into_window "$prompt"
  # sudo waits a moment before it refuses.
  message=$(wait_for_dialog "$pid" "$message_height" 60) || fail "attempt $attempt: a wrong password gave no message"
  sleep 0.3
  text=$(read_window_text "$message" "$shots/refused-$attempt.png")
  ocr_has "$text" 'Insufficient Permission OR Incorrect Username Password' ||
    fail "attempt $attempt: the message reads: $text"
  press_keys_in_window "$message" Return
  wait_for_no_dialog "$pid" "$message_height" || fail "attempt $attempt: Return did not close the message"
  prompt=$(wait_for_dialog "$pid" "$password_prompt_height") || fail "attempt $attempt: no new prompt after the message"
  sleep 0.3
  [ -z "$(other_windows "$prompt")" ] || fail "attempt $attempt: the new prompt is not alone on the screen"
  [ "$(input_field_ink "$prompt")" = "$empty_ink" ] || fail "attempt $attempt: the new prompt is not empty"
done
stop_watcher
[ ! -e "$work/main-window-seen" ] || fail "the main window was made before a password was accepted"

printf '%s' "$password" | type_stdin_into_window "$prompt"
window=$(wait_for_window Quorvane 60) || fail "the right password did not open the main window"

# The list holds what fdisk reports; our disk can be picked from it.
menu=$(open_disk_menu "$window" "$pid") || fail "the disk list opened no menu"
items=$(read_window_text "$menu" "$shots/menu.png")
ocr_has "$items" "$entry" || fail "the disk menu does not show '$entry'; it reads: $items"
xdotool key Escape
wait_for_window_gone "$pid" "$menu" || fail "Escape did not close the disk menu"
select_disk_item "$window" "$pid" "$index" || fail "could not pick item $index of the disk list"
choice=$(read_disk_choice "$window" "$shots/choice.png")
ocr_has "$choice" "$entry" || fail "the disk list shows '$choice', not '$entry'"

close_window "$window"
wait_for_exit "$runner_pid" || fail "the program did not end after its window was closed"
runner_pid= pid=
[ "$exit_status" -eq 0 ] || fail "exit status $exit_status after closing the window, want 0"

# Cancelled at the prompt: the program ends with status 1 and no main window.
rm -f "$work/main-window-seen"
start_program
watch_for_main_window "$work/main-window-seen" "$pid" &
watcher_pid=$!
prompt=$(wait_for_dialog "$pid" "$password_prompt_height") || fail "the second start showed no prompt"
sleep 0.3
press_keys_in_window "$prompt" Escape
wait_for_exit "$runner_pid" || fail "the program did not end after Escape at the prompt"
runner_pid= pid=
stop_watcher
[ "$exit_status" -eq 1 ] || fail "exit status $exit_status after Escape at the prompt, want 1"
[ ! -e "$work/main-window-seen" ] || fail "the main window was made although the prompt was cancelled"
# With the password in memory and core files allowed, a crash (SIGQUIT)
# leaves no core: the process is not dumpable, so its /proc entries belong to
# root, and its own core limit is 0. Whether a core would land in the working
# directory depends on the machine's core pattern, which stays untouched.
start_program unlimited-core
prompt=$(wait_for_dialog "$pid" "$password_prompt_height") || fail "the third start showed no prompt"
sleep 0.3
printf '%s' "$password" | type_stdin_into_window "$prompt"
wait_for_window Quorvane 60 >/dev/null || fail "the third start did not open the main window"
[ "$(stat -c %u "/proc/$pid/status")" = 0 ] ||
  fail "the program is dumpable: its /proc entries belong to $(stat -c %U "/proc/$pid/status")"
grep -Eq '^Max core file size +0 +0 ' "/proc/$pid/limits" ||
  fail "the core limit is not 0: $(grep 'core file' "/proc/$pid/limits")"
kill -QUIT "$pid"
wait_for_exit "$runner_pid" || fail "the program did not end after SIGQUIT"
runner_pid= pid=
[ "$exit_status" -eq $((128 + 3)) ] || fail "exit status $exit_status after SIGQUIT, want death by SIGQUIT"
[ -z "$(find "$work/home" -maxdepth 1 -name 'core*' -print -quit)" ] || fail "SIGQUIT left a core file in $work/home"

echo "ok: the program is not dumpable and its core limit is 0, SIGQUIT left no core; two refused passwords gave two messages and fresh prompts, the right one opened the window with $entry in the list, closing gave 0; Escape at the prompt gave 1 with no window"
