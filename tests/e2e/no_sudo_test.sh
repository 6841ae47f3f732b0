#!/usr/bin/env bash
# Started on a machine without sudo (none on PATH), the program says so once,
# naming the package to install, and ends with status 1: no second prompt, no
# main window.
# Usage: no_sudo_test.sh <path of the quorvane binary>
source "$(dirname "$0")/lib/e2e.sh"

require_display
require_ocr
keep_images_in_folder_of no_sudo_test

name_x_cookie
mkdir -p "$work/empty" "$work/home"
HOME=$work/home PATH=$work/empty "$binary" &
pid=$!

printf '%s' 'any password' | answer_password_prompt "$pid" || fail "no password prompt"
wait_for_no_dialog "$pid" "$password_prompt_height" || fail "the prompt stayed open"
message=$(wait_for_any_dialog "$pid" 30) || fail "no message after the password"
text=$(read_window_text "$message" "$shots/message.png")
ocr_has "$text" 'sudo is missing' || fail "the message does not say that sudo is missing: $text"
ocr_has "$text" 'package "sudo"' || ocr_has "$text" 'package sudo' || fail "the message names no package: $text"
press_keys_in_window "$message" Return
# A loop would bring the prompt back instead of ending.
wait_for_exit "$pid" || fail "the program did not end after the message"
pid=
[ "$exit_status" -eq 1 ] || fail "exit status $exit_status, want 1"
echo "ok: without sudo the program said so once, naming the package, and ended with status 1"
