#!/usr/bin/env bash
# The real program on a Wayland desktop, as GNOME and Ubuntu start one: a
# headless weston with XWayland, where this X11 program runs as an X client of
# XWayland and weston manages its windows. With a stand-in sudo that accepts
# any password: the password prompt comes first and takes the typed password;
# the main window follows at its size, drawn (its red "missing" label and red
# Start button); closing it ends the program with status 0. Where the windows
# stand is the compositor's choice and is not asserted.
# Usage: wayland_test.sh <path of the quorvane binary>
source "$(dirname "$0")/lib/e2e.sh"

for tool in weston Xwayland; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool (the packages weston and xwayland) for a Wayland desktop"; exit 77; }
done
require_tools xdotool xprop import convert
keep_images_in_folder_of wayland_test

# A compositor of our own: its own runtime folder and socket, no screen, the
# CPU renderer, XWayland on, and no idle lock that could cover the windows.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
socket=quorvane-wayland-$$
printf '%s\n' '[core]' 'xwayland=true' 'idle-time=0' >"$work/weston.ini"
weston --backend=headless-backend.so --use-pixman --xwayland --socket="$socket" --config="$work/weston.ini" \
  --width=1600 --height=1000 --log="$work/weston.log" >/dev/null 2>&1 &
weston_pid=$!
stop_weston() {
  kill "$weston_pid" 2>/dev/null || true
  wait "$weston_pid" 2>/dev/null || true
}
at_exit stop_weston

# weston picks the X display number itself and names it in its log.
weston_ready_or_ended() {
  grep -q 'xserver listening on display' "$work/weston.log" 2>/dev/null || ! kill -0 "$weston_pid" 2>/dev/null
}
poll_until 30 weston_ready_or_ended || true
number=$(sed -n 's/.*xserver listening on display \(:[0-9][0-9]*\).*/\1/p' "$work/weston.log" 2>/dev/null | head -n 1)
[ -n "$number" ] || fail "weston started no XWayland: $(tail -n 20 "$work/weston.log" 2>/dev/null)"
# What a program on a Wayland desktop finds: both displays, X through XWayland.
export DISPLAY=$number WAYLAND_DISPLAY=$socket XDG_SESSION_TYPE=wayland
unset XAUTHORITY
require_display
# The display's window manager is weston's own, so this is XWayland under weston.
wm=$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '{ print $NF }')
xprop -id "$wm" _NET_WM_NAME 2>/dev/null | grep -q '"Weston WM"' || fail "display $DISPLAY is not managed by weston"

export HOME=$work/home
mkdir -p "$HOME" "$work/bin" "$work/outputs"
ln -s "$here/../stand-ins/stand-in" "$work/bin/sudo"
printf '%s\n' 'Disk /dev/sdx: 14.84 GiB, 15931539456 bytes, 31116288 sectors' >"$work/outputs/fdisk"
PATH=$work/bin:$PATH STAND_IN_OUTPUTS=$work/outputs STAND_IN_LOG=$work/sudo.log "$binary" &
pid=$!

# No window is focused for xdotool here, so keys go to the window named.
prompt=$(wait_for_dialog "$pid" "$password_prompt_height") || fail "the password prompt did not appear"
[ -z "$(xdotool search --name '^Quorvane$' 2>/dev/null)" ] || fail "the main window exists before a password was given"
sleep 0.3   # the prompt takes keys once it is drawn
import -window "$prompt" "$shots/prompt.png"
[ "$(count_dark_pixels "$shots/prompt.png" 420x112+0+0)" -gt 0 ] || fail "the password prompt shows nothing"
printf '%s' 'any password' | xdotool type --window "$prompt" --delay 20 --file - 2>/dev/null
xdotool key --window "$prompt" Return 2>/dev/null

window=$(wait_for_window Quorvane) || fail "the main window did not appear after the password"
read -r _ _ w h < <(window_geometry "$window")
[ "${w}x$h" = 950x500 ] || fail "the main window is ${w}x$h, want 950x500"
wait_for_window_image() {
  import -window "$window" "$shots/window.png" &&
    [ "$(count_pixels "$shots/window.png" 650x30+150+250 '#FF0000')" -gt 0 ] &&
    [ "$(count_pixels "$shots/window.png" "$start_button_area" '#FF0000')" -gt 0 ]
}
poll_until 10 wait_for_window_image || fail "the main window does not show its red label and Start button"
asked=$(programs_asked_of_sudo "$work/sudo.log")
[ "$asked" = $'arg true\narg fdisk' ] || fail "sudo was not asked for the password check and fdisk alone: $asked"

close_window "$window"
wait_for_exit "$pid" || fail "the program did not end after its window was closed"
pid=
[ "$exit_status" -eq 0 ] || fail "exit status $exit_status, want 0"
echo "ok: under weston with XWayland the password prompt came first and took the password, the main window showed at 950x500, and closing it ended the program with status 0"
