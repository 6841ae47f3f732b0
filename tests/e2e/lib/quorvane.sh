# Shell helpers that know the program's own screens: where its widgets sit,
# how its dialogs look, how its progress bar fills. Source x11.sh first.
# Every helper fails (non-zero) instead of waiting forever.

# Window-relative places of the widgets, and the dialogs' heights.
disk_choice_point="500 175"
browse_point="390 335"
start_point="575 335"
start_button_area=100x50+525+310
progress_area=800x25+70+410
password_prompt_height=112
message_height=87

# Inside its 2-pixel frame the bar has 796 columns, filled from the left in
# FL_DARK_BLUE, which this display shows as #00007F.
progress_inner_width=796
progress_fill_colour='#00007F'

# The bar's text once the card is good, as the program's table of stages
# says it (stage_table_test checks this copy against the table).
finished_stage_text='Finished!'

# Waits for the password prompt of process $1 and types what comes on
# standard input into it (a password never shows in a process list). The
# function named $2, when given, runs between the typing and the Return that
# answers: the moment a benchmark times from.
answer_password_prompt() {
  local prompt
  prompt=$(wait_for_dialog "$1" "$password_prompt_height") || return 1
  # The prompt takes keys once it is drawn; typing earlier loses them.
  sleep 0.3
  xdotool windowfocus --sync "$prompt"
  xdotool type --delay 20 --file -
  if [ -n "${2:-}" ]; then "$2"; fi
  xdotool key Return
}

# Prints the id of the shown main window of process $1; fails when there is
# none. By process, because a second copy's window has the same title; with
# --all, as xdotool otherwise takes any window that meets either condition.
print_main_window_of() {
  local id
  id=$(xdotool search --all --onlyvisible --pid "$1" --name '^Quorvane$' 2>/dev/null | head -n 1)
  [ -n "$id" ] && echo "$id"
}

# Prints the programs that a stand-in sudo's log $1 shows it was asked to run
# (the argument after -k -S), "arg fdisk" and the like, a line each. The
# disk list is read again whenever a disk comes or goes on this machine (the
# loop-device tests beside the caller make some), so the same program asked
# several times in a row is printed once.
programs_asked_of_sudo() {
  grep -A1 '^arg -S$' "$1" | grep '^arg ' | grep -vx 'arg -S' | grep -vx 'arg -k' | uniq || true
}

# Prints the disks that `fdisk -l` reports, the way the program lists them:
# "<device path>: <size>", in fdisk's order. Needs root.
fdisk_disk_entries() {
  fdisk -l 2>/dev/null | awk '
    function decimal(b) {
      if (b >= 999500000) return sprintf("%.1f GB", b / 1e9)
      if (b > 0 && b < 500000) return "less than 1 MB"
      return sprintf("%.0f MB", b / 1e6)
    }
    {
      sub(/^[ \t]+/, ""); sub(/[ \t]+$/, "")
      if (length($0) > 5 && substr($0, 6, 5) == "/dev/") {
        line = $0; sub(/,.*/, "", line); gsub(/Disk /, "", line)
        # The size as the program shows it: decimal, from the byte count.
        if (split($0, field, ",") >= 2 && field[2] ~ /^ [0-9]+ bytes$/) {
          count = field[2]; sub(/ bytes$/, "", count)
          path = line; sub(/:.*/, "", path)
          line = path ": " decimal(count + 0)
        }
        print line
      }
    }'
}

# Prints the 0-based position of device $1 among the entries on standard input.
entry_index_of() {
  awk -v device="$1" '{ path = $0; sub(/:.*/, "", path) } path == device { print NR - 1; found = 1; exit }
    END { if (!found) exit 1 }'
}

# Opens the disk list of main window $1 (process $2) with a click and prints
# the id of the menu that pops up.
open_disk_menu() {
  local window=$1 pid=$2
  # shellcheck disable=SC2086
  click_in_window "$window" $disk_choice_point
  poll_until 5 print_other_window "$window" "$pid" && return 0
  echo "clicking the disk list opened no menu" >&2
  return 1
}

# Prints the id of a shown window of process $2 other than $1 (a menu that
# popped up), once it has had a moment to draw; fails when there is none.
print_other_window() {
  local menu
  menu=$(xdotool search --onlyvisible --pid "$2" 2>/dev/null | grep -vx "$1" | head -n 1) || true
  [ -n "$menu" ] || return 1
  sleep 0.3   # let it draw its items
  echo "$menu"
}

# Picks item $3 (0-based) of the disk list of main window $1 (process $2)
# with the keyboard, as a user without a mouse would.
select_disk_item() {
  local window=$1 pid=$2 index=$3 menu keys=()
  menu=$(open_disk_menu "$window" "$pid") || return 1
  for _ in $(seq 0 "$index"); do keys+=(Down); done
  xdotool key --delay 50 "${keys[@]}" Return
  wait_for_window_gone "$pid" "$menu"
}

# Prints what the disk list of main window $1 shows, read by OCR (its arrow
# left out). The picture read is kept as $2 when given.
read_disk_choice() {
  local x y w h
  read -r x y w h < <(window_geometry "$1")
  read_screen_text "340x44+$((x + 313))+$((y + 153))" 7 "${2:-}"
}

# Presses Browse in main window $1 and chooses the file $2 in FLTK's own file
# dialog (see use_fltk_file_dialog) by typing its whole path.
choose_archive() {
  local window=$1 path=$2 dialog
  press_browse "$window"
  dialog=$(wait_for_window "Select File Boot") || return 1
  sleep 0.3
  xdotool windowfocus --sync "$dialog"
  xdotool key ctrl+a   # whatever the Filename field holds is replaced
  printf '%s' "$path" | type_stdin_into_window "$dialog"
  wait_for_no_window "Select File Boot"
}

# Presses Start in main window $1.
press_start() {
  # shellcheck disable=SC2086
  click_in_window "$1" $start_point
}

# Presses Browse in main window $1.
press_browse() {
  # shellcheck disable=SC2086
  click_in_window "$1" $browse_point
}

# Waits until the Start button of main window $1 is drawn active (bright red)
# again, which the program does once a run has returned; $2 is a scratch image.
wait_for_controls_back() {
  wait_for_colour "$2" "$1" "$start_button_area" '#FF0000' present 30
}

# Prints how many of the bar's inner columns are filled in image $1 of the
# main window, counted on a row above the label's text.
progress_filled_columns() {
  local x y
  x=$(echo "$progress_area" | cut -d+ -f2)
  y=$(echo "$progress_area" | cut -d+ -f3)
  convert "$1" -crop "800x1+${x}+$((y + 3))" +repage txt:- | { grep -c -i "$progress_fill_colour" || true; }
}

# Prints the bar's value (0 to 100) as its filling shows it in image $1.
progress_value_in() {
  local filled
  filled=$(progress_filled_columns "$1")
  echo $(((filled * 100 + progress_inner_width / 2) / progress_inner_width))
}

# Prints the bar's label in image $1 of the main window, read by OCR. The
# label is white on the filled part and black on the rest, so the filled part
# is turned negative before the two are read as one line. The picture read is
# kept as $2 when given.
read_progress_label_in() {
  local image=$1 keep=${2:-} x y edge picture status=0
  x=$(echo "$progress_area" | cut -d+ -f2)
  y=$(echo "$progress_area" | cut -d+ -f3)
  edge=$((3 + $(progress_filled_columns "$image")))
  picture=$(mktemp --suffix=.png)
  convert "$image" -crop "800x21+${x}+$((y + 2))" +repage \
    \( -clone 0 -crop "${edge}x21+0+0" +repage -negate \) \
    \( -clone 0 -crop "$((800 - edge))x21+${edge}+0" +repage \) \
    -delete 0 +append -colorspace gray -resize 400% -threshold 60% "$picture" &&
    tesseract "$picture" - --psm 7 2>/dev/null || status=$?
  if [ -n "$keep" ]; then cp "$picture" "$keep"; fi
  rm -f "$picture"
  return $status
}

# Waits for the run in main window $1 of process $2 to end, for at most $4
# seconds (default 180), and sets run_end to "finished" (the bar is full and
# reads "Finished") or "message" (the program showed a message; its id is in
# run_message). The last image of the window stays in $3; fails on time-out.
wait_for_run_end() {
  local window=$1 pid=$2 image=$3 seconds=${4:-180} label
  local deadline=$((SECONDS + seconds))
  run_end= run_message=
  while [ "$SECONDS" -lt "$deadline" ]; do
    run_message=$(xdotool search --all --onlyvisible --pid "$pid" --name '^$' 2>/dev/null | head -n 1) || true
    if [ -n "$run_message" ]; then
      sleep 0.5   # let it draw
      save_window_image "$window" "$image"
      run_end=message
      return 0
    fi
    save_window_image "$window" "$image"
    if [ "$(progress_value_in "$image")" -eq 100 ]; then
      label=$(read_progress_label_in "$image")
      # Matched without its "!", which OCR may read as another mark.
      if printf '%s' "$label" | grep -F "${finished_stage_text%!}" >/dev/null; then
        run_end=finished
        return 0
      fi
    fi
    sleep 0.5
  done
  echo "the run did not end within ${seconds}s" >&2
  return 1
}

# The way in to a run, as a user goes, written once for every script that
# installs: answers the password prompt of process $1 with what comes on
# standard input (see answer_password_prompt; $4 is its optional function),
# waits for the main window, picks disk $2 in its list and chooses archive $3
# through Browse. Sets window. Feed the password with a redirection, not a
# pipe: a pipe would run this in a subshell and window would be lost.
open_card_and_archive() {
  local pid=$1 device=$2 archive=$3 index
  window=
  answer_password_prompt "$pid" "${4:-}" || { echo "no password prompt" >&2; return 1; }
  window=$(poll_until 60 print_main_window_of "$pid") || { echo "the main window did not appear" >&2; return 1; }
  # The program lists the disks that fdisk reports; ours is the item at the same position.
  index=$(fdisk_disk_entries | entry_index_of "$device") || { echo "fdisk -l does not list $device" >&2; return 1; }
  select_disk_item "$window" "$pid" "$index" || { echo "could not pick item $index of the disk list" >&2; return 1; }
  choose_archive "$window" "$archive" || { echo "Browse did not take $archive" >&2; return 1; }
}

# Presses Start in main window $1 of process $2 and answers the question with
# Erase only when it names device $3; otherwise cancels it with Escape and
# fails. The question is read by OCR, its picture kept as $4 when given;
# without an OCR engine the disk's place in the list has to do. The function
# named $5, when given, runs at the last moment before the answer.
start_and_erase() {
  local window=$1 pid=$2 device=$3 keep=${4:-} just_before=${5:-} question text
  press_start "$window"
  # Before it asks, the program reads the disk list again and lists the
  # archive; under a sanitizer on a busy machine, 10 s was once not enough.
  question=$(wait_for_any_dialog "$pid" 30) || { echo "Start asked nothing within 30 s" >&2; return 1; }
  if command -v tesseract >/dev/null; then
    text=$(read_window_text "$question" "$keep") || text=
    if ! ocr_has "$text" "$device: "; then
      press_keys_in_window "$question" Escape
      echo "the question does not name $device; cancelled. It reads: $text" >&2
      return 1
    fi
  fi
  xdotool windowfocus --sync "$question"
  if [ -n "$just_before" ]; then "$just_before"; fi
  xdotool key alt+e
  wait_for_window_gone "$pid" "$question" || { echo "Alt+E did not answer the question" >&2; return 1; }
}
