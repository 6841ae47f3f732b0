#pragma once
// One press of Start as each of its steps sees it, and how a step shows
// itself on the bar and waits for its worker with the window painted.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/run/installation.h"
#include "main/run/progress_line.h"
#include "main/run/stage_channel.h"
#include "main/run/stage_table.h"
#include "main/run/wait_animation.h"
#include "main/window/ui_state.h"

// One press of Start: where the bar stands, and the stage channels, which
// live until the run ends.
struct Run {
    UiState& state;
    const InstallationSettings& settings;
    double value = 0;
    std::vector<StageReceiver> receivers;
    // The figures under the bar, from the start of the unpacking on.
    std::optional<ProgressLine> detail;
    // For the last line: when the answer came, whether the card was written
    // to yet, and what was installed.
    std::chrono::steady_clock::time_point began;
    bool card_written = false;
    std::optional<std::uint64_t> installed;
};

void show_progress(Run& run, double value, const std::string& text);
void show_progress(Run& run, const Stage& stage);

void show_detail(Run& run, const std::string& text);

// Waits for a worker with its animation; what went wrong, if anything.
std::optional<std::string> wait_for_worker(Run& run, StageReceiver receiver, const WaitAnimation& animation);
