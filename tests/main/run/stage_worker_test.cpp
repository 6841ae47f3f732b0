// Stage workers: each puts exactly its starting and then its finished message
// on its channel, carries the operation's outcome, and then the channel closes.
#include "main/run/stage_workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "support/env_setting.h"
#include "support/installation_commands.h"
#include "support/recording_run.h"
#include "support/stand_ins.h"

namespace {

// Polls until the worker has put something on the channel or has gone.
ReceiveResult receive_next(StageReceiver& receiver)
{
    for (;;) {
        ReceiveResult result = receive_stage_message(receiver);
        if (result.status != ReceiveStatus::empty) {
            return result;
        }
        std::this_thread::yield();
    }
}

// Takes the two messages a worker must send, then checks that nothing follows.
void expect_starting_then_finished_then_closed(StageReceiver& receiver, std::string_view starting,
                                               std::string_view finished, CardOutcome* outcome)
{
    ReceiveResult first = receive_next(receiver);
    ASSERT_EQ(first.status, ReceiveStatus::message);
    EXPECT_EQ(first.message.text, starting);
    EXPECT_FALSE(first.message.outcome);

    ReceiveResult second = receive_next(receiver);
    ASSERT_EQ(second.status, ReceiveStatus::message);
    EXPECT_EQ(second.message.text, finished);
    *outcome = std::move(second.message.outcome);

    EXPECT_EQ(receive_next(receiver).status, ReceiveStatus::closed);
}

TEST(StageWorkerTest, SendsStartingThenFinishedWithTheOperationsOutcome)
{
    const struct {
        const char* name;
        CardOutcome reported;
    } cases[] = {
        {"every command succeeded", std::nullopt},
        {"a command failed", CardFailure{"mkfs.ext4 -F /dev/sdb2", "exited with status 1", "bad", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StageReceiver receiver = start_stage_worker(format_starting_message, format_finished_message,
                                                    [reported = c.reported] { return reported; });
        CardOutcome outcome;
        expect_starting_then_finished_then_closed(receiver, format_starting_message, format_finished_message, &outcome);
        ASSERT_EQ(outcome.has_value(), c.reported.has_value());
        if (outcome) {
            EXPECT_EQ(outcome->command, c.reported->command);
            EXPECT_EQ(outcome->reason, c.reported->reason);
            EXPECT_EQ(outcome->error_tail, c.reported->error_tail);
        }
    }
}

TEST(StageWorkerTest, AnOperationThatThrowsClosesTheChannelWithoutAFinishedMessage)
{
    StageReceiver receiver = start_stage_worker(finish_starting_message, finish_finished_message,
                                                []() -> CardOutcome { throw std::runtime_error("lost"); });

    ReceiveResult first = receive_next(receiver);
    ASSERT_EQ(first.status, ReceiveStatus::message);
    EXPECT_EQ(first.message.text, finish_starting_message);
    EXPECT_EQ(receive_next(receiver).status, ReceiveStatus::closed);
}

// The real starters, with a recording sudo first on PATH that fails every tool.
class StageWorkerStarterTest : public ::testing::Test {
protected:
    // Whether sudo was asked, with -k -S, to run `tool`.
    bool sudo_ran(const std::string& tool) const
    {
        const auto calls = stand_ins_.calls();
        return std::any_of(calls.begin(), calls.end(), [&](const test_kit::Call& call) {
            return call.name == "sudo" && call.args.size() >= 3 && call.args[0] == "-k" && call.args[1] == "-S" &&
                   call.args[2] == tool;
        });
    }

    test_kit::StandIns stand_ins_;
    test_kit::EnvSetting fail_{"STAND_IN_FAIL", "mkfs.ext4 mkfs.vfat mkswap tar umount rm mkdir mount"};
    // The unpacking's log is named after the UUID; a unique one keeps it ours.
    const test_kit::TestUuid own_uuid_;
    const std::string& uuid_ = own_uuid_.text;
};

TEST_F(StageWorkerStarterTest, EachWorkerSendsItsTwoTextsAndTheFailureWhenEveryCommandFails)
{
    const SudoPassword password{"test-password"};
    const struct {
        const char* name;
        std::function<StageReceiver()> start;
        std::string_view starting;
        std::string_view finished;
        const char* first_tool;
    } cases[] = {
        {"formatting", [&] { return start_format_worker(password, "/dev/sdx"); }, "creating format starting",
         "creating format finished", "mkfs.ext4"},
        {"unpacking",
         [&] {
             const std::string archive = "/data/rootfs.tar.gz";
             return start_unpack_worker(password, uuid_, archive, std::make_shared<ArchiveListing>(archive));
         },
         "transferring file starting", "transferring file finished", "tar"},
        {"finishing",
         [&] {
             return start_finish_worker(password, "/dev/sdx", uuid_, {"/data/rootfs.tar.gz"},
                                        test_kit::trusting_mount_checks());
         },
         "finishing setup starting", "finishing setup finished", "umount"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stand_ins_.clear_record();
        StageReceiver receiver = c.start();
        CardOutcome outcome;
        expect_starting_then_finished_then_closed(receiver, c.starting, c.finished, &outcome);
        EXPECT_TRUE(outcome.has_value());
        // The operation really ran its commands through sudo on the worker.
        EXPECT_TRUE(sudo_ran(c.first_tool)) << stand_ins_.record();
    }
}

}  // namespace
