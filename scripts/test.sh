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

# A suite runs in the background while the next tree builds: most of a
# suite's time goes to the loop-device and whole-program tests, which wait on
# children and frames one after the other and leave the cores to the
# compiler. Two suites' tests never run at once, though (a suite starts once
# the one before it has ended): with both at once, twice as many
# programs, X servers and card runs share two cores, and the test runs on a
# fresh machine failed where they never did here. The loop-device, udev and
# real-sudo tests also hold the machine's one lock (tests/support/machine_lock.*).
# A suite's report is shown, in the order the suites started, once all have
# ended. Each runs in a process group of its own, so that an early end of
# this script ends its ctest and tests with it.
suite_logs=$(mktemp -d)
suites=()  # running, as name:process
ended=()   # as name:status
start_suite() {
  echo "== $1: started; its report follows when every suite has ended"
  setsid bash -c "$(declare -f run_suite); run_suite $(printf '%q ' "$@")" >"$suite_logs/$1" 2>&1 &
  suites+=("$1:$!")
}
# Waits for the suite that started first of those still running.
wait_for_oldest_suite() {
  [ ${#suites[@]} -gt 0 ] || return 0
  local suite=${suites[0]} rc=0
  suites=("${suites[@]:1}")
  wait "${suite#*:}" || rc=$?
  ended+=("${suite%%:*}:$rc")
}
end_suites() {
  local suite
  for suite in ${suites[@]+"${suites[@]}"}; do
    if kill -0 "${suite#*:}" 2>/dev/null; then
      kill -- -"${suite#*:}" 2>/dev/null || true
      wait "${suite#*:}" 2>/dev/null || true
    fi
  done
  rm -rf "$suite_logs"
  stop_xvfb
}
trap end_suites EXIT

bash scripts/build.sh build -DQUORVANE_WERROR=ON
start_suite build

# The plain tree has built the bench's programs; the sanitizer trees skip them.
if bash scripts/build.sh build-asan -DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=address,undefined -DQUORVANE_BENCH=OFF; then
  wait_for_oldest_suite
  start_suite build-asan
else
  status=1
fi

# Only the test programs that start threads (the label `threads`, which
# tests/CMakeLists.txt derives from the code; the target threaded_tests
# builds them).
if bash scripts/build.sh build-tsan -DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=thread -DQUORVANE_BENCH=OFF -- --target threaded_tests; then
  wait_for_oldest_suite
  start_suite build-tsan -L threads
else
  status=1
fi

while [ ${#suites[@]} -gt 0 ]; do wait_for_oldest_suite; done
for suite in ${ended[@]+"${ended[@]}"}; do
  cat "$suite_logs/${suite%%:*}"
  [ "${suite#*:}" = 0 ] || status=1
done

exit $status
