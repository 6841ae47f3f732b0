#pragma once
// The one lock of the whole machine, /tmp/quorvane-machine.lock: every test
// that works on loop devices, udev or a real-sudo test user holds it, and so
// does the benchmark, so that none of them overlaps another on a shared
// machine, whether they run in one ctest, in two, or beside bench/run.sh.
#include <string>

namespace test_kit {

// Holds the lock from now until this process ends, waiting for it if need
// be; nothing to do when this process or one above it holds it already.
// Returns why the lock could not be taken; empty when it is held.
std::string hold_machine_lock();

}  // namespace test_kit
