#pragma once
// The one-way channel by which a stage worker tells the UI thread that its
// stage has started and that it has ended. A receive never blocks, and a
// sender that is gone reads as *closed*, so a wait can never hang on a dead worker.
#include <memory>
#include <string_view>

#include "linux/card/card_commands.h"

// The only texts a worker ever sends, compared by exact equality.
inline constexpr std::string_view format_starting_message = "creating format starting";
inline constexpr std::string_view format_finished_message = "creating format finished";
inline constexpr std::string_view unpack_starting_message = "transferring file starting";
inline constexpr std::string_view unpack_finished_message = "transferring file finished";
inline constexpr std::string_view finish_starting_message = "finishing setup starting";
inline constexpr std::string_view finish_finished_message = "finishing setup finished";

struct StageMessage {
    std::string_view text;  // one of the six constants above, never a built text
    CardOutcome outcome;    // on a finished message: what the stage's operation reported
};

// The queue and whether the sending end is still held; shared by the two ends.
struct StageChannelState;

// The worker's end. Move-only; destroying it (or assigning over it) closes the channel.
struct StageSender {
    std::shared_ptr<StageChannelState> state;

    StageSender() = default;
    explicit StageSender(std::shared_ptr<StageChannelState> shared_state);
    StageSender(StageSender&& other) noexcept = default;
    StageSender& operator=(StageSender&& other) noexcept;
    StageSender(const StageSender&) = delete;
    StageSender& operator=(const StageSender&) = delete;
    ~StageSender();
};

// The UI thread's end. Move-only; an empty receiver reads as closed.
struct StageReceiver {
    std::shared_ptr<StageChannelState> state;

    StageReceiver() = default;
    explicit StageReceiver(std::shared_ptr<StageChannelState> shared_state);
    StageReceiver(StageReceiver&& other) noexcept = default;
    StageReceiver& operator=(StageReceiver&& other) noexcept = default;
    StageReceiver(const StageReceiver&) = delete;
    StageReceiver& operator=(const StageReceiver&) = delete;
    ~StageReceiver() = default;
};

struct StageChannel {
    StageSender sender;
    StageReceiver receiver;
};

StageChannel make_stage_channel();

// Queues `message`; the queue has no bound, so this never waits.
void send_stage_message(StageSender& sender, StageMessage message);

enum class ReceiveStatus { message, empty, closed };

struct ReceiveResult {
    ReceiveStatus status;
    StageMessage message;  // set only when status is message
};

// Takes the oldest queued message; else says empty (sender still held) or
// closed (sender released). Never blocks.
ReceiveResult receive_stage_message(StageReceiver& receiver);
