# Shell helpers for tests that drive the real program on an X display:
# find its windows, look at them, click and type, close them, collect its status.
# Source this file; every helper fails (non-zero) instead of waiting forever.

# Runs COMMAND... again and again, a tenth of a second apart, until it
# succeeds; fails when $1 seconds' worth of tries (ten a second) all failed.
# What the command prints on its tries passes through, so a command that
# prints only when it succeeds hands its answer to the caller.
poll_until() {
  local tries=$(($1 * 10))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# Exits with 77 (CTest's "skipped") when there is no display to talk to.
# Otherwise keeps one client connected until the script ends (see hold_display).
require_display() {
  if [ -n "${DISPLAY:-}" ] && poll_until 2 hold_answering_display; then
    return 0
  fi
  echo "skipped: needs an X display"
  exit 77
}

# Succeeds when the display answers and a client now stays connected to it.
hold_answering_display() {
  xdpyinfo >/dev/null 2>&1 && hold_display
}

# A server that resets when its last client leaves (Xvfb without -noreset)
# drops connections made during the reset; the short-lived xdotool calls here
# would keep causing that under the program's feet. One client that stays
# connected prevents it. Sets display_holder_pid; the caller's cleanup kills it.
hold_display() {
  for _ in $(seq 10); do
    xprop -root -spy >/dev/null 2>&1 &
    display_holder_pid=$!
    sleep 0.2
    if kill -0 "$display_holder_pid" 2>/dev/null; then
      return 0
    fi
  done
  return 1
}

# Starts an Xvfb of our own, 1600x1000 in 24-bit colour (or $xvfb_screen,
# set by a script that needs a larger one) and without a TCP
# port, on a display number that the server picks itself (-displayfd), so two
# of them started at once on a shared machine never want the same number.
# -noreset: it stays as it is when its last client leaves. Exports DISPLAY
# and sets xvfb_pid once the server takes connections; the caller's clean-up
# calls stop_xvfb. Fails, with the server ended, when it does not come up.
start_xvfb() {
  local number_file
  number_file=$(mktemp) || return 1
  # The server writes the number once it listens; until then the file is empty.
  Xvfb -displayfd 3 -screen 0 "${xvfb_screen:-1600x1000x24}" -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  poll_until 30 xvfb_number_written_or_ended "$number_file" || true
  if ! grep -q '^[0-9][0-9]*$' "$number_file"; then
    echo "Xvfb did not come up" >&2
    rm -f "$number_file"
    stop_xvfb
    return 1
  fi
  export DISPLAY=:$(head -n 1 "$number_file")
  rm -f "$number_file"
}

# Succeeds once file $1 holds the display number, or the server has ended.
xvfb_number_written_or_ended() {
  grep -q '^[0-9][0-9]*$' "$1" || ! kill -0 "$xvfb_pid" 2>/dev/null
}

# Ends the Xvfb that start_xvfb started, and waits for it so that its socket
# and lock file are gone; safe to call when there is none.
stop_xvfb() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
  fi
}

# Writes FLTK's user preferences under the given HOME so that the program uses
# FLTK's own file dialog (one we can drive) instead of the desktop's.
use_fltk_file_dialog() {
  local home=$1
  mkdir -p "$home/.fltk/fltk.org"
  printf '%s\n' '; FLTK preferences file format 1.0' '; vendor: fltk.org' '; application: fltk' \
    '' '[.]' '' '' '[./options]' '' 'FNFCUsesGTK:0' >"$home/.fltk/fltk.org/fltk.prefs"
}

# Prints the id of the shown window whose title is exactly $1, once there is
# one; fails after $2 seconds (default 30).
wait_for_window() {
  local title=$1 seconds=${2:-30}
  poll_until "$seconds" print_window_titled "$title" && return 0
  echo "no window titled '$title' appeared within ${seconds}s" >&2
  return 1
}

# Prints the id of a shown window titled exactly $1; fails when there is none.
print_window_titled() {
  local id
  id=$(xdotool search --onlyvisible --name "^${1}\$" 2>/dev/null | head -n 1)
  [ -n "$id" ] && echo "$id"
}

# Succeeds when no shown window is titled exactly $1.
no_window_titled() {
  ! xdotool search --onlyvisible --name "^${1}\$" >/dev/null 2>&1
}

# Waits until no shown window is titled exactly $1; fails after $2 seconds.
wait_for_no_window() {
  local title=$1 seconds=${2:-30}
  poll_until "$seconds" no_window_titled "$title" && return 0
  echo "the window titled '$title' was still shown after ${seconds}s" >&2
  return 1
}

# Prints "x y width height" of a window, x and y on the screen.
window_geometry() {
  local X Y WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  echo "$X $Y $WIDTH $HEIGHT"
}

# Saves what the screen shows of window $1 as the image file $2.
save_window_image() {
  local x y w h
  read -r x y w h < <(window_geometry "$1")
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$2"
}

# Prints how many pixels of image $1 inside the rectangle "WxH+X+Y" ($2) have
# exactly the colour $3 (for example "#FF0000").
count_pixels() {
  local image=$1 area=$2 colour=$3
  convert "$image" -crop "$area" +repage -format %c histogram:info:- |
    awk -v c="$colour" 'toupper($0) ~ toupper(c) { sum += $1 } END { print sum + 0 }'
}

# Takes image $1 of window $2 again and again until the rectangle $3 holds
# ("present") or no longer holds ("gone") a pixel of colour $4, as $5 says;
# fails after $6 seconds (default 10). The last image stays in $1.
wait_for_colour() {
  local area=$3 colour=$4 want=$5 seconds=${6:-10}
  poll_until "$seconds" colour_shows "$@" && return 0
  echo "colour $colour not $want inside $area after ${seconds}s" >&2
  return 1
}

# Takes image $1 of window $2 once and succeeds when the rectangle $3 holds
# ("present") or does not hold ("gone") a pixel of colour $4, as $5 says.
colour_shows() {
  local image=$1 window=$2 area=$3 colour=$4 want=$5 count
  save_window_image "$window" "$image"
  count=$(count_pixels "$image" "$area" "$colour")
  { [ "$want" = present ] && [ "$count" -gt 0 ]; } || { [ "$want" = gone ] && [ "$count" -eq 0 ]; }
}

# Clicks mouse button 1 at (x, y) inside window $1. No --sync: it waits for
# the pointer to move, which it never does when it already stands there (a
# second click on the same button), and then xdotool gives up only after 15
# seconds. The move and the click go down one connection, so the X server
# takes them in order and the click lands where the pointer was moved.
click_in_window() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# Gives window $1 the keyboard and types $2 into it, then presses Return.
type_into_window() {
  xdotool windowfocus --sync "$1"
  xdotool type --delay 20 -- "$2"
  xdotool key Return
}

# Closes window $1. With no window manager there is no close box to press:
# this destroys the window on the X server, which FLTK takes as a request to
# close, the same as the close box, and so hides the window.
close_window() {
  xdotool windowclose "$1"
}

# Waits for background process $1 (a child of this shell) to end, for at
# most $2 seconds, and sets exit_status to its exit status; fails on time-out.
wait_for_exit() {
  local pid=$1 seconds=${2:-30}
  if poll_until "$seconds" process_gone "$pid"; then
    exit_status=0
    wait "$pid" || exit_status=$?
    return 0
  fi
  echo "process $pid still running after ${seconds}s" >&2
  return 1
}

# Succeeds when process $1 has ended (a child of ours that ended counts,
# though it waits to be reaped).
process_gone() {
  ! kill -0 "$1" 2>/dev/null
}

# The program's dialogs (password prompt, messages, questions) have no title;
# they are told apart by their height. Prints the ids of the shown untitled
# windows of process $1 that are $2 pixels high.
untitled_windows_of() {
  local pid=$1 height=$2 id h
  for id in $(xdotool search --all --onlyvisible --pid "$pid" --name '^$' 2>/dev/null); do
    h=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^HEIGHT=//p')
    [ "$h" = "$height" ] && echo "$id"
  done
  return 0
}

# Prints the id of a shown untitled window of process $1 that is $2 pixels
# high, once there is one; fails after $3 seconds (default 30).
wait_for_dialog() {
  local pid=$1 height=$2 seconds=${3:-30}
  poll_until "$seconds" print_untitled_window "$pid" "$height" && return 0
  echo "no untitled window $height high appeared within ${seconds}s" >&2
  return 1
}

# Prints the id of one shown untitled window of process $1 that is $2 pixels
# high; fails when there is none.
print_untitled_window() {
  local id
  id=$(untitled_windows_of "$1" "$2" | head -n 1)
  [ -n "$id" ] && echo "$id"
}

# Succeeds when process $1 shows no untitled window $2 pixels high.
no_untitled_window() {
  [ -z "$(untitled_windows_of "$1" "$2")" ]
}

# Waits until process $1 shows no untitled window $2 pixels high; fails after
# $3 seconds (default 30).
wait_for_no_dialog() {
  local pid=$1 height=$2 seconds=${3:-30}
  poll_until "$seconds" no_untitled_window "$pid" "$height" && return 0
  echo "an untitled window $height high was still shown after ${seconds}s" >&2
  return 1
}

# Prints the id of a shown untitled window of process $1, whatever its size,
# once there is one; fails after $2 seconds (default 10).
wait_for_any_dialog() {
  local pid=$1 seconds=${2:-10}
  poll_until "$seconds" print_any_untitled_window "$pid" && return 0
  echo "process $pid showed no untitled window within ${seconds}s" >&2
  return 1
}

# Prints the id of one shown untitled window of process $1, whatever its
# size, once it has had a moment to draw; fails when there is none.
print_any_untitled_window() {
  local id
  id=$(xdotool search --all --onlyvisible --pid "$1" --name '^$' 2>/dev/null | head -n 1) || true
  [ -n "$id" ] || return 1
  sleep 0.3   # let it draw
  echo "$id"
}

# Succeeds when window $2 of process $1 is not shown.
window_not_shown() {
  ! xdotool search --onlyvisible --pid "$1" 2>/dev/null | grep -qx "$2"
}

# Waits until window $2 of process $1 is no longer shown; fails after $3
# seconds (default 10).
wait_for_window_gone() {
  local pid=$1 window=$2 seconds=${3:-10}
  poll_until "$seconds" window_not_shown "$pid" "$window" && return 0
  echo "window $window was still shown after ${seconds}s" >&2
  return 1
}

# Gives window $1 the keyboard, types what comes on standard input and
# presses Return. A password typed this way never shows in a process list.
type_stdin_into_window() {
  xdotool windowfocus --sync "$1"
  xdotool type --delay 20 --file -
  xdotool key Return
}

# Gives window $1 the keyboard and presses the keys $2... (xdotool names).
press_keys_in_window() {
  local window=$1
  shift
  xdotool windowfocus --sync "$window"
  xdotool key --delay 50 "$@"
}

# Exits with 77 when there is no OCR engine to read the screen with.
require_ocr() {
  if ! command -v tesseract >/dev/null 2>&1; then
    echo "skipped: needs tesseract (tesseract-ocr) to read the screen"
    exit 77
  fi
}

# Prints the text that the screen shows in the rectangle "WxH+X+Y" ($1), read
# by OCR; $2 is tesseract's page layout (7: one line, 6: a block; default 6).
# The picture that was read is kept as $3 when given. Tesseract reads the
# screen's small type far better from a grey copy scaled up four times.
read_screen_text() {
  local area=$1 layout=${2:-6} keep=${3:-} picture status=0
  picture=$(mktemp --suffix=.png)
  import -window root -crop "$area" +repage png:- |
    convert png:- -colorspace gray -resize 400% "$picture" &&
    tesseract "$picture" - --psm "$layout" 2>/dev/null || status=$?
  if [ -n "$keep" ]; then cp "$picture" "$keep"; fi
  rm -f "$picture"
  return $status
}

# Prints what the screen shows inside window $1, read by OCR (see read_screen_text).
read_window_text() {
  local x y w h
  read -r x y w h < <(window_geometry "$1")
  read_screen_text "${w}x${h}+${x}+${y}" 6 "${2:-}"
}

# Prints how many pixels of image $1 inside the rectangle "WxH+X+Y" ($2) are
# darker than mid-grey: text on a light background, for example.
count_dark_pixels() {
  convert "$1" -crop "$2" +repage -colorspace gray -threshold 50% -format %c histogram:info:- |
    awk '/#000000/ { sum += $1 } END { print sum + 0 }'
}

# Succeeds when the OCR text $1 contains $2, taking the characters that OCR
# mixes up in this font as the same: O and o for 0; l, I and | for 1.
ocr_has() {
  local same='s/[Oo]/0/g; s/[Il|]/1/g'
  printf '%s\n' "$1" | sed "$same" | grep -F -- "$(printf '%s' "$2" | sed "$same")" >/dev/null
}
