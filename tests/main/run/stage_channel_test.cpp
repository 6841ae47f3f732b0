// The channel between a stage worker and the UI thread: order, empty, closed,
// and messages sent from another thread.
#include "main/run/stage_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Drives the stage channel through its free functions, first on one thread and then across two.
// Each test makes a channel, sends messages through the sender and polls the receiver, whose
// status tells a message from an empty queue and from a closed channel. What separates empty from
// closed is whether the sender still exists, so the tests control its lifetime by holding it,
// overwriting it, letting it go out of scope or moving it into a thread.
TEST(StageChannelTest, KeepsOrderAndReportsEmptyWhileTheSenderIsHeld)
{
    StageChannel channel = make_stage_channel();
    EXPECT_EQ(receive_stage_message(channel.receiver).status, ReceiveStatus::empty);

    send_stage_message(channel.sender, {format_starting_message, {}});
    send_stage_message(channel.sender,
                       {format_finished_message, CardFailure{"mkswap /dev/sdb3", "exited with status 1", "", "", ""}});
    send_stage_message(channel.sender, {unpack_starting_message, {}});

    ReceiveResult first = receive_stage_message(channel.receiver);
    ASSERT_EQ(first.status, ReceiveStatus::message);
    EXPECT_EQ(first.message.text, format_starting_message);
    EXPECT_FALSE(first.message.outcome);

    ReceiveResult second = receive_stage_message(channel.receiver);
    ASSERT_EQ(second.status, ReceiveStatus::message);
    EXPECT_EQ(second.message.text, format_finished_message);
    // Asserted rather than expected, because the next line dereferences the outcome.
    ASSERT_TRUE(second.message.outcome);
    EXPECT_EQ(second.message.outcome->command, "mkswap /dev/sdb3");

    ReceiveResult third = receive_stage_message(channel.receiver);
    ASSERT_EQ(third.status, ReceiveStatus::message);
    EXPECT_EQ(third.message.text, unpack_starting_message);

    // The queue is drained, but channel still holds its sender, so the answer is empty and not
    // closed.
    EXPECT_EQ(receive_stage_message(channel.receiver).status, ReceiveStatus::empty);
}

TEST(StageChannelTest, ReportsClosedOnlyAfterTheQueuedMessagesOnceTheSenderIsReleased)
{
    StageChannel channel = make_stage_channel();
    send_stage_message(channel.sender, {finish_starting_message, {}});
    send_stage_message(channel.sender, {finish_finished_message, {}});
    // Assigning a default sender releases the one the channel held, while both messages are still
    // queued.
    channel.sender = StageSender{};

    ReceiveResult first = receive_stage_message(channel.receiver);
    ASSERT_EQ(first.status, ReceiveStatus::message);
    EXPECT_EQ(first.message.text, finish_starting_message);
    ReceiveResult second = receive_stage_message(channel.receiver);
    ASSERT_EQ(second.status, ReceiveStatus::message);
    EXPECT_EQ(second.message.text, finish_finished_message);

    EXPECT_EQ(receive_stage_message(channel.receiver).status, ReceiveStatus::closed);
    // Asking again shows that closed is a lasting state, not a one-time report.
    EXPECT_EQ(receive_stage_message(channel.receiver).status, ReceiveStatus::closed);
}

TEST(StageChannelTest, ReportsClosedWhenTheSenderIsDestroyed)
{
    // Declared outside the block so that it outlives the channel; the sender stays behind and is
    // destroyed at the closing brace.
    StageReceiver receiver;
    {
        StageChannel channel = make_stage_channel();
        receiver = std::move(channel.receiver);
        EXPECT_EQ(receive_stage_message(receiver).status, ReceiveStatus::empty);
    }
    EXPECT_EQ(receive_stage_message(receiver).status, ReceiveStatus::closed);
}

TEST(StageChannelTest, DeliversEveryMessageFromAnotherThreadInOrder)
{
    constexpr int count = 20000;
    StageChannel channel = make_stage_channel();
    // The thread owns the sender: its end is what closes the channel.
    std::thread sender_thread([sender = std::move(channel.sender)]() mutable {
        for (int i = 0; i < count; ++i) {
            // The number travels in the command and its parity picks the text: 7 goes out as the
            // finished text with command "7".
            send_stage_message(sender, {i % 2 == 0 ? unpack_starting_message : unpack_finished_message,
                                        CardFailure{std::to_string(i), "", "", "", ""}});
        }
    });

    std::vector<int> received;
    for (;;) {
        ReceiveResult result = receive_stage_message(channel.receiver);
        if (result.status == ReceiveStatus::closed) {
            break;
        }
        if (result.status == ReceiveStatus::empty) {
            std::this_thread::yield();
            continue;
        }
        const int index = std::stoi(result.message.outcome.value().command);
        // Checks that text and number still belong to the same message.
        EXPECT_EQ(result.message.text, index % 2 == 0 ? unpack_starting_message : unpack_finished_message);
        received.push_back(index);
    }
    // Joined before the assertions below, since a failed one returns from the test and destroying
    // a joinable thread terminates the process.
    sender_thread.join();

    // The size must match first, so the loop's indexing stays in range.
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(received[static_cast<std::size_t>(i)], i);
    }
}

}  // namespace
