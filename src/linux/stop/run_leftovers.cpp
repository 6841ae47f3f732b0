// Ending the root commands of a stopped run, which outlive their sudo.
#include "linux/stop/run_leftovers.h"

#include <cerrno>
#include <csignal>
#include <string>

std::vector<ProcessEntry> gather_descendants(std::vector<ProcessEntry> known, const std::vector<pid_t>& children)
{
    for (const ProcessEntry& found : descendants_of(list_processes(), children)) {
        bool seen = false;
        for (const ProcessEntry& entry : known) {
            seen = seen || (entry.pid == found.pid && entry.started == found.started);
        }
        if (!seen) known.push_back(found);
    }
    return known;
}

std::vector<ProcessEntry> still_running(const std::vector<ProcessEntry>& processes)
{
    std::vector<ProcessEntry> running;
    for (const ProcessEntry& entry : processes) {
        if (still_runs(entry)) running.push_back(entry);
    }
    return running;
}

std::vector<ProcessEntry> kill_what_we_may(const std::vector<ProcessEntry>& processes)
{
    std::vector<ProcessEntry> refused;
    // The start time was read again just before: a pid taken by a stranger
    // since is left alone.
    for (const ProcessEntry& entry : still_running(processes)) {
        if (::kill(entry.pid, SIGKILL) != 0 && errno == EPERM) refused.push_back(entry);
    }
    return refused;
}

CommandOutcome end_as_root(const SudoPassword& password, const std::vector<ProcessEntry>& processes)
{
    std::vector<std::string> args{"-KILL"};
    for (const ProcessEntry& entry : processes) args.push_back(std::to_string(entry.pid));
    return run_sudo(password, "kill", args, CaptureOutput{});
}
