// The wait loop of the long stages and the frames each of them shows.
#include "main/run/wait_animation.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include "linux/stop/run_stop.h"
#include "main/run/stage_table.h"

namespace {

// `base` followed by 0, 1, ... `most_dots` dots, each text for two frames.
std::vector<std::string> frames_with_dots(const std::string& base, int most_dots)
{
    std::vector<std::string> frames;
    for (int dots = 0; dots <= most_dots; ++dots) {
        std::string text = base + std::string(static_cast<std::size_t>(dots), '.');
        frames.push_back(text);
        frames.push_back(text);
    }
    return frames;
}

// Sleeps to an absolute deadline, so a signal that cuts the sleep short costs
// nothing: the next call sleeps only for the time that was left.
void sleep_for_frame(std::chrono::milliseconds duration)
{
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto count = duration.count();
    deadline.tv_sec += static_cast<time_t>(count / 1000);
    deadline.tv_nsec += static_cast<long>(count % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// The wait of one of the long stages, with its frames.
WaitAnimation animation_of(const Stage& stage, std::vector<std::string> frames)
{
    return {stage.finished_message, stage.value, stage.ceiling, std::move(frames)};
}

}  // namespace

WaitAnimation formatting_animation()
{
    const std::string text(format_stage.text);
    return animation_of(format_stage, {text, text, text + "...", text + "..."});
}

WaitAnimation unpacking_animation()
{
    return animation_of(unpack_stage, frames_with_dots(std::string(unpack_stage.text), 11));
}

WaitAnimation finishing_animation()
{
    const std::string text(finish_stage.text);
    std::vector<std::string> frames = frames_with_dots(text, 4);
    // The five-dot text stays for one frame only, so the cycle has 11 frames.
    frames.push_back(text + ".....");
    return animation_of(finish_stage, std::move(frames));
}

StageEnd wait_for_stage(StoppableRun& run, StageReceiver& receiver, const WaitAnimation& animation,
                        const ShowFrame& show_frame, std::chrono::milliseconds frame_duration)
{
    double value = animation.start_value;
    for (;;) {
        // One poll per cycle takes at most one message, so the starting message
        // always costs a full cycle before the finished one is seen.
        ReceiveResult received = receive_stage_message(receiver);
        if (received.status == ReceiveStatus::closed) {
            return {false, {}};
        }
        if (received.status == ReceiveStatus::message && received.message.text == animation.finished_message) {
            return {true, std::move(received.message.outcome)};
        }
        if (value < animation.ceiling) {
            value += 1;
        }
        for (const std::string& frame : animation.frames) {
            show_frame(value, frame);
            sleep_for_frame(frame_duration);
            // A stop does not wait for the end of a long cycle; the stage's
            // message will never matter again.
            if (run.is_stopping()) return {false, {}};
        }
    }
}
