// The bar, the line under it and the waits of one run, kept apart from the
// steps so that every step shows itself the same way.
#include "main/run/run_state.h"

#include <utility>

#include "main/run/progress_display.h"

void show_progress(Run& run, double value, const std::string& text)
{
    run.value = value;
    if (run.settings.show_progress) {
        run.settings.show_progress(value, text);
    } else {
        set_progress(*run.state.progress_bar, value, text);
    }
}

void show_progress(Run& run, const Stage& stage) { show_progress(run, stage.value, std::string(stage.text)); }

void show_detail(Run& run, const std::string& text)
{
    if (run.state.progress_line_box != nullptr) show_detail(*run.state.progress_line_box, text);
}

namespace {

// Between frames, the figures under the bar; put up before the frame, whose
// event pass draws them.
void sample_detail(Run& run)
{
    if (!run.detail) return;
    if (std::optional<std::string> line = sample_progress_line(*run.detail)) show_detail(run, *line);
}

}  // namespace

std::optional<std::string> wait_for_worker(Run& run, StageReceiver receiver, const WaitAnimation& animation)
{
    run.receivers.push_back(std::move(receiver));
    const StageEnd end = wait_for_stage(
        *run.state.run, run.receivers.back(), animation,
        [&run](double value, const std::string& text) {
            sample_detail(run);
            show_progress(run, value, text);
        },
        run.settings.frame_duration);
    if (!end.finished) {
        return std::string(
            "The stage stopped unexpectedly, without saying whether its "
            "commands succeeded.");
    }
    if (end.outcome) {
        return describe_failure(*end.outcome);
    }
    return std::nullopt;
}
