#!/usr/bin/env bash
# Makes a throw-away "SD card" for tests: a sparse image file (1 GiB unless a
# size such as 4G is given) attached as a loop device with partition scanning,
# plus what this machine lacks for the card commands to work on it unchanged.
#
#   card.sh setup <workdir> [size]   prints the loop device, e.g. /dev/loop0
#   card.sh fake <workdir> <claimed> <real> <mode>
#                                a counterfeit card instead: the loop device is
#                                made from the file of fake_card.py's FUSE store
#                                in <workdir>/store, which claims <claimed> bytes
#                                and keeps <real> (mode wrap, drop, good or alter, and
#                                switched by writing to <workdir>/store/mode);
#                                every write lands in <workdir>/writes.log
#   card.sh teardown <workdir>   undoes everything setup did; safe to repeat
#   card.sh report <workdir>     prints what udev and the kernel show of the
#                                card, for a test that failed on it
#
# Needs root; exits 77 (the "skipped" status of the test scripts) otherwise.
#
# What setup arranges, and why:
# - /dev/disk/by-uuid is kept by udev, which is not always running here. When
#   setup has to start it, teardown stops it again.
# - The kernel here cannot read msdos partition tables. parted adds the
#   partitions itself (BLKPG), but anything that makes the kernel re-read the
#   table drops them again, and udev's watch on the whole disk does exactly
#   that whenever a writer closes it. A rule for this one loop device turns
#   that watch off; its partitions keep theirs, so mkfs on a partition still
#   brings the new UUID into /dev/disk/by-uuid.
# - The kernel has no vfat either. mount(8) then hands FAT to a mount.vfat
#   helper, which we provide through the FUSE driver fusefat, so `mount
#   /dev/loop0p1 dir` works as it would on a desktop.
# Everything setup changes outside <workdir> is written down inside it, so
# teardown removes exactly that.
set -u

usage() {
  echo "usage: $0 setup <workdir> [size] | fake <workdir> <claimed> <real> <mode> | teardown <workdir> | report <workdir>" >&2
  exit 2
}

[ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$1" = setup ]; } || { [ $# -eq 5 ] && [ "$1" = fake ]; } || usage
action=$1
workdir=$2
size=${3:-1G}

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root for loop devices" >&2
  exit 77
fi

image=$workdir/card.img
store=$workdir/store
rules_dir=/run/udev/rules.d
vfat_helper=/usr/sbin/mount.vfat

udevd=$(dirname "$0")/udevd.sh

udev_answers() {
  udevadm control --ping --timeout=2 >/dev/null 2>&1
}

rule_path_for() {
  echo "$rules_dir/99-quorvane-test-nowatch-${1##*/}.rules"
}

kernel_has_vfat() {
  grep -qw vfat /proc/filesystems || modprobe -q vfat 2>/dev/null
}

# The devices that are backed by our image: only these are ever detached.
# A fake card's file is found by its name: a store that died can no longer
# be looked at, and its device must go all the same.
devices_of_image() {
  if [ -f "$workdir/fake-card-pid" ]; then
    losetup -n -l -O NAME,BACK-FILE 2>/dev/null | awk -v file="$image" '$2 == file { print $1 }'
    return 0
  fi
  [ -e "$image" ] || return 0
  losetup -n -O NAME -j "$image" 2>/dev/null
}

# The device was just attached to an empty image, so it has no partitions:
# a link in /dev/disk that names one of its partitions was left by an earlier
# device of the same number that went while no udevd ran (a run that was
# killed, a device detached by hand), and the program would take its UUID
# for the new filesystem's.
# One find for all the links: a readlink for each link took half a second.
remove_stale_links() {
  find /dev/disk -mindepth 2 -maxdepth 2 -type l -lname "*/${1##*/}p[0-9]*" -delete 2>/dev/null
  return 0
}

# What the card's loop device needs of this machine: udev, and a way to mount FAT.
prepare() {
  bash "$udevd" start "$workdir" || return 1

  if ! kernel_has_vfat && [ ! -e /sbin/mount.vfat ] && [ ! -e "$vfat_helper" ]; then
    cat >"$vfat_helper" <<'EOF'
#!/bin/sh
# Installed by the tests' loop-device harness and removed by it: this kernel
# has no vfat, so FAT is mounted through FUSE (rw+ turns on writing; blkdev
# makes umount wait until the driver has written everything back; -o ro, as
# for the read-back, opens it read-only).
# mount(8) calls it as: mount.vfat DEVICE DIR [-sfnv] [-N ns] [-o OPTS] [-t TYPE]
device=$1 dir=$2
write=rw+,
while [ $# -gt 0 ]; do
  [ "$1" = -o ] && case ",$2," in *,ro,*) write=ro, ;; esac
  shift
done
exec fusefat -o "${write}blkdev,fsname=$device" "$device" "$dir" >/dev/null
EOF
    chmod 755 "$vfat_helper"
    echo "$vfat_helper" >"$workdir/installed-mount-vfat"
  fi
}

setup() {
  mkdir -p "$workdir" || exit 1
  workdir=$(cd "$workdir" && pwd) || exit 1
  image=$workdir/card.img
  prepare || return 1
  rm -f "$image"
  truncate -s "$size" "$image" || return 1
  attach
}

# The store runs in a session of its own, so that nothing which ends the
# caller's process group ends the card under the loop device.
fake() {
  local claimed=$3 real=$4 mode=$5
  mkdir -p "$workdir" || exit 1
  workdir=$(cd "$workdir" && pwd) || exit 1
  store=$workdir/store
  image=$store/card
  prepare || return 1
  mkdir -p "$store" || return 1
  rm -f "$workdir/fake-backing" "$workdir/writes.log"
  setsid /usr/bin/python3 "$(dirname "$0")/fake_card.py" "$store" "$workdir/fake-backing" \
    "$(numfmt --from=iec "$claimed")" "$(numfmt --from=iec "$real")" "$mode" "$workdir/writes.log" \
    </dev/null >"$workdir/fake-card.out" 2>&1 &
  echo $! >"$workdir/fake-card-pid"
  local waited
  for waited in $(seq 100); do
    [ -e "$image" ] && break
    # Started just now: the number is still the store's.
    kill -0 "$(cat "$workdir/fake-card-pid")" 2>/dev/null || break
    sleep 0.1
  done
  [ -e "$image" ] || { echo "$0: the fake card did not start: $(cat "$workdir/fake-card.out")" >&2; return 1; }
  attach
}

# Attaches $image as a loop device with partition scanning and keeps udev's
# watch off it; prints the device.
attach() {
  local device
  device=$(losetup -fP --show "$image") || return 1
  echo "$device" >"$workdir/loop-device"
  remove_stale_links "$device"

  mkdir -p "$rules_dir"
  local rule
  rule=$(rule_path_for "$device")
  printf 'SUBSYSTEM=="block", KERNEL=="%s", OPTIONS+="nowatch"\n' "${device##*/}" >"$rule"
  echo "$rule" >"$workdir/installed-rule"
  udevadm control --reload-rules
  # Re-running the device's rules drops the watch that its attach event set.
  udevadm trigger --action=change "$device"
  udevadm settle --timeout=30

  echo "$device"
}

# Unmounts whatever is mounted from the device or its partitions, innermost
# first, and turns off swap on them, so the device can be detached.
release_device() {
  local device=$1 node target
  for node in $(lsblk -nrpo PATH "$device" 2>/dev/null); do
    swapoff "$node" 2>/dev/null
  done
  for _ in 1 2 3; do
    local targets
    targets=$(findmnt -rn -o TARGET --source "$device" 2>/dev/null
              for node in $(lsblk -nrpo PATH "$device" 2>/dev/null); do
                findmnt -rn -o TARGET --source "$node" 2>/dev/null
              done)
    [ -n "$targets" ] || return 0
    # Longest path first: a mount below another goes before it.
    while IFS= read -r target; do
      # findmnt escapes blanks and the like as \xNN in raw output.
      umount "$(printf '%b' "$target")" 2>/dev/null || umount -l "$(printf '%b' "$target")" 2>/dev/null
    done < <(printf '%s\n' "$targets" | awk '{ print length, $0 }' | sort -rn | cut -d' ' -f2-)
  done
}

teardown() {
  [ -d "$workdir" ] || return 0
  workdir=$(cd "$workdir" && pwd) || return 1
  image=$workdir/card.img
  store=$workdir/store
  [ -f "$workdir/fake-card-pid" ] && image=$store/card

  local device
  for device in $(devices_of_image); do
    release_device "$device"
    udevadm settle --timeout=30 2>/dev/null
    losetup -d "$device" || echo "$0: could not detach $device" >&2
  done
  if [ -f "$workdir/fake-card-pid" ]; then
    stop_fake_card
  else
    rm -f "$image"
  fi
  rm -f "$workdir/loop-device"

  if [ -f "$workdir/installed-rule" ]; then
    rm -f "$(cat "$workdir/installed-rule")" "$workdir/installed-rule"
    udev_answers && udevadm control --reload-rules
  fi
  bash "$udevd" stop "$workdir"
  if [ -f "$workdir/installed-mount-vfat" ]; then
    rm -f "$(cat "$workdir/installed-mount-vfat")" "$workdir/installed-mount-vfat"
  fi
  return 0
}

# A number noted by an earlier run may have passed to another process since.
is_our_fake_card() {
  tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF "fake_card.py $store "
}

# Unmounts the fake card's store, which ends its process; the process that
# this work directory started is ended by its number only if it lingers.
stop_fake_card() {
  local pid waited
  pid=$(cat "$workdir/fake-card-pid")
  # Read from the mount table: a store whose process died cannot be looked at.
  if awk -v point="$store" '$2 == point { found = 1 } END { exit !found }' /proc/self/mounts; then
    umount "$store" 2>/dev/null || umount -l "$store"
  fi
  for waited in $(seq 50); do
    is_our_fake_card "$pid" || break
    sleep 0.1
  done
  is_our_fake_card "$pid" && kill "$pid"
  rmdir "$store" 2>/dev/null
  rm -f "$workdir/fake-backing" "$workdir/writes.log" "$workdir/fake-card.out" "$workdir/fake-card-pid"
}

# What a reader of a failed test needs to tell a fault of the program from one
# of udev on this machine: which udevd runs and answers, whether it handled the
# card's partitions (the links it made, what it read of each filesystem), what
# is really on them, and the links in /dev/disk/by-uuid.
report() {
  [ -f "$workdir/loop-device" ] || { echo "no card in $workdir"; return 0; }
  local device node
  device=$(cat "$workdir/loop-device")
  echo "== the card $device as udev and the kernel show it (kernel $(uname -r))"
  echo "-- udevd $(udev_answers && echo answers || echo 'does not answer'); its queue is $([ -e /run/udev/queue ] && echo busy || echo empty)"
  ps -eo pid,ppid,lstart,args | grep '[u]devd'
  echo "-- rule: $(cat "$workdir/installed-rule" 2>/dev/null): $(cat "$(cat "$workdir/installed-rule" 2>/dev/null)" 2>/dev/null)"
  echo "-- inotify instances of all processes: $(ls -l /proc/[0-9]*/fd 2>/dev/null | grep -c inotify) (at most $(cat /proc/sys/fs/inotify/max_user_instances) a user)"
  for node in "$device" "$device"p*; do
    [ -b "$node" ] || continue
    echo "-- $node: on disk: $(blkid -p -o export "$node" 2>&1 | grep -E '^(TYPE|UUID)=' | tr '\n' ' ')"
    echo "   udev: $(udevadm info -q property -n "$node" 2>&1 | grep -E '^(DEVLINKS|ID_FS_TYPE|ID_FS_UUID|SYSTEMD_WANTS|UDEV_DISABLE.*)=' | tr '\n' ' ')"
    # udev notes each device it watches as /run/udev/watch/b<major>:<minor>.
    echo "   watched by udev: $([ -L "/run/udev/watch/b$(lsblk -dno MAJ:MIN "$node" | tr -d ' ')" ] && echo yes || echo no)"
  done
  echo "-- /dev/disk/by-uuid:"
  ls -l /dev/disk/by-uuid 2>&1
}

case $action in
  setup) setup || { teardown; exit 1; } ;;
  fake) fake "$@" || { teardown; exit 1; } ;;
  teardown) teardown ;;
  report) report ;;
  *) usage ;;
esac
