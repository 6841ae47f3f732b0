// The program's own threads, made in one place with one rule for what may
// leave them (nothing) and one answer when none can be made (false).
#include "linux/process/threads.h"

#include <utility>

namespace {

// An exception that left a thread would end the program: whatever the work
// throws ends here, and what it meant is for the work to report.
void run_catching(const std::function<void()>& work) noexcept
{
    try {
        work();
    } catch (...) {
    }
}

}  // namespace

bool start_detached_thread(const std::function<void()>& work)
{
    try {
        std::thread([work] { run_catching(work); }).detach();
        return true;
    } catch (...) {
        // std::system_error when the system refuses the thread, bad_alloc
        // when even its copy of the work cannot be made.
        return false;
    }
}

bool start_joinable_thread(std::jthread& thread, const std::function<void()>& work)
{
    try {
        std::jthread made([work] { run_catching(work); });
        thread = std::move(made);
        return true;
    } catch (...) {
        return false;
    }
}
