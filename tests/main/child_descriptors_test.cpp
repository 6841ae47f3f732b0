// The toolkit's wake-up pipe is not close-on-exec: a root command started
// while the window runs must not get it, nor a file the program holds open.
#include <FL/Fl.H>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <variant>

#include "linux/process/command_runner.h"
#include "main/support/ui_home.h"
#include "support/temp_dir.h"

namespace {

// How many descriptors of this process a child would inherit.
int inheritable_count()
{
    int count = 0;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return -1;
    while (const dirent* entry = readdir(listing)) {
        if (entry->d_name[0] == '.') continue;
        const int flags = fcntl(std::stoi(entry->d_name), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ++count;
    }
    closedir(listing);
    return count;
}

}  // namespace

TEST(ChildDescriptors, AChildGetsOnlyItsThreeStreamsWhileTheToolkitRuns)
{
    test_kit::TempDir dir;
    Fl::lock();  // makes the wake-up pipe, as main() does
    Fl::awake();
    const int held = open(dir.file("held").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_GE(inheritable_count(), 6) << "no pipe of the toolkit's and no held file to leak";

    // The shell lists its own descriptors; ls's would include the one it reads with.
    const CommandOutcome outcome = run_command("sh", {"-c", "ls /proc/$$/fd"}, InheritInput{}, CaptureOutput{});

    close(held);
    Fl::unlock();
    ASSERT_TRUE(std::holds_alternative<CommandResult>(outcome));
    EXPECT_EQ(std::get<CommandResult>(outcome).stdout_text, "0\n1\n2\n");
}
