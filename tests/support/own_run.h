#pragma once
// A test's own run, made as main makes the program's: while it lives, the
// runner records every child it starts in the run's children.
#include "linux/process/command_runner.h"
#include "linux/stop/run_stop.h"

namespace test_kit {

struct OwnRun {
    StoppableRun run;
    // After the run, so the runner lets go of its children before they go.
    const RunnerAttachment attached{run.children()};
};

}  // namespace test_kit
