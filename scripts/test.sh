#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a plain build,
# once under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# parts once more under ThreadSanitizer. Starts Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh

source tests/e2e/lib/x11.sh
xvfb_pid=
trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ]; then
  start_xvfb
fi

# The toolkit's leaks in X and font libraries are not ours to fix.
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A stop ends the process with _exit while threads are still at work, on
# purpose: those are not leaks.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:report_thread_leaks=0"

status=0

# Every C and C++ file keeps the one layout of .clang-format.
echo "== layout"
find src tests bench \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 |
  xargs -0 clang-format --dry-run --Werror || status=1
# Every include runs down the floors of the house.
echo "== floors"
bash scripts/check-floors.sh || status=1
# The bench and soak scripts run outside this command: at least they must parse.
echo "== bench scripts"
for script in bench/*.sh; do bash -n "$script" || status=1; done

# Runs the tests of build tree $1 (more ctest options may follow) and returns
# ctest's status.
run_suite() {
  local dir=$1; shift
  echo "== $dir"
  # Most tests wait on children and frames rather than compute, so more run
  # at once than there are cores; those that need the machine to themselves
  # carry a resource lock (tests/CMakeLists.txt).
  (cd "$dir" && ctest --output-on-failure --timeout 1800 -j"$(($(nproc) * 2))" "$@")
}

# The trees build one after the other in the foreground, and the suites run
# one after the other in the background, each once its tree is built and the
# suite before it has ended: most of a suite's time goes to the loop-device
# and whole-program tests, which wait on children and frames one after the
# other and leave the cores to the compiler, so the next tree builds beside
# it. Two suites' tests never run at once, though: with both at once, twice
# as many programs, X servers and card runs share two cores, and the test
# runs on a fresh machine failed where they never did here. The loop-device,
# udev and real-sudo tests also hold the machine's one lock
# (tests/support/machine_lock.*). A suite's report is shown, in the order the
# suites ran, once all have ended. They run in a process group of their own,
# so that an early end of this script ends their ctest and tests with it.
suite_logs=$(mktemp -d)
# A tree's mark in $suite_logs: NAME.built, or NAME.failed when it did not build.
built() { touch "$suite_logs/$1.built"; }
not_built() { touch "$suite_logs/$1.failed"; }
# Runs each suite given as "name [ctest option...]" in turn once its tree is
# built; notes each one's status in NAME.status.
run_suites_in_turn() {
  local suite words rc
  for suite in "$@"; do
    read -ra words <<<"$suite"
    while [ ! -e "$suite_logs/${words[0]}.built" ] && [ ! -e "$suite_logs/${words[0]}.failed" ]; do sleep 1; done
    [ -e "$suite_logs/${words[0]}.built" ] || continue
    rc=0
    run_suite "${words[@]}" >"$suite_logs/${words[0]}" 2>&1 || rc=$?
    echo "$rc" >"$suite_logs/${words[0]}.status"
  done
}

# One udevd for the whole command (tests/loop/udevd.sh): every card of every
# suite finds it answering and leaves it alone, instead of starting and
# stopping one of its own, 2 to 5 s a card. It starts beside the first build
# (on a loaded machine a new udevd takes many seconds to answer) and without
# the machine lock (a start never ends a udevd, and the builds must not wait
# for the lock); it stops under the lock, so that no test of another run
# loses the udevd it found, and is left running if the lock stays taken for
# long. -o: the daemon gets no copy of the lock's descriptor, which would
# hold the lock on.
udevd_notes=
udevd_starter=
if [ "$(id -u)" -eq 0 ]; then
  udevd_notes=$(mktemp -d)
  { bash tests/loop/udevd.sh start "$udevd_notes" ||
    echo "note: udevd did not start; each card test starts its own" >&2; } &
  udevd_starter=$!
fi
stop_udevd() {
  [ -n "$udevd_notes" ] || return 0
  [ -z "$udevd_starter" ] || wait "$udevd_starter" 2>/dev/null || true
  flock -o -w 300 /tmp/quorvane-machine.lock bash tests/loop/udevd.sh stop "$udevd_notes" ||
    echo "note: the udevd this command started is left running" >&2
  rm -rf "$udevd_notes"
  udevd_notes=
}

# The card tests' realistic archive (tests/loop/make_rootfs_archive.sh) is
# made once, outside the machine lock, as soon as the plain tree has built the
# program that prints the table of archive kinds; each test then copies it.
make_archive_fixture() {
  [ "$(id -u)" -eq 0 ] || return 0
  local fixture kinds=() ext program pack
  while read -r ext program pack; do kinds+=("$ext=$pack"); done < <(build/bench/archive_kinds --pack)
  fixture=$(mktemp -d)
  bash tests/loop/make_rootfs_archive.sh "$fixture" "${kinds[@]}" >/dev/null ||
    echo "note: the archive fixture could not be made; each card test makes its own" >&2
  rm -rf "$fixture"
}

suites_pid=
end_suites() {
  if [ -n "$suites_pid" ] && kill -0 "$suites_pid" 2>/dev/null; then
    kill -- -"$suites_pid" 2>/dev/null || true
    wait "$suites_pid" 2>/dev/null || true
  fi
  rm -rf "$suite_logs"
  stop_udevd
  stop_xvfb
}
trap end_suites EXIT

# The tsan suite takes only the test programs that start threads (the label
# `threads`, which tests/CMakeLists.txt derives from the code; the target
# threaded_tests builds them).
setsid bash -c "$(declare -f run_suite run_suites_in_turn); suite_logs=$(printf '%q' "$suite_logs"); \
  run_suites_in_turn build build-asan 'build-tsan -L threads'" &
suites_pid=$!
echo "== the suites run in turn as their trees are built; their reports follow when every suite has ended"

if bash scripts/build.sh build -DQUORVANE_WERROR=ON; then make_archive_fixture; built build; else not_built build; status=1; fi
# The plain tree has built the bench's programs; the sanitizer trees skip them.
if bash scripts/build.sh build-asan -DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=address,undefined -DQUORVANE_BENCH=OFF; then
  built build-asan
else
  not_built build-asan
  status=1
fi
if bash scripts/build.sh build-tsan -DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=thread -DQUORVANE_BENCH=OFF -- --target threaded_tests; then
  built build-tsan
else
  not_built build-tsan
  status=1
fi

wait "$suites_pid" || true
suites_pid=
for name in build build-asan build-tsan; do
  [ -e "$suite_logs/$name.status" ] || continue
  cat "$suite_logs/$name"
  [ "$(cat "$suite_logs/$name.status")" = 0 ] || status=1
done

exit $status
