#!/usr/bin/env bash
# The real program on a display: its window appears at its place and size,
# Browse opens the file dialog and a typed choice replaces the red "missing",
# and closing the window ends the program with status 0.
# Usage: window_test.sh <path of the quorvane binary>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib/x11.sh"

binary=$1
work=$(mktemp -d)
pid=
display_holder_pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  if [ -n "$display_holder_pid" ]; then kill "$display_holder_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
require_display
fail() { echo "FAIL: $*" >&2; exit 1; }

# Images stay beside the binary for a look after a failure.
shots=$(dirname "$binary")/e2e-images/window_test
mkdir -p "$shots"

# X finds its access cookie under HOME unless told where it is.
if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then export XAUTHORITY=$HOME/.Xauthority; fi
export HOME=$work/home
use_fltk_file_dialog "$HOME"
archive=$work/rootfs.tar.lz4
: >"$archive"

"$binary" &
pid=$!

window=$(wait_for_window Quorvane) || fail "the main window did not appear"
read -r x y w h < <(window_geometry "$window")
[ "$x $y $w $h" = "350 250 950 500" ] || fail "window at $x,$y size ${w}x$h, want 350,250 950x500"

# The file label's row: red "File Boot: missing" at first, black after a choice.
label_row=650x30+150+250
wait_for_colour "$shots/start.png" "$window" "$label_row" '#FF0000' present || fail "no red label at start"

click_in_window "$window" 390 335   # Browse
dialog=$(wait_for_window "Select File Boot") || fail "Browse did not open the file dialog"
type_into_window "$dialog" "${archive#/}"   # the Filename field starts as "/"
wait_for_no_window "Select File Boot" || fail "the file dialog did not close"

wait_for_colour "$shots/chosen.png" "$window" "$label_row" '#FF0000' gone || fail "the red label is still shown"
[ "$(count_pixels "$shots/chosen.png" "$label_row" '#000000')" -gt 0 ] || fail "no black label after the choice"

close_window "$window"
wait_for_exit "$pid" || fail "the program did not end after its window was closed"
pid=
[ "$exit_status" -eq 0 ] || fail "exit status $exit_status, want 0"
echo "ok: window shown at 350,250 950x500, Browse chose a file, closing ended with status 0"
