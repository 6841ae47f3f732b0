// A mutex-guarded queue between one worker and the UI thread; its lock is
// held just long enough to push or pop one message.
#include "main/run/stage_channel.h"

#include <deque>
#include <mutex>
#include <utility>

// Both ends share ownership of this, so it lasts until the later of them lets go; the mutex guards
// the queue and the flag together.
struct StageChannelState {
    std::mutex mutex;
    std::deque<StageMessage> queue;
    bool sender_released = false;
};

namespace {

void release_sender(std::shared_ptr<StageChannelState>& state)
{
    // A default-built or moved-from sender holds no state, so destroying it closes nothing.
    if (!state) {
        return;
    }
    {
        // The inner scope unlocks the mutex before the reset below, which may destroy the state
        // and the mutex with it.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->sender_released = true;
    }
    state.reset();
}

}  // namespace

StageSender::StageSender(std::shared_ptr<StageChannelState> shared_state) : state(std::move(shared_state)) {}

StageSender& StageSender::operator=(StageSender&& other) noexcept
{
    if (this != &other) {
        // Replacing the pointer alone would leave the old channel's receiver reading empty
        // forever.
        release_sender(state);
        state = std::move(other.state);
    }
    return *this;
}

StageSender::~StageSender() { release_sender(state); }

StageReceiver::StageReceiver(std::shared_ptr<StageChannelState> shared_state) : state(std::move(shared_state)) {}

StageChannel make_stage_channel()
{
    auto state = std::make_shared<StageChannelState>();
    return StageChannel{StageSender(state), StageReceiver(state)};
}

void send_stage_message(StageSender& sender, StageMessage message)
{
    if (!sender.state) {
        return;
    }
    std::lock_guard<std::mutex> lock(sender.state->mutex);
    sender.state->queue.push_back(std::move(message));
}

ReceiveResult receive_stage_message(StageReceiver& receiver)
{
    if (!receiver.state) {
        return {ReceiveStatus::closed, {}};
    }
    std::lock_guard<std::mutex> lock(receiver.state->mutex);
    auto& queue = receiver.state->queue;
    // The queue is checked before the flag, so a finished message sent just before the release is
    // still delivered; closed shows only once the queue is drained.
    if (!queue.empty()) {
        ReceiveResult result{ReceiveStatus::message, std::move(queue.front())};
        queue.pop_front();
        return result;
    }
    return {receiver.state->sender_released ? ReceiveStatus::closed : ReceiveStatus::empty, {}};
}
