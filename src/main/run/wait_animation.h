#pragma once
// While a stage worker runs, the UI thread waits here: it polls the stage's
// channel once per cycle, inches the progress value forward and cycles the
// label through trailing dots, one frame per frame duration.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/card/card_commands.h"
#include "main/run/stage_channel.h"

class StoppableRun;

// What one stage's wait shows and what ends it.
struct WaitAnimation {
    std::string_view finished_message;  // the stage message that ends the wait
    double start_value;                 // the value the stage was announced with
    double ceiling;                     // the value is never raised past this
    std::vector<std::string> frames;    // one cycle; each frame lasts one frame duration
};

// The waits of the three long stages: their values come from the stage
// table, their frames from wait_animation.cpp.
WaitAnimation formatting_animation();
WaitAnimation unpacking_animation();
WaitAnimation finishing_animation();

// Shows one frame; the program passes set_progress.
using ShowFrame = std::function<void(double value, const std::string& text)>;

struct StageEnd {
    bool finished = false;  // false: the channel closed before the finished message came
    CardOutcome outcome;    // the finished message's report
};

// Returns when the finished message has been received (exact equality), or at
// once when the channel reports closed, or within a frame of a stop of `run`
// (unfinished, as for a closed channel). Any other message is dropped.
StageEnd wait_for_stage(StoppableRun& run, StageReceiver& receiver, const WaitAnimation& animation,
                        const ShowFrame& show_frame,
                        std::chrono::milliseconds frame_duration = std::chrono::milliseconds(500));
