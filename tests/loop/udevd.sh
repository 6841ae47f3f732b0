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

launch() {
  [ -x "$daemon" ] || { echo "$0: $daemon is not installed" >&2; return 1; }
  "$daemon" --daemon >/dev/null 2>&1 || { echo "$0: could not start udevd" >&2; return 1; }
  touch "$workdir/started-udevd"
  for _ in $(seq 50); do udev_answers && break; sleep 0.1; done
  udevadm trigger
  udevadm settle --timeout=30
}

start() {
  mkdir -p "$workdir" || return 1
  if ! udev_answers; then
    launch || return 1
  fi
  # A udevd that an earlier test told to exit may answer for a last moment
  # on a slow machine, and then be gone: one of our own takes its place.
  if ! udev_answers && [ ! -f "$workdir/started-udevd" ]; then
    launch || return 1
  fi
  udev_answers || { echo "$0: udevd does not answer" >&2; return 1; }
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
  for _ in $(seq 300); do pgrep -x systemd-udevd >/dev/null || break; sleep 0.1; done
  rm -f "$workdir/started-udevd"
}

case $action in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop <workdir>" >&2; exit 2 ;;
esac
