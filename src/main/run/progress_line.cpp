// Samples the card's figures on the UI thread, between the wait's frames: a
// few small reads of files any user may read, at most twice a second.
#include "main/run/progress_line.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "linux/text/byte_sizes.h"

#include "main/window/drawable_text.h"

namespace {

// Turns counters read from the card into the text under the progress bar. A line begun before
// unpacking keeps the starting counters and time; each sample is measured against them and added
// to the history, from which the text is made. The switch to writing needs a line already begun,
// and the installed total has to be read before the caller drops the line.
constexpr std::chrono::milliseconds sample_interval{500};

}  // namespace

ProgressLine begin_progress_line(const std::string& device, const std::string& mount_directory,
                                 std::optional<std::uint64_t> archive_bytes)
{
    ProgressLine line;
    line.places = card_places(device, mount_directory);
    // The baseline for later samples, so it is read before unpacking writes anything.
    line.start = read_card_counters(line.places);
    line.archive_bytes = archive_bytes;
    line.began = std::chrono::steady_clock::now();
    return line;
}

void begin_writing(ProgressLine& line)
{
    // Saves the highest unpacked figure before the phase changes, if the newest sample still
    // belongs to unpacking.
    if (!line.history.recent.empty() && line.history.recent.back().phase == RunPhase::unpacking) {
        if (const std::optional<std::uint64_t> most = most_unpacked(line.history)) {
            line.unpacked_at_end = std::max(line.unpacked_at_end.value_or(0), *most);
        }
    }
    line.phase = RunPhase::writing;
    // Lets the next call sample at once instead of waiting out the interval.
    line.last_sample.reset();
}

// An empty result means no sample was due yet.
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

std::optional<std::uint64_t> installed_bytes(const ProgressLine& line)
{
    // The size from the archive's listing comes before measured figures.
    if (line.archive_bytes) return line.archive_bytes;
    if (line.unpacked_at_end) return line.unpacked_at_end;
    return most_unpacked(line.history);
}

std::string describe_duration(double seconds)
{
    // NaN, infinite and negative durations become 0, since lround has no usable result for the
    // first two.
    const long whole = std::isfinite(seconds) && seconds > 0 ? std::lround(seconds) : 0;
    if (whole < 60) return std::to_string(whole) + " s";
    if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    // Rounded to minutes before splitting, so 7170 s gives 120 minutes and "2 h 0 min", not "1 h
    // 60 min".
    const long minutes = std::lround(static_cast<double>(whole) / 60);
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string finished_line(std::optional<std::uint64_t> installed, double seconds)
{
    std::string line = installed ? describe_bytes(*installed) + " installed" : "Installed";
    // "less than 1 MB" opens the sentence.
    line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    return line + " and checked in " + describe_duration(seconds) + ". The card can be removed.";
}

std::string failed_line(bool card_written)
{
    if (card_written) return "The card was erased and is not usable as it is.";
    return "Nothing on the card was changed.";
}

void show_detail(Fl_Box& box, const std::string& text)
{
    // Compares with the drawable form, so text that drawable_text alters is set again.
    if (box.label() != nullptr && text == box.label()) return;
    box.copy_label(drawable_text(text).c_str());
    box.redraw();
}
