// Drives the udevd script, so that the C++ tests and the shell tests start
// and stop udev in the same way.
#include "support/udev_daemon.h"

#include <gtest/gtest.h>

#include <variant>

#include "linux/process/command_runner.h"
#include "support/machine.h"
#include "support/machine_lock.h"

namespace test_kit {

RunningUdev::RunningUdev()
{
    problem_ = hold_machine_lock();
    if (!problem_.empty()) return;
    locked_ = true;
    const CommandOutcome outcome = run_loop_script("udevd.sh", "start", work_);
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result == nullptr) {
        problem_ = "the udevd script could not be started";
    } else if (result->exit_code != 0) {
        problem_ = "udevd could not be started: " + result->stderr_text;
    }
}

RunningUdev::~RunningUdev()
{
    // Without the lock, the note in the work directory may be another test's.
    if (!locked_) return;
    const CommandOutcome outcome = run_loop_script("udevd.sh", "stop", work_);
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result == nullptr || result->exit_code != 0)
        ADD_FAILURE() << "the udevd that a test started could not be stopped";
}

}  // namespace test_kit
