// The worker body shared by the three long stages, and their starters.
#include "main/run/stage_workers.h"

#include <memory>
#include <utility>

#include "linux/process/threads.h"

namespace {

void run_stage_worker(StageSender sender, std::string_view starting, std::string_view finished,
                      std::function<CardOutcome()> operation)
{
    // An exception must not cross the thread's edge (it would end the program).
    // Dropping out without the finished message closes the channel instead,
    // and the waiting side stops the run.
    try {
        // First, before any command is built, so the UI side hears of the stage
        // even when the operation never returns.
        send_stage_message(sender, {starting, {}});
        CardOutcome outcome = operation();
        // The inputs (the password among them) go before the channel closes:
        // once the UI side sees it closed, the worker holds nothing.
        operation = nullptr;
        send_stage_message(sender, {finished, std::move(outcome)});
    } catch (...) {
        operation = nullptr;
    }
}

}  // namespace

StageReceiver start_stage_worker(std::string_view starting, std::string_view finished,
                                 std::function<CardOutcome()> operation)
{
    StageChannel channel = make_stage_channel();
    // The worker takes both out of their boxes, so they go as it ends, the
    // operation first, as when they are its own.
    auto sender = std::make_shared<StageSender>(std::move(channel.sender));
    auto work = std::make_shared<std::function<CardOutcome()>>(std::move(operation));
    if (!start_detached_thread([sender, work, starting, finished] {
            run_stage_worker(std::move(*sender), starting, finished, std::move(*work));
        })) {
        // No thread: releasing the sender leaves a channel that reads as closed,
        // which the wait already treats as a stage that stopped unexpectedly.
        *sender = StageSender{};
    }
    return std::move(channel.receiver);
}

StageReceiver start_format_worker(const SudoPassword& password, const std::string& device)
{
    return start_stage_worker(format_starting_message, format_finished_message,
                              [password, device] { return format_partitions(password, device); });
}

StageReceiver start_unpack_worker(const SudoPassword& password, const std::string& uuid, const std::string& archive,
                                  std::shared_ptr<ArchiveListing> archive_listing)
{
    return start_stage_worker(unpack_starting_message, unpack_finished_message,
                              [password, uuid, archive, archive_listing = std::move(archive_listing)] {
                                  return unpack_archive(password, uuid, archive, archive_listing->holds_acls(),
                                                        archive_listing->harmless_lines());
                              });
}

StageReceiver start_finish_worker(const SudoPassword& password, const std::string& device, const std::string& uuid,
                                  const ReadBackArchive& archive, const MountChecks& checks,
                                  const KeptProbeBlocks& kept)
{
    return start_stage_worker(finish_starting_message, finish_finished_message,
                              [password, device, uuid, archive, checks, kept] {
                                  return finish_setup(password, device, uuid, archive, checks, kept);
                              });
}

StageReceiver start_clean_up_worker(const SudoPassword& password, const std::string& device, const std::string& uuid,
                                    const MountChecks& checks)
{
    return start_stage_worker(finish_starting_message, finish_finished_message, [password, device, uuid, checks] {
        return clean_up_mount(password, device, uuid, checks);
    });
}
