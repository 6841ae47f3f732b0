// Polls, since neither a stranger's file nor a stranger's end can be waited
// for directly.
#include "support/process_waits.h"

#include <signal.h>

#include <filesystem>
#include <thread>

#include "support/files.h"

namespace test_kit {

// Starts a shell that sits until SIGTERM, and polls every 50 ms for files and for process ends.
// The marker suits wait_for_file, the pid beside it suits process_gone, and the future yields the
// shell's own outcome.
std::future<CommandOutcome> start_waiting_child(const std::string& marker)
{
    // The trap and the grandchild's pid come before the marker, so both are in place once it
    // exists. The sleep runs in the background because a shell puts off a trap until a foreground
    // command ends, whereas wait is interrupted at once.
    const std::string script =
        "trap 'exit 42' TERM; sleep 60 & echo $! > '" + marker + ".grandchild'; touch '" + marker + "'; wait";
    return std::async(std::launch::async, [script] {
        return run_command("sh", {"-c", script}, InheritInput{}, CaptureOutput{});
    });
}

bool wait_for_file(const std::string& path, std::chrono::milliseconds patience)
{
    for (std::chrono::milliseconds waited{0}; waited <= patience; waited += std::chrono::milliseconds(50)) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool process_gone(pid_t pid)
{
    for (int i = 0; i < 100; ++i) {
        if (::kill(pid, 0) != 0) return true;
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        // A command name may itself contain ")", so the last one marks its end: "123 (sh) Z 1"
        // matches at ") Z".
        const std::size_t state = stat.rfind(')');
        if (state != std::string::npos && stat.compare(state, 3, ") Z") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace test_kit
