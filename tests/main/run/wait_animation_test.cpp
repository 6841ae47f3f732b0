// The waiting animation: its frames, how many cycles a wait shows, how the
// value climbs, and what ends a wait. Frames are recorded instead of drawn and
// last a millisecond or nothing, so no display and no real time are needed.
#include "main/run/wait_animation.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "linux/process/command_runner.h"
#include "linux/stop/run_stop.h"
#include "main/run/stage_table.h"
#include "support/own_run.h"

namespace {

using std::chrono::milliseconds;

struct Frame {
    double value;
    std::string text;
};

// Records every frame shown and can run an action after a given frame.
struct FrameRecorder {
    std::vector<Frame> frames;
    std::size_t act_after = 0;  // 0: never
    std::function<void()> action;

    ShowFrame show()
    {
        return [this](double value, const std::string& text) {
            frames.push_back({value, text});
            if (frames.size() == act_after && action) {
                action();
            }
        };
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        for (const Frame& frame : frames) {
            result.push_back(frame.text);
        }
        return result;
    }
};

std::vector<std::string> repeat(const std::vector<std::string>& cycle, int times)
{
    std::vector<std::string> result;
    for (int i = 0; i < times; ++i) {
        result.insert(result.end(), cycle.begin(), cycle.end());
    }
    return result;
}

// `text` followed by each number of dots in turn, one frame each.
std::vector<std::string> with_dots(std::string_view text, std::initializer_list<std::size_t> dots)
{
    std::vector<std::string> frames;
    for (const std::size_t count : dots) frames.push_back(std::string(text) + std::string(count, '.'));
    return frames;
}

TEST(WaitAnimationTest, FrameTables)
{
    const WaitAnimation formatting = formatting_animation();
    EXPECT_EQ(formatting.finished_message, "creating format finished");
    EXPECT_EQ(formatting.start_value, format_stage.value);
    EXPECT_EQ(formatting.ceiling, format_stage.ceiling);
    EXPECT_EQ(formatting.frames, with_dots(format_stage.text, {0, 0, 3, 3}));

    const WaitAnimation unpacking = unpacking_animation();
    EXPECT_EQ(unpacking.finished_message, "transferring file finished");
    EXPECT_EQ(unpacking.start_value, unpack_stage.value);
    EXPECT_EQ(unpacking.ceiling, unpack_stage.ceiling);
    EXPECT_EQ(unpacking.frames, with_dots(unpack_stage.text, {0, 0, 1, 1, 2, 2, 3, 3, 4,  4,  5,  5,
                                                              6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11}));

    const WaitAnimation finishing = finishing_animation();
    EXPECT_EQ(finishing.finished_message, "finishing setup finished");
    EXPECT_EQ(finishing.start_value, finish_stage.value);
    EXPECT_EQ(finishing.ceiling, finish_stage.ceiling);
    EXPECT_EQ(finishing.frames, with_dots(finish_stage.text, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5}));
}

TEST(WaitAnimationTest, BothMessagesQueuedBeforeTheFirstPollShowOneFullCycle)
{
    StoppableRun run;  // the test's own, never stopped
    const WaitAnimation animations[] = {formatting_animation(), unpacking_animation(), finishing_animation()};
    const std::string_view starting_texts[] = {format_starting_message, unpack_starting_message,
                                               finish_starting_message};
    for (std::size_t i = 0; i < std::size(animations); ++i) {
        const WaitAnimation& animation = animations[i];
        SCOPED_TRACE(std::string(animation.finished_message));
        StageChannel channel = make_stage_channel();
        send_stage_message(channel.sender, {starting_texts[i], {}});
        send_stage_message(channel.sender, {animation.finished_message, {}});
        FrameRecorder recorder;

        StageEnd end = wait_for_stage(run, channel.receiver, animation, recorder.show(), milliseconds(1));

        EXPECT_TRUE(end.finished);
        EXPECT_EQ(recorder.texts(), animation.frames);
        for (const Frame& frame : recorder.frames) {
            EXPECT_EQ(frame.value, animation.start_value + 1);
        }
    }
}

TEST(WaitAnimationTest, AStartingMessageSentAfterTheFirstPollCostsASecondCycle)
{
    StoppableRun run;  // the test's own, never stopped
    const WaitAnimation animation = formatting_animation();
    StageChannel channel = make_stage_channel();
    FrameRecorder recorder;
    // The first frame comes after the first poll found the channel empty.
    recorder.act_after = 1;
    recorder.action = [&] {
        send_stage_message(channel.sender, {format_starting_message, {}});
        send_stage_message(channel.sender, {format_finished_message, {}});
    };

    StageEnd end = wait_for_stage(run, channel.receiver, animation, recorder.show(), milliseconds(1));

    EXPECT_TRUE(end.finished);
    EXPECT_EQ(recorder.texts(), repeat(animation.frames, 2));
    EXPECT_EQ(recorder.frames.front().value, format_stage.value + 1);
    EXPECT_EQ(recorder.frames.back().value, format_stage.value + 2);
}

TEST(WaitAnimationTest, TheValueRisesOncePerCycleUpToTheCeiling)
{
    StoppableRun run;  // the test's own, never stopped
    struct Case {
        WaitAnimation animation;
        int cycle;
        double value;
    };
    std::vector<Case> cases;
    const struct {
        WaitAnimation animation;
        const Stage& stage;
    } stages[] = {
        {formatting_animation(), format_stage},
        {unpacking_animation(), unpack_stage},
        {finishing_animation(), finish_stage},
    };
    for (const auto& s : stages) {
        // The first cycle, the one before the ceiling, the one that reaches it, and one two past it.
        const int cycles_to_ceiling = static_cast<int>(s.stage.ceiling - s.stage.value);
        cases.push_back({s.animation, 1, s.stage.value + 1});
        cases.push_back({s.animation, cycles_to_ceiling - 1, s.stage.ceiling - 1});
        cases.push_back({s.animation, cycles_to_ceiling, s.stage.ceiling});
        cases.push_back({s.animation, cycles_to_ceiling + 2, s.stage.ceiling});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.animation.finished_message) + " cycle " + std::to_string(c.cycle));
        StageChannel channel = make_stage_channel();
        const std::size_t frames_per_cycle = c.animation.frames.size();
        FrameRecorder recorder;
        // Finish right after the cycle of interest has been shown in full.
        recorder.act_after = frames_per_cycle * static_cast<std::size_t>(c.cycle);
        recorder.action = [&] { send_stage_message(channel.sender, {c.animation.finished_message, {}}); };

        StageEnd end = wait_for_stage(run, channel.receiver, c.animation, recorder.show(), milliseconds(0));

        EXPECT_TRUE(end.finished);
        ASSERT_EQ(recorder.frames.size(), recorder.act_after);
        // Every frame of the cycle shows the same whole value.
        for (std::size_t i = recorder.act_after - frames_per_cycle; i < recorder.act_after; ++i) {
            EXPECT_EQ(recorder.frames[i].value, c.value);
        }
    }
}

TEST(WaitAnimationTest, OnlyTheExactFinishedTextEndsTheWait)
{
    StoppableRun run;  // the test's own, never stopped
    const std::string near_misses[] = {
        "Creating format finished", "creating format finished ",  "creating format finished\n",
        "creating format finishe",  "transferring file finished",
    };
    for (const std::string& text : near_misses) {
        SCOPED_TRACE(text);
        StageChannel channel = make_stage_channel();
        send_stage_message(channel.sender, {text, {}});
        send_stage_message(channel.sender, {format_finished_message, {}});
        FrameRecorder recorder;

        StageEnd end = wait_for_stage(run, channel.receiver, formatting_animation(), recorder.show(), milliseconds(1));

        // The near miss was dropped and cost one cycle; the real text ended the
        // wait at the second poll.
        EXPECT_TRUE(end.finished);
        EXPECT_EQ(recorder.frames.size(), formatting_animation().frames.size());
        EXPECT_EQ(receive_stage_message(channel.receiver).status, ReceiveStatus::empty);
    }
}

TEST(WaitAnimationTest, AClosedChannelEndsTheWaitUnfinished)
{
    StoppableRun run;  // the test's own, never stopped
    const struct {
        const char* name;
        bool send_starting;
        std::size_t frames_shown;
    } cases[] = {
        {"closed before anything was sent", false, 0},
        {"closed after the starting message", true, finishing_animation().frames.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StageChannel channel = make_stage_channel();
        if (c.send_starting) {
            send_stage_message(channel.sender, {finish_starting_message, {}});
        }
        channel.sender = StageSender{};
        FrameRecorder recorder;

        StageEnd end = wait_for_stage(run, channel.receiver, finishing_animation(), recorder.show(), milliseconds(1));

        EXPECT_FALSE(end.finished);
        EXPECT_FALSE(end.outcome);
        EXPECT_EQ(recorder.frames.size(), c.frames_shown);
    }
}

TEST(WaitAnimationTest, TheFinishedMessagesOutcomeComesBack)
{
    StoppableRun run;  // the test's own, never stopped
    StageChannel channel = make_stage_channel();
    send_stage_message(channel.sender, {unpack_starting_message, {}});
    send_stage_message(
        channel.sender,
        {unpack_finished_message, CardFailure{"tar -C /tmp/abcd -xzvpf /data/rootfs.tar.gz", "exited with status 2",
                                              "gzip: stdin: not in gzip format", "/tmp/abcd-log.txt", ""}});
    FrameRecorder recorder;

    StageEnd end = wait_for_stage(run, channel.receiver, unpacking_animation(), recorder.show(), milliseconds(0));

    EXPECT_TRUE(end.finished);
    ASSERT_TRUE(end.outcome);
    EXPECT_EQ(end.outcome->command, "tar -C /tmp/abcd -xzvpf /data/rootfs.tar.gz");
    EXPECT_EQ(end.outcome->reason, "exited with status 2");
    EXPECT_EQ(end.outcome->error_tail, "gzip: stdin: not in gzip format");
    EXPECT_EQ(end.outcome->log_path, "/tmp/abcd-log.txt");
}

// A stop of the run ends the wait within a frame, not at the end of the
// unpacking's 24-frame cycle. The stop itself waits for a child that
// ignores SIGTERM for three seconds, then ends the process with status 1; the
// wait has to have returned (status 0) long before that.
TEST(WaitAnimationDeathTest, AStopOfTheRunEndsTheWaitWithinAFrame)
{
    EXPECT_EXIT(
        {
            test_kit::OwnRun own;
            StoppableRun& run = own.run;
            run.begin(SudoPassword{"pw"}, UniqueFd());
            std::thread([] {
                (void)run_command("sh", {"-c", "trap '' TERM; sleep 3"}, InheritInput{}, CaptureOutput{});
            }).detach();
            std::thread([&run] {
                std::this_thread::sleep_for(milliseconds(300));
                run.stop();
            }).detach();
            StageChannel channel = make_stage_channel();
            FrameRecorder recorder;
            const auto began = std::chrono::steady_clock::now();
            const StageEnd end =
                wait_for_stage(run, channel.receiver, unpacking_animation(), recorder.show(), milliseconds(100));
            const auto waited = std::chrono::steady_clock::now() - began;
            _exit(!end.finished && waited < milliseconds(1000) && recorder.frames.size() < 10 ? 0 : 5);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
