#pragma once
// What of a run outlives a SIGKILL to its sudo: the root commands below it,
// which the user may not signal. Found in /proc while sudo still lives (once
// sudo is gone they belong to the machine's first process) and ended as root.
#include <sys/types.h>

#include <vector>

#include "linux/process/command_runner.h"
#include "linux/stop/process_tree.h"

// `known` with every process now below one of `children` added; one already
// known (same pid and start time) is not added twice.
std::vector<ProcessEntry> gather_descendants(std::vector<ProcessEntry> known, const std::vector<pid_t>& children);

// Those of `processes` that still run.
std::vector<ProcessEntry> still_running(const std::vector<ProcessEntry>& processes);

// Sends SIGKILL to each of `processes` that still runs and that we may
// signal; returns those we may not (root's), for end_as_root.
std::vector<ProcessEntry> kill_what_we_may(const std::vector<ProcessEntry>& processes);

// `sudo -k -S kill -KILL <pid>...` through the runner, the password on sudo's
// standard input as for every command. A pid that ended meanwhile makes kill
// complain, which is harmless: the caller looks at /proc afterwards. The
// caller has just seen each of them run (kill_what_we_may); the kernel hands
// out pids in turn, so one is not taken again in the moment sudo needs.
CommandOutcome end_as_root(const SudoPassword& password, const std::vector<ProcessEntry>& processes);
