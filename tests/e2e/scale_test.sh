#!/usr/bin/env bash
# The real program on a screen twice as dense, as a desktop at 200 % sets it
# (Xft.dpi: 192 in the X server's resources): against the same program at 96
# dpi, the window comes out twice the size at twice its place, its text twice
# as tall, the buttons' labels inside the buttons, and the password prompt, a
# message and FLTK's own file chooser grown with it. Keeps the screenshots.
# Usage: scale_test.sh <path of the quorvane binary>
xvfb_screen=3840x2400x24
source "$(dirname "$0")/lib/e2e.sh"

require_display
require_tools xrdb
keep_images_in_folder_of scale_test

name_x_cookie
export HOME=$work/home
use_fltk_file_dialog "$HOME"
mkdir -p "$work/bin" "$work/outputs"
ln -s "$here/../stand-ins/stand-in" "$work/bin/sudo"
printf '%s\n' 'Disk /dev/sdx: 14.84 GiB, 15931539456 bytes, 31116288 sectors' >"$work/outputs/fdisk"
export PATH=$work/bin:$PATH STAND_IN_OUTPUTS=$work/outputs STAND_IN_LOG=$work/sudo.log
unset GDK_SCALE QT_SCALE_FACTOR

# The height of what is drawn in colour $3 (give or take its smoothed
# edges) within area $2 ("WxH+X+Y") of image $1.
text_height() {
  convert "$1" -crop "$2" +repage -fuzz 45% -fill white +opaque "$3" -fill black -opaque "$3" \
    -trim -format '%h' info:- 2>/dev/null
}

# Succeeds when the white label inside the button at area $2 of image $1
# keeps clear of the button's edges, 4 pixels in: it is not cut off.
label_inside() {
  local image=$1 area=$2 aw ah ax ay box bw bh bx by
  IFS='x+' read -r aw ah ax ay <<<"$area"
  box=$(convert "$image" -crop "$((aw - 8))x$((ah - 8))+$((ax + 4))+$((ay + 4))" +repage \
    -fuzz 20% -fill black +opaque white -format '%@' info:-)
  IFS='x+' read -r bw bh bx by <<<"$box"
  [ "$bw" -gt 10 ] && [ "$bx" -gt 0 ] && [ "$by" -gt 0 ] &&
    [ $((bx + bw)) -lt $((aw - 8)) ] && [ $((by + bh)) -lt $((ah - 8)) ]
}

# Runs the program at the X resources loaded now, $1 times the design's
# size: the prompt, the window, a message and the file chooser, each saved
# under $shots/at-$2*. Sets their sizes: prompt_size, window_at,
# message_size, chooser_size.
run_at() {
  local scale=$1 name=$shots/at-$2 prompt window message chooser x y w h
  "$binary" &
  pid=$!
  prompt=$(wait_for_any_dialog "$pid" 30) || fail "no password prompt at $2 %"
  read -r x y w h < <(window_geometry "$prompt")
  prompt_size="$w $h"
  save_window_image "$prompt" "$name-prompt.png"
  xdotool windowfocus --sync "$prompt"
  printf '%s' 'any password' | xdotool type --delay 20 --file -
  xdotool key Return
  window=$(wait_for_window Quorvane) || fail "no main window at $2 %"
  sleep 0.5
  read -r x y w h < <(window_geometry "$window")
  window_at="$x $y $w $h"
  save_window_image "$window" "$name.png"

  # Start with no disk chosen: a message.
  click_in_window "$window" $((575 * scale)) $((335 * scale))
  message=$(wait_for_any_dialog "$pid" 10) || fail "no message at $2 %"
  read -r x y w h < <(window_geometry "$message")
  message_size="$w $h"
  save_window_image "$message" "$name-message.png"
  press_keys_in_window "$message" Return
  wait_for_window_gone "$pid" "$message" || fail "the message stayed at $2 %"

  click_in_window "$window" $((390 * scale)) $((335 * scale))
  chooser=$(wait_for_window "Select File Boot") || fail "no file chooser at $2 %"
  sleep 0.5
  read -r x y w h < <(window_geometry "$chooser")
  chooser_size="$w $h"
  save_window_image "$chooser" "$name-chooser.png"
  press_keys_in_window "$chooser" Escape
  wait_for_no_window "Select File Boot" || fail "the chooser stayed at $2 %"

  close_window "$window"
  wait_for_exit "$pid" || fail "the program did not end at $2 %"
  pid=
}

# Succeeds when "w h" $2 is at least $3 tenths of "w h" $1 each way.
grown() {
  local w1 h1 w2 h2
  read -r w1 h1 <<<"$1"
  read -r w2 h2 <<<"$2"
  [ $((w2 * 10)) -ge $((w1 * $3)) ] && [ $((h2 * 10)) -ge $((h1 * $3)) ]
}

xrdb -nocpp -load - <<<'Xft.dpi: 96'
run_at 1 100
[ "$window_at" = "350 250 950 500" ] || fail "at 96 dpi the window is at $window_at, want 350 250 950 500"
prompt_100=$prompt_size message_100=$message_size chooser_100=$chooser_size

xrdb -nocpp -load - <<<'Xft.dpi: 192'
run_at 2 200
[ "$window_at" = "700 500 1900 1000" ] || fail "at 192 dpi the window is at $window_at, want 700 500 1900 1000"
grown "$prompt_100" "$prompt_size" 17 || fail "the password prompt is $prompt_size at 192 dpi, $prompt_100 at 96"
grown "$message_100" "$message_size" 17 || fail "the message is $message_size at 192 dpi, $message_100 at 96"
grown "$chooser_100" "$chooser_size" 19 || fail "the file chooser is $chooser_size at 192 dpi, $chooser_100 at 96"

# The title (black) and the red "File Boot: missing", twice as tall.
for check in "title #000000 150x60+400+25" "file-label #FF0000 300x30+315+250"; do
  read -r name colour area <<<"$check"
  IFS='x+' read -r aw ah ax ay <<<"$area"
  small=$(text_height "$shots/at-100.png" "$area" "$colour")
  big=$(text_height "$shots/at-200.png" "$((aw * 2))x$((ah * 2))+$((ax * 2))+$((ay * 2))" "$colour")
  [ -n "$small" ] && [ -n "$big" ] || fail "no $name text found"
  [ $((big * 10)) -ge $((small * 18)) ] && [ $((big * 10)) -le $((small * 22)) ] ||
    fail "the $name is $big pixels tall at 192 dpi, $small at 96: want twice"
done

# Browse's and Start's white labels stay inside their buttons.
for button in "Browse 100x50+340+310" "Start 100x50+525+310"; do
  read -r name area <<<"$button"
  IFS='x+' read -r aw ah ax ay <<<"$area"
  label_inside "$shots/at-100.png" "$area" || fail "$name's label does not fit at 96 dpi"
  label_inside "$shots/at-200.png" "$((aw * 2))x$((ah * 2))+$((ax * 2))+$((ay * 2))" ||
    fail "$name's label does not fit at 192 dpi"
done
echo "ok: at 192 dpi the window is 1900x1000 at 700,500, its text twice as tall, the labels inside their buttons;" \
  "prompt $prompt_100 -> $prompt_size, message $message_100 -> $message_size, chooser $chooser_100 -> $chooser_size"
