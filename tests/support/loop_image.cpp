// Attaches and detaches with losetup through the tool's own runner, and
// detaches only a device that still shows the test's own image.
#include "support/loop_image.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <variant>
#include <vector>

#include "linux/process/command_runner.h"
#include "linux/text/byte_sizes.h"
#include "support/machine_lock.h"

namespace test_kit {
namespace {

// Makes a sparse file and moves it on and off a loop device with losetup. The constructor takes
// the machine lock and keeps the reason if that fails, and attach refuses while there is one.
// device_ links the rest: attach sets it, entry describes it, and detach uses and clears it, so a
// second detach, such as the destructor's, does nothing.
std::optional<CommandResult> run(const std::string& program, const std::vector<std::string>& args)
{
    const CommandOutcome outcome = run_command(program, args, InheritInput{}, CaptureOutput{});
    if (const auto* result = std::get_if<CommandResult>(&outcome)) return *result;
    return std::nullopt;
}

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

LoopImage::LoopImage(std::string path, int mebibytes)
    : path_(std::move(path)), mebibytes_(mebibytes), lock_problem_(hold_machine_lock())
{
    // Creates the file, or empties an old one, and closes it at once, because resize_file needs a
    // file that exists. 8 MiB becomes 8 << 20 = 8388608 bytes.
    std::ofstream{path_};
    std::filesystem::resize_file(path_, static_cast<std::uintmax_t>(mebibytes) << 20);
}

std::string LoopImage::entry() const
{
    // Widened before the shift, since 2048 MiB would already overflow an int.
    return device_ + ": " + describe_bytes(static_cast<std::uint64_t>(mebibytes_) << 20);
}

bool LoopImage::attach(const std::string& device)
{
    if (!lock_problem_.empty()) return false;
    const auto result = device.empty() ? run("losetup", {"-f", "--show", path_}) : run("losetup", {device, path_});
    if (!result || result->exit_code != 0) return false;
    device_ = device.empty() ? trimmed(result->stdout_text) : device;
    // device_ is set before this test, so detach still looks at a device whose name is refused
    // here.
    return device_.rfind("/dev/loop", 0) == 0;
}

void LoopImage::detach()
{
    if (device_.empty()) return;
    // losetup prints the full path of the backing file, so path_ has to be absolute for the
    // comparison to match.
    const auto backing = run("losetup", {"--noheadings", "--output", "BACK-FILE", device_});
    if (backing && backing->exit_code == 0 && trimmed(backing->stdout_text) == path_) {
        run("losetup", {"-d", device_});
    }
    device_.clear();
}

}  // namespace test_kit
