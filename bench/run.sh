#!/usr/bin/env bash
# What the tool costs beyond the commands it runs. On one 4 GiB loop-device
# card, for a .tar.gz, .tar.lz4 and .tar.lzo of the same stand-in root
# filesystem, it times:
#   - the bare procedure: bare_procedure.sh, the tool's commands typed out,
#     each privileged one through `sudo -k -S` with a test user's password;
#   - the tool's card operations run in-process by `driver`, with no window;
#   - the real program under X, driven as a user would drive it;
# with a recording `sudo` (and lsblk, udevadm, ls) first on PATH that
# time-stamps every command. Then it prints one table.
#
#   sudo bash bench/run.sh [--quick]
#
# --quick uses a small archive (about 50 MB) for trying the benchmark out.
# Needs root (loop device, test user). Uses $DISPLAY when the test user can
# reach it, else starts its own Xvfb. Builds and archives are kept under
# /var/tmp/quorvane-bench, so a second run skips them. The card's work holds
# /tmp/quorvane-machine.lock, which the project's loop-device tests hold too.
set -euo pipefail
umask 022
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
source "$repo/tests/e2e/lib/x11.sh"
source "$repo/tests/e2e/lib/quorvane.sh"
source "$repo/tests/e2e/lib/sudo_user.sh"

mode=full
case ${1:-} in
  "") ;;
  --quick) mode=quick ;;
  *) echo "usage: sudo bash bench/run.sh [--quick]" >&2; exit 2 ;;
esac

cache=/var/tmp/quorvane-bench
seed=1405
user=quorvane-bench
marker='quorvane benchmark user'
sudoers_file=/etc/sudoers.d/$user
ticks_per_second=$(getconf CLK_TCK)

say() { echo "bench: $*" >&2; }
fail() { echo "bench: FAILED: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/run.sh needs root: sudo bash bench/run.sh" >&2
  exit 1
fi
bash "$repo/scripts/install-deps.sh"
for tool in cmake xev xdotool stdbuf runuser useradd chpasswd visudo flock fusefat gzip lz4 lzop; do
  command -v "$tool" >/dev/null || fail "needs $tool"
done

mkdir -p "$cache"
chmod 755 "$cache"
work=$(mktemp -d "$cache/run.XXXXXX")
chmod 755 "$work"
shm=
made_user= made_sudoers= made_card= xvfb_pid= display_holder_pid=
runner_pid= pid= sampler_pid= xev_pid= stamper_pid=
uuids=()

stop_program() {
  local p
  for p in "$sampler_pid" "$xev_pid" "$stamper_pid" "$pid" "$runner_pid"; do
    if [ -n "$p" ] && kill -0 "$p" 2>/dev/null; then kill "$p" 2>/dev/null || true; fi
  done
  for p in "$sampler_pid" "$xev_pid" "$stamper_pid" "$runner_pid"; do
    if [ -n "$p" ]; then wait "$p" 2>/dev/null || true; fi
  done
  sampler_pid= xev_pid= stamper_pid= pid= runner_pid=
}
cleanup() {
  stop_program
  local point uuid
  for point in "$work/fat" "$work/ext"; do
    if mountpoint -q "$point" 2>/dev/null; then umount "$point" || umount -l "$point" || true; fi
  done
  # Unmounts whatever a run cut short left mounted, and detaches the card.
  if [ -n "$made_card" ]; then bash "$repo/tests/loop/card.sh" teardown "$work/card" >/dev/null || true; fi
  for uuid in ${uuids[@]+"${uuids[@]}"}; do
    [[ $uuid =~ ^[0-9A-Fa-f-]+$ ]] || continue
    rm -f "/tmp/$uuid-log.txt"
    if [ -d "/tmp/$uuid" ] && ! findmnt -rn -o TARGET | grep -F "/tmp/$uuid" >/dev/null; then rm -rf "/tmp/$uuid"; fi
  done
  remove_sudo_user
  if [ -n "$display_holder_pid" ]; then kill "$display_holder_pid" 2>/dev/null || true; fi
  stop_xvfb
  if [ -n "$shm" ]; then rm -rf "$shm"; fi
  # The logs of the last run stay for a closer look.
  if [ -d "$work/logs" ]; then rm -rf "$cache/last-run"; cp -r "$work/logs" "$cache/last-run" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- Build: the program, the driver and the helpers, in one tree per checkout.
build=$cache/build-$(printf '%s' "$repo" | md5sum | cut -c1-8)
say "building in $build"
{ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DQUORVANE_BENCH=ON &&
  cmake --build "$build" -j"$(nproc)"; } \
  >"$cache/build.log" 2>&1 || fail "the build failed; see $cache/build.log"
# The kinds of archive, by name ending, from the tool's own table of them.
mapfile -t kinds < <("$build/bench/archive_kinds" | cut -d' ' -f1)
[ "${#kinds[@]}" -gt 0 ] || fail "archive_kinds listed no kind of archive"

# ---- The archive: made once per generator version, mode and seed.
generator=$(md5sum "$here/make_tree.c" | cut -c1-8)
archives=$cache/archives-$mode-$seed-$generator
if [ ! -f "$archives/about" ]; then
  say "making the $mode archive in $archives (once)"
  rm -rf "$archives"
  mkdir -p "$archives/tree"
  "$build/bench/make_tree" "$archives/tree" "$seed" "$mode" >/dev/null
  # The same bytes every time: sorted names, fixed times and owners.
  tar -C "$archives/tree" --sort=name --format=gnu --mtime=@1700000000 --owner=0 --group=0 --numeric-owner \
    -cf "$archives/rootfs.tar" .
  gzip -n -6 -c "$archives/rootfs.tar" >"$archives/rootfs.tar.gz"
  lz4 -q -c "$archives/rootfs.tar" >"$archives/rootfs.tar.lz4"
  lzop -c "$archives/rootfs.tar" >"$archives/rootfs.tar.lzo"
  {
    echo "files $(find "$archives/tree" -type f | wc -l)"
    echo "bytes $(find "$archives/tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
    echo "boot_bytes $(find "$archives/tree/boot" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')"
  } >"$archives/about.new"
  rm -rf "$archives/tree" "$archives/rootfs.tar"
  mv "$archives/about.new" "$archives/about"
fi
for kind in "${kinds[@]}"; do
  [ -f "$archives/rootfs.tar.$kind" ] || fail "no .$kind archive is made: add it beside the others"
done
about() { awk -v key="$1" '$1 == key { print $2 }' "$archives/about"; }
archive_of() { echo "$archives/rootfs.tar.$1"; }

# The tool's tar arguments for an archive, and its decompressor, from the one table of them.
tar_args_for() { "$build/bench/archive_kinds" "$1" | awk '$1 == "unpack" { $1 = ""; print substr($0, 2) }'; }
decompressor_for() { "$build/bench/archive_kinds" "$1" | awk '$1 == "decompressor" { print $2 }'; }

# ---- Floors: decompression alone, and tar into memory.
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  shm=$(mktemp -d /dev/shm/quorvane-bench.XXXXXX)
else
  fail "needs /dev/shm to be a tmpfs for the tar floor"
fi
declare -A floor_decompress floor_tar
for kind in "${kinds[@]}"; do
  archive=$(archive_of "$kind")
  decompressor=("$(decompressor_for "$archive")" -dc)
  "${decompressor[@]}" "$archive" >/dev/null   # the archive into the page cache first
  t0=$EPOCHREALTIME
  "${decompressor[@]}" "$archive" >/dev/null
  t1=$EPOCHREALTIME
  floor_decompress[$kind]=$(echo "$t0 $t1" | awk '{ printf "%.1f", $2 - $1 }')
  rm -rf "$shm/tree"
  mkdir "$shm/tree"
  t0=$EPOCHREALTIME
  # shellcheck disable=SC2046
  tar -C "$shm/tree" --numeric-owner --xattrs --xattrs-include='*' $(tar_args_for "$archive") "$archive" >/dev/null
  t1=$EPOCHREALTIME
  floor_tar[$kind]=$(echo "$t0 $t1" | awk '{ printf "%.1f", $2 - $1 }')
  say "floors $kind: decompress ${floor_decompress[$kind]} s, tar into tmpfs ${floor_tar[$kind]} s"
done
mv "$shm/tree/boot" "$shm/boot"
rm -rf "$shm/tree"

# ---- The .tar.gz listing (as the tool runs it) by each .gz decompressor
# installed: the tool takes igzip, else pigz, else gzip.
declare -A gz_listing
for program in igzip pigz gzip; do
  if ! command -v "$program" >/dev/null; then gz_listing[$program]="-"; continue; fi
  t0=$EPOCHREALTIME
  tar --acls -tvv -R -I "$program" -f "$(archive_of gz)" >/dev/null
  t1=$EPOCHREALTIME
  gz_listing[$program]=$(echo "$t0 $t1" | awk '{ printf "%.1f", $2 - $1 }')
  say "listing the .tar.gz with $program: ${gz_listing[$program]} s"
done

# ---- The test user, whose password sudo really checks on every call.
make_sudo_user "$work" || fail "could not make the test user"

# What the user runs, and the recorder first on its PATH.
mkdir -p "$work/bin" "$work/rec/bin" "$work/home" "$work/logs"
cp "$build/quorvane" "$build/quorvane-probe" "$build/bench/driver" "$build/bench/archive_kinds" "$here/bare_procedure.sh" "$work/bin/"
cp "$build/bench/record_command" "$work/rec/bin/"
# tar too: the program lists the archive itself (whether it holds ACLs), beside the first stages.
for name in sudo lsblk udevadm ls tar; do ln -s record_command "$work/rec/bin/$name"; done
use_fltk_file_dialog "$work/home"
chown -R "$user" "$work/home" "$work/rec"
log=$work/rec/commands.log

# ---- A display the test user can reach.
if [ -z "${XAUTHORITY:-}" ] && [ -f "${HOME:-}/.Xauthority" ]; then export XAUTHORITY=$HOME/.Xauthority; fi
user_reaches_display() {
  [ -n "${DISPLAY:-}" ] && runuser -u "$user" -- env DISPLAY="$DISPLAY" HOME="$work/home" xdpyinfo >/dev/null 2>&1
}
if ! user_reaches_display; then
  unset XAUTHORITY
  start_xvfb || fail "could not start Xvfb"
  user_reaches_display || fail "no display that the test user can reach"
fi
require_display

as_user() {
  runuser -u "$user" -- env DISPLAY="$DISPLAY" HOME="$work/home" PATH="$work/rec/bin:/usr/sbin:/usr/bin:/sbin:/bin" "$@"
}
# The recorder's lines so far, moved to logs/$1.
keep_log() { mv "$log" "$work/logs/$1" 2>/dev/null || : >"$work/logs/$1"; }

# Seconds, from two times.
span() { echo "$1 $2" | awk '{ printf "%.3f", $2 - $1 }'; }

# ---- The real program, once per kind.

# Prints the time and syscall number of the UI thread of process $1 at every
# change, sampled every 10 ms, until it ends: clock_nanosleep (230) is the
# waiting animation between two frames.
sample_ui_thread() {
  local target=$1 last= nr rest never
  exec {never}<> <(:)
  while read -r nr rest 2>/dev/null <"/proc/$target/syscall"; do
    if [ "$nr" != "$last" ]; then
      printf '%s %s\n' "$EPOCHREALTIME" "$nr"
      last=$nr
    fi
    read -t 0.01 -u "$never" rest || true
  done
}

stamp_lines() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

declare -A startup_seconds startup_sudo_seconds startup_before startup_after program_total peak_kib
# Starts the program as the user, with every window mapped on the display
# time-stamped, to see the main window appear; sets pid and runner_pid.
start_program() {
  local kind=$1 out=$2
  # Every window mapped on the display, time-stamped, to see the main window appear.
  mkfifo "$out.xev-fifo"
  stdbuf -oL xev -root -event substructure >"$out.xev-fifo" 2>/dev/null &
  xev_pid=$!
  stamp_lines <"$out.xev-fifo" >"$out.xev" &
  stamper_pid=$!

  runuser -u "$user" -- env DISPLAY="$DISPLAY" HOME="$work/home" \
    PATH="$work/rec/bin:/usr/sbin:/usr/bin:/sbin:/bin" "$work/bin/quorvane" &
  runner_pid=$!
  for _ in $(seq 100); do
    pid=$(pgrep -P "$runner_pid" | head -n 1) || true
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || fail "$kind: the program did not start"
}

# Types the password, picks the card and the archive, presses Start and
# answers Erase; sets window, enter_time and erase_time.
start_the_run() {
  local kind=$1 out=$2 archive=$3
  open_card_and_archive "$pid" "$device" "$archive" note_enter_time < <(printf '%s' "$password") ||
    fail "$kind: could not pick the card and the archive"
  start_and_erase "$window" "$pid" "$device" "" begin_erase_timing || fail "$kind: could not start the run"
}
# Taken before xdotool starts: the figures include its start-up, a few ms.
note_enter_time() { enter_time=$EPOCHREALTIME; }
begin_erase_timing() {
  sample_ui_thread "$pid" >"$out.ui" &
  sampler_pid=$!
  erase_time=$EPOCHREALTIME
}

# Waits for the run to end and for the program to leave its waiting
# animation, then closes it; sets finished_time.
wait_for_the_run() {
  local kind=$1 out=$2
  # Cheap waiting, so the watching costs the machine little: the last
  # command is the check of the boot filesystem; then the UI thread leaves
  # the animation's sleep for good.
  local deadline=$((SECONDS + 3600)) checks
  while :; do
    checks=$(grep -c '^sudo .* fsck\.fat -n ' "$log" || true)
    [ "$checks" -ge 1 ] && break
    if [ -n "$(xdotool search --all --onlyvisible --pid "$pid" --name '^$' 2>/dev/null)" ]; then
      save_window_image "$window" "$out-message.png"
      fail "$kind: the program showed a message during the run; see $out-message.png"
    fi
    [ "$SECONDS" -lt "$deadline" ] || fail "$kind: the run did not end within an hour"
    sleep 1
  done
  local last
  for _ in $(seq 300); do
    last=$(tail -n 1 "$out.ui")
    if [ "${last#* }" != 230 ] && [ "$(span "${last%% *}" "$EPOCHREALTIME" | awk '{ print ($1 > 0.8) }')" = 1 ]; then
      finished_time=${last%% *}
      break
    fi
    sleep 0.1
  done
  [ -n "$finished_time" ] || fail "$kind: the program did not leave its waiting animation"
  wait_for_run_end "$window" "$pid" "$out-end.png" 30 || fail "$kind: the run did not end"
  [ "$run_end" = finished ] || fail "$kind: the run ended with a message"
  peak_kib[$kind]=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")

  close_window "$window"
  wait_for_exit "$runner_pid" || fail "$kind: the program did not end after its window was closed"
  runner_pid= pid=
  stop_program
  rm -f "$out.xev-fifo"
  keep_log "program-$kind.log"
  uuids+=("$(awk '$1 == "sudo" && / mount .*\/tmp\// { n = split($NF, p, "/"); print p[3]; exit }' "$work/logs/program-$kind.log")")
}

# What the run cost: the start-up, where it went, and the whole installation.
record_figures() {
  local kind=$1 out=$2
  # The main window's id, as xev prints it.
  local window_hex
  window_hex=$(printf '0x%x' "$window")
  local window_time
  window_time=$(awk -v after="$enter_time" -v id="$window_hex" '
    /MapNotify event/ { t = $1; next }
    t != "" && $0 ~ ("window " id ",") && t >= after { print t; exit }
    { t = "" }' "$out.xev")
  [ -n "$window_time" ] || fail "$kind: xev saw no map of the main window"
  startup_seconds[$kind]=$(span "$enter_time" "$window_time")
  startup_sudo_seconds[$kind]=$(awk '$1 == "sudo" && ($10 == "true" || ($10 == "fdisk" && $11 == "-l")) { s += $3 - $2 }
    END { printf "%.3f", s }' "$work/logs/program-$kind.log")
  # Where the rest of the start-up goes: before the check, and after the list.
  startup_before[$kind]=$(awk -v t="$enter_time" '$1 == "sudo" && $10 == "true" { printf "%.3f", $2 - t; exit }' \
    "$work/logs/program-$kind.log")
  startup_after[$kind]=$(awk -v t="$window_time" '$1 == "sudo" && $10 == "fdisk" { printf "%.3f", t - $3; exit }' \
    "$work/logs/program-$kind.log")
  echo "$erase_time $finished_time" >"$out.span"
  program_total[$kind]=$(span "$erase_time" "$finished_time")
  say "program $kind: ${program_total[$kind]} s; password to window ${startup_seconds[$kind]} s"
}

run_program() {
  local kind=$1 archive out=$work/logs/program-$1
  local window enter_time erase_time finished_time
  archive=$(archive_of "$kind")
  : >"$log"
  chown "$user" "$log"
  start_program "$kind" "$out"
  start_the_run "$kind" "$out" "$archive"
  wait_for_the_run "$kind" "$out"
  record_figures "$kind" "$out"
}

# ---- The card: under the machine lock, so no loop-device test runs beside it.
exec {lock_fd}>/tmp/quorvane-machine.lock
say "waiting for /tmp/quorvane-machine.lock"
flock "$lock_fd"
made_card=1
device=$(bash "$repo/tests/loop/card.sh" setup "$work/card" 4G) || fail "could not set up a loop device"
[[ $device =~ ^/dev/loop[0-9]+$ ]] || fail "card.sh gave '$device', not a loop device"
say "card: $device (4 GiB image)"

declare -A bare_total driver_total
for kind in "${kinds[@]}"; do
  archive=$(archive_of "$kind")

  say "bare procedure, $kind"
  : >"$log"
  chown "$user" "$log"
  uuid=$(printf '%s\n' "$password" | as_user bash "$work/bin/bare_procedure.sh" "$device" "$archive" \
    2>"$work/logs/bare-$kind.err") || fail "bare procedure, $kind: $(tail -n 5 "$work/logs/bare-$kind.err")"
  uuids+=("$uuid")
  keep_log "bare-$kind.log"
  # From the erase (the first umount) to the end of the last command.
  bare_total[$kind]=$(awk '$1 == "sudo" && $10 == "umount" && !s { s = $2 } { e = $3 } END { printf "%.3f", e - s }' \
    "$work/logs/bare-$kind.log")
  say "bare $kind: ${bare_total[$kind]} s"

  say "tool operations in-process, $kind"
  : >"$log"
  chown "$user" "$log"
  printf '%s\n' "$password" | as_user "$work/bin/driver" "$device" "$archive" >"$work/logs/driver-$kind.out" ||
    fail "driver, $kind: $(cat "$work/logs/driver-$kind.out")"
  uuids+=("$(awk '$1 == "uuid" { print $2 }' "$work/logs/driver-$kind.out")")
  keep_log "driver-$kind.log"
  driver_total[$kind]=$(awk '$1 == "total" { printf "%.3f", $2 }' "$work/logs/driver-$kind.out")
  say "driver $kind: ${driver_total[$kind]} s"

  say "the program under X, $kind"
  run_program "$kind"
done

# sudo alone, five times each, as the program's start-up calls it.
: >"$log"
chown "$user" "$log"
for _ in 1 2 3 4 5; do
  printf '%s\n' "$password" | as_user sudo -k -S true >/dev/null 2>&1 || fail "sudo true as $user"
  printf '%s\n' "$password" | as_user sudo -k -S fdisk -l >/dev/null 2>&1 || fail "sudo fdisk -l as $user"
done
keep_log sudo-alone.log
median_of() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] }'; }
sudo_true_alone=$(awk '$10 == "true" { print $3 - $2 }' "$work/logs/sudo-alone.log" | median_of)
sudo_fdisk_alone=$(awk '$10 == "fdisk" { print $3 - $2 }' "$work/logs/sudo-alone.log" | median_of)

# What the FAT partition costs here: boot/ copied onto it through the FUSE
# helper, against the same files copied onto the ext4 partition.
partition1=${device}p1 partition2=${device}p2
mkfs.vfat -F32 "$partition1" >/dev/null
mkdir -p "$work/fat" "$work/ext"
mount "$partition1" "$work/fat" >/dev/null 2>&1 || fail "could not mount $partition1"
t0=$EPOCHREALTIME
cp -r "$shm/boot/." "$work/fat/"
umount "$work/fat"   # the helper writes everything back before it returns
t1=$EPOCHREALTIME
fat_seconds=$(span "$t0" "$t1")
mount "$partition2" "$work/ext"
t0=$EPOCHREALTIME
cp -r "$shm/boot" "$work/ext/bench-boot-copy"
sync -f "$work/ext"
t1=$EPOCHREALTIME
ext_seconds=$(span "$t0" "$t1")
rm -rf "$work/ext/bench-boot-copy"
umount "$work/ext"

bash "$repo/tests/loop/card.sh" teardown "$work/card" >/dev/null
made_card=
flock -u "$lock_fd"

# ---- The table.
# Per program run: the time after the erase in which at least one of its
# commands ran (the archive's ACL listing runs beside the first stages, so
# commands can overlap and are counted once); the designed polling wait,
# counted for each long stage from the end of its last command to the
# program's next step (the next command to start, or "Finished!"), less any
# time a command ran meanwhile; the listing's own time; CPU during tar.
analyse_program() {
  local kind=$1
  sort -k2,2n "$work/logs/program-$kind.log" | awk -v span_file="$work/logs/program-$kind.span" -v tick="$ticks_per_second" '
    # How much of [a, b] the merged command spans cover.
    function covered(a, b,   j, x, y, sum) {
      for (j = 1; j <= m; j++) {
        x = (us[j] > a) ? us[j] : a; y = (ue[j] < b) ? ue[j] : b
        if (y > x) sum += y - x
      }
      return sum
    }
    # Where the program goes on after command i: the first command to start after it ends.
    function next_start(i,   j, t) {
      t = finished
      for (j = 1; j <= n; j++) if (start[j] >= end[i] && start[j] < t) t = start[j]
      return t
    }
    BEGIN { getline line < span_file; split(line, s, " "); erase = s[1]; finished = s[2] }
    # The listing starts before the erase question is answered (and may end before it is); only its time
    # after the answer counts among the commands, its own row shows all of it.
    $1 == "tar" { listing += $3 - $2 }
    # Disk events during a run (another device attached, say) make the disk list read itself again once the
    # run has ended, which can be before the bench sees "Finished!": not part of the installation.
    $1 == "sudo" && $10 == "fdisk" && $12 == "" { next }
    $3 >= erase {
      n++; start[n] = ($2 > erase) ? $2 : erase; end[n] = $3; name[n] = $1; prog[n] = $10; c0[n] = $5; c1[n] = $6
      # The unpacking tar, not the read-back tar -d.
      if (prog[n] == "tar" && $11 == "-d") prog[n] = "tar -d"
    }
    END {
      for (i = 1; i <= n; i++) {
        if (m > 0 && start[i] <= ue[m]) { if (end[i] > ue[m]) ue[m] = end[i] }
        else { m++; us[m] = start[i]; ue[m] = end[i] }
      }
      for (i = 1; i <= m; i++) commands += ue[i] - us[i]
      last = 0
      for (i = 1; i <= n; i++) {
        if (end[i] > last) last = end[i]
        if (name[i] == "sudo" && (prog[i] == "mkswap" || prog[i] == "tar")) {
          b = next_start(i); poll += (b - end[i]) - covered(end[i], b)
        }
        if (name[i] == "sudo" && prog[i] == "tar") cpu = (c1[i] - c0[i]) / tick / (end[i] - start[i]) * 100
      }
      poll += finished - last
      total = finished - erase
      printf "%.3f %.3f %.3f %.3f %.4f %.3f\n", commands, poll, total - commands - poll, total, cpu, listing
    }'
}
# How long the program waited after the erase answer for the archive's
# listing to end: nothing is written before it is known that the archive fits.
listing_wait() {
  local erase
  read -r erase _ <"$work/logs/program-$1.span"
  awk -v erase="$erase" '$1 == "tar" { w = $3 - erase } END { printf "%.2f", (w > 0) ? w : 0 }' "$work/logs/program-$1.log"
}
# A figure the in-process driver printed, in format $3, divided by $4 (1 if not given).
driver_figure() {
  awk -v n="$2" -v f="$3" -v d="${4:-1}" '$1 == n { v = sprintf(f, $2 / d) } END { printf "%s", (v == "") ? "-" : v }' \
    "$work/logs/driver-$1.out"
}
command_seconds() { awk -v p="$2" '$1 == "sudo" && $10 == p { s += $3 - $2 } END { printf "%.1f", s }' "$work/logs/$1"; }
# The probe is started by its full path; the checks are the commands that read
# the card back after the unpacking (and the superblock's look right after the mount).
probe_seconds() { awk '$1 == "sudo" && $10 ~ /quorvane-probe$/ { s += $3 - $2 } END { printf "%.2f", s }' "$work/logs/$1"; }
# The read-back: sudo tar -d of the archive against the card mounted read-only
# (its mounts and unmounts are a few hundredths), and the unpacking's tar.
read_back_seconds() { awk '$1 == "sudo" && $10 == "tar" && $11 == "-d" { s += $3 - $2 } END { printf "%.1f", s }' "$work/logs/$1"; }
unpack_seconds() { awk '$1 == "sudo" && $10 == "tar" && $11 != "-d" { s += $3 - $2 } END { printf "%.1f", s }' "$work/logs/$1"; }
read_back_share() {
  echo "$(read_back_seconds "$1") $(unpack_seconds "$1")" | awk '{ printf "%.0f%%", ($2 > 0) ? 100 * $1 / $2 : 0 }'
}
check_seconds() {
  awk '$1 == "sudo" && ($10 == "blockdev" || $10 == "dumpe2fs" || $10 == "e2fsck" || $10 == "fsck.fat") { s += $3 - $2 }
    END { printf "%.2f", s }' "$work/logs/$1"
}

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
cpu_model=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
memory_gib=$(awk '/^MemTotal/ { printf "%.0f", $2 / 1048576 }' /proc/meminfo)
virt=$(systemd-detect-virt 2>/dev/null || true)
boot_bytes=$(about boot_bytes)

row() { printf '%-46s' "$1"; shift; printf ' %12s' "$@"; echo; }
mark() { [ "$1" = 1 ] && echo "ok" || echo "MISSED"; }

declare -A commands poll other cpu listing
for kind in "${kinds[@]}"; do
  read -r commands[$kind] poll[$kind] other[$kind] _ cpu[$kind] listing[$kind] < <(analyse_program "$kind")
done

echo
echo "Quorvane benchmark ($mode): $(date -u '+%Y-%m-%d %H:%M UTC'), git $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?')"
echo "Machine: $(nproc) cores ($cpu_model), $memory_gib GiB RAM, Linux $(uname -r)${virt:+, $virt container/VM}"
echo "Archive: $(mib "$(about bytes)") unpacked in $(about files) files, boot/ $(mib "$boot_bytes"); card: 4 GiB loop device"
echo
row "" $(for k in "${kinds[@]}"; do printf '.tar.%s ' "$k"; done)
row "archive size [MiB]" $(for k in "${kinds[@]}"; do awk -v b="$(stat -c %s "$(archive_of "$k")")" 'BEGIN { printf "%.1f ", b / 1048576 }'; done)
row "bare procedure (sudo -k -S), from erase [s]" $(for k in "${kinds[@]}"; do printf '%.1f ' "${bare_total[$k]}"; done)
row "  of which tar [s]" $(for k in "${kinds[@]}"; do command_seconds "bare-$k.log" tar; printf ' '; done)
row "tool operations in-process, no window [s]" $(for k in "${kinds[@]}"; do printf '%.1f ' "${driver_total[$k]}"; done)
row "program under X, erase to Finished [s]" $(for k in "${kinds[@]}"; do printf '%.1f ' "${program_total[$k]}"; done)
row "ratio program / bare" $(for k in "${kinds[@]}"; do echo "${program_total[$k]} ${bare_total[$k]}" | awk '{ printf "%.2f ", $1 / $2 }'; done)
row "program: its commands [s]" $(for k in "${kinds[@]}"; do printf '%.1f ' "${commands[$k]}"; done)
row "  capacity probe before parted [s]" $(for k in "${kinds[@]}"; do probe_seconds "program-$k.log"; printf ' '; done)
row "  unpacking, sudo tar [s]" $(for k in "${kinds[@]}"; do unpack_seconds "program-$k.log"; printf ' '; done)
row "  read-back, sudo tar -d [s]" $(for k in "${kinds[@]}"; do read_back_seconds "program-$k.log"; printf ' '; done)
row "  read-back / unpacking (lz4, lzo <= 25%; gz <= 40%)" $(for k in "${kinds[@]}"; do read_back_share "program-$k.log"; printf ' '; done)
row "  card checks (flush, dumpe2fs, fsck) [s]" $(for k in "${kinds[@]}"; do check_seconds "program-$k.log"; printf ' '; done)
row "  archive ACL listing, beside the others [s]" $(for k in "${kinds[@]}"; do printf '%.1f ' "${listing[$k]}"; done)
row "  waited for the listing after the answer [s]" $(for k in "${kinds[@]}"; do listing_wait "$k"; printf ' '; done)
row "  .tar.gz listing alone, igzip / pigz / gzip [s]" $(for k in "${kinds[@]}"; do
  [ "$k" = gz ] && printf '%s/%s/%s ' "${gz_listing[igzip]}" "${gz_listing[pigz]}" "${gz_listing[gzip]}" || printf -- '- '; done)
row "  listing wait, answer at once [s]" $(for k in "${kinds[@]}"; do driver_figure "$k" listing_wait_0 '%.2f'; printf " "; done)
row "  listing wait, answer after 3 s [s]" $(for k in "${kinds[@]}"; do driver_figure "$k" listing_wait_3 '%.2f'; printf " "; done)
row "program: designed polling wait [s]" $(for k in "${kinds[@]}"; do printf '%.1f ' "${poll[$k]}"; done)
row "program: everything else (target < 2 s)" $(for k in "${kinds[@]}"; do printf '%.2f ' "${other[$k]}"; done)
row "program CPU during tar, line on, % core (<= 0.1)" $(for k in "${kinds[@]}"; do printf '%.3f ' "${cpu[$k]}"; done)
row "flush: line's first left / meminfo dirty [MB]" $(for k in "${kinds[@]}"; do
  printf '%s/%s ' "$(driver_figure "$k" first_left_bytes '%.0f' 1e6)" "$(driver_figure "$k" dirty_bytes '%.0f' 1e6)"; done)
row "program peak RSS VmHWM, MiB (< 12 MB)" $(for k in "${kinds[@]}"; do awk -v k="${peak_kib[$k]}" 'BEGIN { printf "%.1f ", k / 1024 }'; done)
row "password accepted -> window [s]" $(for k in "${kinds[@]}"; do printf '%.3f ' "${startup_seconds[$k]}"; done)
row "  sudo true + sudo fdisk -l within it [s]" $(for k in "${kinds[@]}"; do printf '%.3f ' "${startup_sudo_seconds[$k]}"; done)
row "  Return key -> sudo true starts [s]" $(for k in "${kinds[@]}"; do printf '%.3f ' "${startup_before[$k]}"; done)
row "  sudo fdisk -l ends -> window mapped [s]" $(for k in "${kinds[@]}"; do printf '%.3f ' "${startup_after[$k]}"; done)
row "floor: decompress to /dev/null [s]" $(for k in "${kinds[@]}"; do printf '%s ' "${floor_decompress[$k]}"; done)
row "floor: tar into tmpfs [s]" $(for k in "${kinds[@]}"; do printf '%s ' "${floor_tar[$k]}"; done)
echo
echo "sudo -k -S alone (median of 5): true $sudo_true_alone s, fdisk -l $sudo_fdisk_alone s"
echo "FAT: this kernel has no vfat, so the boot partition goes through the FUSE helper fusefat:"
echo "  boot/ ($(mib "$boot_bytes")) takes $fat_seconds s onto FAT ($(awk -v b="$boot_bytes" -v t="$fat_seconds" 'BEGIN { printf "%.2f", b / 1048576 / t }') MiB/s), $ext_seconds s onto the ext4 partition;"
echo "  boot/ is $(awk -v b="$boot_bytes" -v a="$(about bytes)" 'BEGIN { printf "%.0f", b / a * 100 }') % of the unpacked bytes," \
  "but that copy alone is $(awk -v f="$fat_seconds" -v t="$(command_seconds bare-gz.log tar)" 'BEGIN { printf "%.0f", f / t * 100 }') % of tar's time on the card (bare, .tar.gz)."
echo
echo "Targets (program, beyond its commands):"
for k in "${kinds[@]}"; do
  printf '  .tar.%-4s everything else < 2 s: %s; CPU <= 0.1 %%: %s; RSS < 12 MB: %s; startup < sudo calls + 50 ms: %s\n' "$k" \
    "$(mark "$(awk -v v="${other[$k]}" 'BEGIN { print (v < 2) }')")" \
    "$(mark "$(awk -v v="${cpu[$k]}" 'BEGIN { print (v <= 0.1) }')")" \
    "$(mark "$(awk -v v="${peak_kib[$k]}" 'BEGIN { print (v * 1024 < 12000000) }')")" \
    "$(mark "$(awk -v a="${startup_seconds[$k]}" -v b="${startup_sudo_seconds[$k]}" 'BEGIN { print (a < b + 0.05) }')")"
done
