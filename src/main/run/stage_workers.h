#pragma once
// The long stages of an installation (formatting, unpacking, finishing, and
// the clean-up after a failure) each run on a thread of their own, so the UI
// thread can keep the window painted while they work.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "linux/archive/archive_listing.h"
#include "linux/card/card_commands.h"
#include "linux/process/sudo_password.h"
#include "main/run/stage_channel.h"

// Starts a detached, unnamed thread that sends `starting`, runs `operation`,
// sends `finished` with its outcome and releases its sender. It touches no
// widget. `starting` and `finished` must outlive the thread (the constants do).
// Returns at once. When no thread can be made, the receiver is already closed.
StageReceiver start_stage_worker(std::string_view starting, std::string_view finished,
                                 std::function<CardOutcome()> operation);

// Each copies its inputs for the worker, which runs the card operation of its name.
StageReceiver start_format_worker(const SudoPassword& password, const std::string& device);
// The worker first waits for the listing's answer, if it is not in yet, to
// know whether tar needs --acls.
StageReceiver start_unpack_worker(const SudoPassword& password, const std::string& uuid, const std::string& archive,
                                  std::shared_ptr<ArchiveListing> archive_listing);
StageReceiver start_finish_worker(const SudoPassword& password, const std::string& device, const std::string& uuid,
                                  const ReadBackArchive& archive, const MountChecks& checks,
                                  const KeptProbeBlocks& kept = {});
// The finishing stage's messages, but only clean_up_mount: after a failed
// stage the card is put away, not judged.
StageReceiver start_clean_up_worker(const SudoPassword& password, const std::string& device, const std::string& uuid,
                                    const MountChecks& checks);
