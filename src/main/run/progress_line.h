#pragma once
// The line under the bar: figures sampled from the wait's frames while tar
// unpacks and while the card is flushed, shown in the window's detail box.
#include <FL/Fl_Box.H>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "linux/card/progress_figures.h"

// One run's figures, from the start of the unpacking to the end of the run.
struct ProgressLine {
    CardPlaces places;
    CardCounters start;  // read when the unpacking began
    std::optional<std::uint64_t> archive_bytes;
    std::optional<std::uint64_t> unpacked_at_end;
    RunPhase phase = RunPhase::unpacking;
    std::chrono::steady_clock::time_point began;
    std::optional<std::chrono::steady_clock::time_point> last_sample;
    ProgressHistory history;
};

// Reads the counters the unpacking's figures are measured from.
ProgressLine begin_progress_line(const std::string& device, const std::string& mount_directory,
                                 std::optional<std::uint64_t> archive_bytes);

// From here on the figures are those of the flush to the card.
void begin_writing(ProgressLine& line);

// Reads a sample, unless the last one is less than half a second old, and
// gives the line to show; nothing when no sample was due.
std::optional<std::string> sample_progress_line(ProgressLine& line);

// What was installed: the size the archive's listing gave, else the most the
// line saw unpacked; empty when neither was read.
std::optional<std::uint64_t> installed_bytes(const ProgressLine& line);

// A run's length as the last line gives it: "45 s", "1 min 12 s", "1 h 3 min".
std::string describe_duration(double seconds);

// The line once the card is unmounted and checked:
//   "1.2 GB installed and checked in 1 min 12 s. The card can be removed."
std::string finished_line(std::optional<std::uint64_t> installed, double seconds);

// The line after a failed run: whether anything was written to the card yet
// (the capacity probe is the first command that writes).
std::string failed_line(bool card_written);

// Sets the detail box's text; "" empties it.
void show_detail(Fl_Box& box, const std::string& text);
