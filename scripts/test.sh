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
# The bench and soak scripts run outside this command: at least they must parse.
echo "== bench scripts"
for script in bench/*.sh; do bash -n "$script" || status=1; done
run_suite() {
  local dir=$1; shift
  echo "== $dir"
  # Most tests wait on children and frames rather than compute, so more run
  # at once than there are cores; those that need the machine to themselves
  # carry a resource lock (tests/CMakeLists.txt).
  (cd "$dir" && ctest --output-on-failure --timeout 1800 -j"$(($(nproc) * 2))" "$@") || status=1
}

bash scripts/build.sh build -DQUORVANE_WERROR=ON
run_suite build

# The plain tree has built the bench's programs; the sanitizer trees skip them.
bash scripts/build.sh build-asan -DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=address,undefined -DQUORVANE_BENCH=OFF
run_suite build-asan

# Only the programs whose tests start threads of their own: the stage
# channels and workers, the waiting animation, the archive's listing, the
# stop, and the word at a run's end.
threaded=(stage_channel_test stage_worker_test wait_animation_test archive_listing_test run_stop_test run_end_word_test)
bash scripts/build.sh build-tsan -DQUORVANE_WERROR=ON -DQUORVANE_SANITIZE=thread -DQUORVANE_BENCH=OFF -- --target "${threaded[@]}"
run_suite build-tsan -R 'StageChannel|StageWorker|WaitAnimation|ArchiveListing|StopRun|StopRecordedChildren|RunEndWord'

exit $status
