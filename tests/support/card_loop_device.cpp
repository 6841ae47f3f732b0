// Drives the loop-device harness script, so that the C++ tests and the shell
// tests prepare and clean up a card in the same way.
#include "support/card_loop_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <variant>

#include "linux/disk/mount_table.h"
#include "linux/process/command_runner.h"
#include "linux/text/text_lines.h"
#include "linux/process/unique_fd.h"
#include "support/files.h"
#include "support/machine.h"
#include "support/machine_lock.h"

namespace test_kit {

LoopCard::LoopCard() : LoopCard("/tmp/quorvane-card-loop-device", "1G") {}

LoopCard::LoopCard(const std::string& work, const std::string& size)
    : LoopCard(work, std::vector<std::string>{"setup", size})
{
}

LoopCard::LoopCard(const std::string& work, const std::vector<std::string>& setup) : work_(work)
{
    problem_ = hold_machine_lock();
    if (!problem_.empty()) return;
    locked_ = true;
    run_loop_script("card.sh", "teardown", work_);
    const CommandOutcome outcome =
        run_loop_script("card.sh", setup.front(), work_, std::vector<std::string>(setup.begin() + 1, setup.end()));
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result == nullptr) {
        problem_ = "the loop-device harness could not be started";
        return;
    }
    if (result->exit_code != 0) {
        problem_ = "the loop-device harness failed: " + result->stderr_text;
        return;
    }
    device_ = result->stdout_text;
    while (!device_.empty() && device_.back() == '\n') device_.pop_back();
    if (device_.rfind("/dev/loop", 0) != 0) {
        problem_ = "the loop-device harness printed no loop device: " + device_;
        device_.clear();
    }
}

LoopCard::~LoopCard()
{
    // Teardown unmounts whatever is left on the device, detaches it and
    // removes the image; it also runs when set-up failed half-way, but not
    // without the lock: the work directory may then be another test's.
    if (!locked_) return;
    // A test that failed shows what udev and the kernel made of the card, so
    // that a fault of this machine's udev is told from one of the program.
    if (::testing::Test::HasFailure() && !device_.empty()) {
        const CommandOutcome report = run_loop_script("card.sh", "report", work_);
        if (const auto* shown = std::get_if<CommandResult>(&report)) std::cerr << shown->stdout_text;
    }
    const CommandOutcome outcome = run_loop_script("card.sh", "teardown", work_);
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result == nullptr || result->exit_code != 0) {
        ADD_FAILURE() << "the loop-device harness could not tear down " << device_;
        return;
    }
    std::error_code ignored;
    if (!has_mount_at_or_below(work_)) std::filesystem::remove_all(work_, ignored);
}

FakeCard::FakeCard(const std::string& claimed, const std::string& real, const std::string& mode)
    : card_("/tmp/quorvane-card-fake", std::vector<std::string>{"fake", claimed, real, mode})
{
}

void FakeCard::switch_to(const std::string& mode) const
{
    const UniqueFd control(::open((card_.work_ + "/store/mode").c_str(), O_WRONLY | O_CLOEXEC));
    const std::string word = mode + "\n";
    if (control.fd < 0 || ::write(control.fd, word.data(), word.size()) != static_cast<ssize_t>(word.size())) {
        ADD_FAILURE() << "the fake card did not take the mode " << mode;
    }
}

std::vector<WrittenRange> FakeCard::writes() const
{
    std::vector<WrittenRange> ranges;
    for_each_line(read_file(card_.work_ + "/writes.log"), [&ranges](std::string_view line) {
        const std::vector<std::string_view> fields = split_at_blanks(line);
        if (fields.size() == 2)
            ranges.push_back({std::stoull(std::string(fields[0])), std::stoull(std::string(fields[1]))});
        return true;
    });
    return ranges;
}

CheckMount::CheckMount(const std::string& node, const std::string& directory) : directory_(directory)
{
    const CommandOutcome outcome = run_command("mount", {node, directory}, InheritInput{}, CaptureOutput{});
    const auto* result = std::get_if<CommandResult>(&outcome);
    mounted_ = result != nullptr && result->exit_code == 0;
    if (!mounted_) {
        ADD_FAILURE() << "could not mount " << node << " on " << directory
                      << (result != nullptr ? ": " + result->stderr_text : std::string());
    }
}

CheckMount::~CheckMount()
{
    if (mounted_) run_command("umount", {directory_}, InheritInput{}, CaptureOutput{});
}

}  // namespace test_kit
