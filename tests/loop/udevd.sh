#!/usr/bin/env bash
# Makes sure systemd-udevd runs for a test, and stops it again afterwards only
# if this script started it. udev keeps /dev/disk/by-uuid and sends the disk
# events the program listens to; on a test machine it is not always running,
# and a socket file left at /run/udev/control by an earlier udevd says nothing
# about whether one runs now: only an answer to a ping does.
#
#   udevd.sh start <workdir>   starts it unless it answers; notes that in <workdir>
#   udevd.sh stop <workdir>    stops it if start started it; safe to repeat
#
# Needs root; exits 77 (the "skipped" status of the test scripts) otherwise.
set -u

[ $# -eq 2 ] || { echo "usage: $0 start|stop <workdir>" >&2; exit 2; }
action=$1
workdir=$2
daemon=/lib/systemd/systemd-udevd

if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root to run udevd" >&2
  exit 77
fi

udev_answers() {
  udevadm control --ping --timeout=2 >/dev/null 2>&1
}

# Waits up to $1 tenths of a second for an answer.
wait_for_answer() {
  local tenths=$1 started
  started=$(date +%s%N)
  while ! udev_answers; do
    [ $(( ($(date +%s%N) - started) / 100000000 )) -ge "$tenths" ] && return 1
    sleep 0.1
  done
}

# Whether a udevd process lives; one that has ended but was not reaped (where
# nothing reaps orphans, as in some containers) counts as gone.
udevd_lives() {
  ps -eo stat=,comm= | awk '$1 !~ /^Z/ && $2 == "systemd-udevd" { found = 1 } END { exit !found }'
}

# Waits up to $1 tenths of a second until no udevd process is left.
wait_until_no_udevd() {
  local tenths=$1 _
  for _ in $(seq "$tenths"); do udevd_lives || return 0; sleep 0.1; done
  return 1
}

# On a loaded machine a new udevd takes seconds to read its rules and
# database before it answers, and one that finds an earlier udevd still
# holding the control socket gives up: its own words go to udevd.log.
launch() {
  [ -x "$daemon" ] || { echo "$0: $daemon is not installed" >&2; return 1; }
  "$daemon" --daemon >>"$workdir/udevd.log" 2>&1 || { echo "$0: could not start udevd" >&2; return 1; }
  touch "$workdir/started-udevd"
  wait_for_answer 300 || return 0
  udevadm trigger
  udevadm settle --timeout=30
}

# What a reader needs when udevd would not answer: its processes and its words.
say_why_udevd_is_silent() {
  echo "$0: udevd does not answer" >&2
  ps -eo pid,ppid,stat,lstart,args | grep '[u]devd' >&2
  tail -n 20 "$workdir/udevd.log" >&2 2>/dev/null
}

start() {
  mkdir -p "$workdir" || return 1
  : >"$workdir/udevd.log"
  wait_for_answer 20 && return 0
  # A udevd that an earlier test told to exit may still be on its way out,
  # and a new one cannot take its socket until it is gone.
  [ -f "$workdir/started-udevd" ] || wait_until_no_udevd 300
  local attempt
  for attempt in 1 2; do
    if ! udevd_lives; then
      launch || return 1
    fi
    wait_for_answer 100 && return 0
  done
  say_why_udevd_is_silent
  return 1
}

stop() {
  [ -f "$workdir/started-udevd" ] || return 0
  udevadm settle --timeout=30 2>/dev/null
  udevadm control --exit 2>/dev/null
  # It answers for a moment while it shuts down; a start in that moment
  # would take it for running and end up with no udevd at all.
  for _ in $(seq 100); do udev_answers || break; sleep 0.1; done
  # Nor is it gone once it stops answering: the next test's start must not
  # meet it on its way out.
  wait_until_no_udevd 300
  rm -f "$workdir/started-udevd"
}

case $action in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop <workdir>" >&2; exit 2 ;;
esac
