#!/usr/bin/env bash
# Whether a long session leaks: 20 installations of a small archive, one after
# the other, in one session of the real program on one loop-device card,
# driven under X as a user would. After each run it prints the program's open
# descriptors, threads and resident memory, the mounts under /tmp and the
# entries that /tmp has gained since the start (each run's unpacking log,
# which stays by design, left out); at the end, per column, "ok" when every
# run is back at the first run's figure, else "differs".
#
#   sudo bash bench/soak.sh BUILD/quorvane [runs]
#
# Needs root (loop device, mounts) and uses $DISPLAY, else starts its own Xvfb.
# The card's work holds /tmp/quorvane-machine.lock, as the loop-device tests do.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
source "$repo/tests/e2e/lib/x11.sh"
source "$repo/tests/e2e/lib/quorvane.sh"

binary=${1:?usage: sudo bash bench/soak.sh BUILD/quorvane [runs]}
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
runs=${2:-20}
[ "$(id -u)" -eq 0 ] || { echo "bench/soak.sh needs root" >&2; exit 1; }

work=$(mktemp -d /tmp/quorvane-soak.XXXXXX)
pid= xvfb_pid= display_holder_pid= made_card= device=
uuids=()
say() { echo "soak: $*" >&2; }
fail() { echo "soak: FAILED: $*" >&2; exit 1; }
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  if [ -n "$made_card" ]; then bash "$repo/tests/loop/card.sh" teardown "$work/card" >/dev/null || true; fi
  local uuid
  for uuid in ${uuids[@]+"${uuids[@]}"}; do
    [[ $uuid =~ ^[0-9A-Fa-f-]+$ ]] || continue
    rm -f "/tmp/$uuid-log.txt"
    if [ -d "/tmp/$uuid" ] && ! findmnt -rn -o TARGET | grep -F "/tmp/$uuid" >/dev/null; then rm -rf "/tmp/$uuid"; fi
  done
  if [ -n "$display_holder_pid" ]; then kill "$display_holder_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then export XAUTHORITY=$HOME/.Xauthority; fi
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  exec {xvfb_out}<> <(:)
  Xvfb -displayfd "$xvfb_out" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  read -r -t 30 -u "$xvfb_out" number || fail "Xvfb did not start"
  export DISPLAY=:$number
  unset XAUTHORITY
fi
require_display
require_ocr

# A small root filesystem, as in the installation test.
mkdir -p "$work/tree/etc" "$work/tree/usr/bin" "$work/tree/boot/overlays"
echo soak >"$work/tree/etc/hostname"
printf '#!/bin/sh\necho hello\n' >"$work/tree/usr/bin/hello"
chmod 755 "$work/tree/usr/bin/hello"
echo "arm_64bit=1" >"$work/tree/boot/config.txt"
head -c 3000 /dev/urandom >"$work/tree/boot/overlays/extra.dtbo"
tar -C "$work/tree" -czf "$work/rootfs.tar.gz" .

exec {lock_fd}>/tmp/quorvane-machine.lock
say "waiting for /tmp/quorvane-machine.lock"
flock "$lock_fd"
made_card=1
device=$(bash "$repo/tests/loop/card.sh" setup "$work/card") || fail "could not set up a loop device"
[[ $device =~ ^/dev/loop[0-9]+$ ]] || fail "card.sh gave '$device', not a loop device"

tmp_entries() { ls -A /tmp | sort; }
tmp_before=$(tmp_entries)

export HOME=$work/home
use_fltk_file_dialog "$HOME"
"$binary" &
pid=$!
open_card_and_archive "$pid" "$device" "$work/rootfs.tar.gz" < <(printf '%s' 'any password') ||
  fail "could not pick $device and the archive"

# What /tmp has gained since the start, less the logs that stay by design.
gained_tmp_entries() {
  local logs
  logs=$(for uuid in ${uuids[@]+"${uuids[@]}"}; do echo "$uuid-log.txt"; done | sort)
  # The compiler's temporaries and the test kit's directories come from
  # builds and tests that others run on the same machine, never from the program.
  comm -13 <(printf '%s\n' "$tmp_before") <(tmp_entries) | comm -23 - <(printf '%s\n' "$logs") |
    tee -a "$work/gained" | grep -Ev '^(cc[A-Za-z0-9]{6}\..*|quorvane-test-.*)$' | grep -c . || true
}

columns=(descriptors threads rss_kib tmp_mounts tmp_gained)
declare -A first
differs=()
printf '%4s %12s %8s %10s %11s %11s %9s\n' run descriptors threads "VmRSS kB" "/tmp mounts" "/tmp gained" seconds
for run in $(seq "$runs"); do
  started=$SECONDS
  start_and_erase "$window" "$pid" "$device" || fail "run $run: could not start the run"
  wait_for_run_end "$window" "$pid" "$work/end.png" 180 || fail "run $run: the run did not end"
  [ "$run_end" = finished ] || fail "run $run: the run ended with a message: $(read_window_text "$run_message")"
  wait_for_controls_back "$window" "$work/after.png" || fail "run $run: Start did not come back"
  udevadm settle --timeout=30 2>/dev/null || true
  uuids+=("$(blkid -s UUID -o value "${device}p2")")

  declare -A now=(
    [descriptors]=$(ls "/proc/$pid/fd" | wc -l)
    [threads]=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
    [rss_kib]=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    [tmp_mounts]=$(findmnt -rn -o TARGET | grep -c '^/tmp/' || true)
    [tmp_gained]=$(gained_tmp_entries)
  )
  # /tmp is shared: name what came, so an entry of someone else's can be told apart.
  if [ "${now[tmp_gained]}" != 0 ]; then say "run $run: /tmp gained: $(sort -u "$work/gained" | tr '\n' ' ')"; fi
  rm -f "$work/gained"
  printf '%4s %12s %8s %10s %11s %11s %9s\n' "$run" "${now[descriptors]}" "${now[threads]}" "${now[rss_kib]}" \
    "${now[tmp_mounts]}" "${now[tmp_gained]}" "$((SECONDS - started))"
  for column in "${columns[@]}"; do
    if [ "$run" -eq 1 ]; then
      first[$column]=${now[$column]}
    elif [ "${now[$column]}" != "${first[$column]}" ]; then
      differs+=("$column")
    fi
  done
done

close_window "$window"
wait_for_exit "$pid" || fail "the program did not end after its window was closed"
pid=
printf '%4s' ""
for column in "${columns[@]}"; do
  if printf '%s\n' ${differs[@]+"${differs[@]}"} | grep -qx "$column"; then verdict=differs; else verdict=ok; fi
  printf ' %s=%s' "$column" "$verdict"
done
echo
