// Samples the card's figures on the UI thread, between the wait's frames: a
// few small reads of files any user may read, at most twice a second.
#include "main/run/progress_line.h"

#include <algorithm>

#include "main/window/drawable_text.h"

namespace {

constexpr std::chrono::milliseconds sample_interval{500};

}  // namespace

ProgressLine begin_progress_line(const std::string& device, const std::string& mount_directory,
                                 std::optional<std::uint64_t> archive_bytes)
{
    ProgressLine line;
    line.places = card_places(device, mount_directory);
    line.start = read_card_counters(line.places);
    line.archive_bytes = archive_bytes;
    line.began = std::chrono::steady_clock::now();
    return line;
}

void begin_writing(ProgressLine& line)
{
    if (!line.history.recent.empty() && line.history.recent.back().phase == RunPhase::unpacking) {
        if (const std::optional<std::uint64_t> most = most_unpacked(line.history)) {
            line.unpacked_at_end = std::max(line.unpacked_at_end.value_or(0), *most);
        }
    }
    line.phase = RunPhase::writing;
    line.last_sample.reset();
}

std::optional<std::string> sample_progress_line(ProgressLine& line)
{
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    // A frame shorter than half a second (tests use them) samples less often than it draws.
    if (line.last_sample && now - *line.last_sample < sample_interval) return std::nullopt;
    line.last_sample = now;
    const double seconds = std::chrono::duration<double>(now - line.began).count();
    add_sample(line.history, sample_against(line.start, read_card_counters(line.places), seconds, line.phase,
                                            line.archive_bytes, line.unpacked_at_end));
    return progress_line(line.history);
}

void show_detail(Fl_Box& box, const std::string& text)
{
    if (box.label() != nullptr && text == box.label()) return;
    box.copy_label(drawable_text(text).c_str());
    box.redraw();
}
