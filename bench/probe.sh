#!/usr/bin/env bash
# What the capacity probe costs before a card is partitioned. Times
# quorvane-probe, three runs each, on:
#   - a 4 GiB loop-device card at the machine's own speed;
#   - the same card throttled to a real card's speed (about 20 MB/s written,
#     40 MB/s read), through the block I/O controller of cgroup v2 (io.max)
#     or, where only v1 has it, blkio's throttle;
#   - the same card throttled to a slow card's 10 MB/s written (20 MB/s
#     read), with the probe built for fillers of 64, 128 and 256 MiB: what a
#     larger filler, which catches a larger card cache before the
#     installation, would cost every run;
#   - a fake card claiming 4 GiB that keeps 1 GiB (tests/loop/fake_card.py),
#     which the probe must refuse.
# Then it prints one table.
#
#   sudo bash bench/probe.sh
#
# Needs root. Builds the probe under /var/tmp/quorvane-bench, as bench/run.sh
# builds the tool. Holds /tmp/quorvane-machine.lock while it has a card, as
# the project's loop-device tests do.
set -euo pipefail
umask 022
here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
cache=/var/tmp/quorvane-bench
runs=3
write_bps=20000000
read_bps=40000000

say() { echo "bench: $*" >&2; }
fail() { echo "bench: FAILED: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  echo "bench/probe.sh needs root: sudo bash bench/probe.sh" >&2
  exit 1
fi

mkdir -p "$cache"
build=$cache/build-$(printf '%s' "$repo" | md5sum | cut -c1-8)
say "building the probe in $build"
{ cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DQUORVANE_BENCH=OFF &&
  cmake --build "$build" -j"$(nproc)" --target quorvane-probe; } >"$cache/probe-build.log" 2>&1 ||
  fail "the build failed: see $cache/probe-build.log"
probe=$build/quorvane-probe
# The same probe with other fillers, compiled alone: it is one file and its plan.
fillers=(64 128 256)
for mib in "${fillers[@]}"; do
  c++ -std=c++20 -O2 -DQUORVANE_PROBE_FILLER_MIB="$mib" -I"$repo/src" "$repo/src/probe/quorvane_probe.cpp" \
    "$repo/src/probe/probe_plan.cpp" -o "$cache/probe-filler-$mib" 2>>"$cache/probe-build.log" ||
    fail "the probe with a $mib MiB filler did not build: see $cache/probe-build.log"
done

work=$(mktemp -d "$cache/probe.XXXXXX")
card_work=$work/card
fake_work=$work/fake
group=
made_card= made_fake=
cleanup() {
  if [ -n "$group" ]; then remove_group; fi
  if [ -n "$made_card" ]; then bash "$repo/tests/loop/card.sh" teardown "$card_work" >/dev/null || true; fi
  if [ -n "$made_fake" ]; then bash "$repo/tests/loop/card.sh" teardown "$fake_work" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- The throttle: a control group of our own that the timed probe joins.
v2=/sys/fs/cgroup
v1=/sys/fs/cgroup/blkio
make_group() {
  local device=$1 write_bps=${2:-$write_bps} read_bps=${3:-$read_bps} numbers
  numbers=$(lsblk -dno MAJ:MIN "$device" | tr -d ' ')
  if [ -f "$v2/cgroup.controllers" ] && grep -qw io "$v2/cgroup.controllers"; then
    group=$v2/quorvane-probe-bench.$$
    grep -qw io "$v2/cgroup.subtree_control" || echo +io >"$v2/cgroup.subtree_control"
    mkdir "$group"
    echo "$numbers wbps=$write_bps rbps=$read_bps" >"$group/io.max"
    throttle_kind="cgroup v2 io.max"
  elif [ -f "$v1/blkio.throttle.write_bps_device" ]; then
    group=$v1/quorvane-probe-bench.$$
    mkdir "$group"
    echo "$numbers $write_bps" >"$group/blkio.throttle.write_bps_device"
    echo "$numbers $read_bps" >"$group/blkio.throttle.read_bps_device"
    throttle_kind="cgroup v1 blkio throttle"
  else
    fail "neither cgroup v2's io controller nor v1's blkio is there to throttle the card"
  fi
}
remove_group() {
  # Empty by now: each timed probe has ended.
  rmdir "$group" 2>/dev/null || say "could not remove $group"
  group=
}

# ---- One timed run: prints "<seconds> <exit status> <last line of its report>".
time_probe() {
  local device=$1 in_group=$2 start end status report
  start=$EPOCHREALTIME
  set +e
  if [ "$in_group" = yes ]; then
    report=$(sh -c 'echo $$ >"$1/cgroup.procs" && exec "$2" "$3"' probe "$group" "$probe" "$device")
  else
    report=$("$probe" "$device")
  fi
  status=$?
  set -e
  end=$EPOCHREALTIME
  printf '%s %s %s\n' "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')" "$status" \
    "$(printf '%s\n' "$report" | tail -n 1)"
}

declare -a rows
# Runs the probe $runs times; one row of the table: the median and what it found.
measure() {
  local label=$1 device=$2 in_group=$3 expected=$4 line times=() status found
  local probe=${5:-$probe}
  for _ in $(seq "$runs"); do
    line=$(time_probe "$device" "$in_group")
    read -r seconds status found <<<"$line"
    [ "$status" = "$expected" ] || fail "$label: the probe exited $status, not $expected ($found)"
    times+=("$seconds")
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
  rows+=("$(printf '%-44s %8s s   %s' "$label" "$median" "$found")")
}

say "waiting for /tmp/quorvane-machine.lock"
exec {lock_fd}>/tmp/quorvane-machine.lock
flock "$lock_fd"

made_card=yes
card=$(bash "$repo/tests/loop/card.sh" setup "$card_work" 4G) || fail "no loop-device card"
measure "4 GiB loop card" "$card" no 0
make_group "$card"
measure "4 GiB loop card, throttled 20/40 MB/s" "$card" yes 0
remove_group
make_group "$card" 10000000 20000000
for mib in "${fillers[@]}"; do
  measure "4 GiB loop card, 10/20 MB/s, $mib MiB filler" "$card" yes 0 "$cache/probe-filler-$mib"
done
remove_group
bash "$repo/tests/loop/card.sh" teardown "$card_work" >/dev/null
made_card=

if [ -e /dev/fuse ]; then
  made_fake=yes
  fake=$(bash "$repo/tests/loop/card.sh" fake "$fake_work" 4G 1G wrap) || fail "no fake card"
  measure "fake card: 4 GiB claimed, 1 GiB kept (wrap)" "$fake" no 1
  bash "$repo/tests/loop/card.sh" teardown "$fake_work" >/dev/null
  made_fake=
fi
flock -u "$lock_fd"

echo
echo "quorvane-probe, median of $runs runs (git $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores, throttle: ${throttle_kind:-none})"
printf '%-44s %10s   %s\n' "card" "time" "found"
printf '%s\n' "${rows[@]}"
