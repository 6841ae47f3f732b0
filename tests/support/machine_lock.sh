# The one lock of the whole machine, /tmp/quorvane-machine.lock, for shell
# tests: every test that works on loop devices, udev or a real-sudo test user,
# or installs packages machine-wide, holds it, and so does the benchmark, so
# that none of them overlaps another on a shared machine. Source this file.
#
# It is taken at most once in a tree of processes: a flock belongs to one
# opening of the file, so a test that opened it anew below its holder would
# wait for itself for ever. The holder names itself in
# QUORVANE_MACHINE_LOCK_HOLDER; below it, nothing more is taken.
# tests/support/machine_lock.cpp keeps the same rule for the C++ tests.

machine_lock=/tmp/quorvane-machine.lock

# Succeeds when the holder named in the environment is one of this shell's
# ancestors: a stale name, or one passed on to a stranger, holds nothing for us.
machine_lock_held_above() {
  local holder=${QUORVANE_MACHINE_LOCK_HOLDER:-} process=$$
  [[ $holder =~ ^[0-9]+$ ]] || return 1
  while [ "$process" -gt 1 ]; do
    [ "$process" = "$holder" ] && return 0
    process=$(awk '/^PPid:/ { print $2 }' "/proc/$process/status" 2>/dev/null) || return 1
    [ -n "$process" ] || return 1
  done
  return 1
}

# Runs COMMAND... in place of this shell, holding the lock while it runs,
# unless a process above holds it already; waits for the lock if need be.
exec_holding_machine_lock() {
  if machine_lock_held_above; then
    exec "$@"
  fi
  # ctest (tests/CMakeLists.txt) says "none" for a test it runs beside the
  # others: one that takes the lock anyway fails, so the rule is mended.
  if [ "${QUORVANE_TEST_LOCK:-}" = none ]; then
    echo "this test takes $machine_lock, but ctest runs it without the lock: tests/CMakeLists.txt must give it RESOURCE_LOCK machine" >&2
    exit 1
  fi
  if ! flock -n "$machine_lock" true; then
    echo "waiting for $machine_lock" >&2
  fi
  export QUORVANE_MACHINE_LOCK_HOLDER=$$
  # flock keeps this shell's process id and holds the lock until the command
  # ends; -o: the command, and any daemon it leaves running, get no copy of
  # the lock's descriptor, so the lock ends with the command.
  exec flock -o "$machine_lock" "$@"
}
