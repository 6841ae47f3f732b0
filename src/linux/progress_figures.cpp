// The figures under the bar: read from what the kernel tells any user about
// the card, and turned into one line a person reads at a glance.
#include "linux/progress_figures.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "linux/card_layout.h"
#include "linux/file_reading.h"
#include "linux/text_lines.h"

namespace {

constexpr std::string_view separator = " \u00b7 ";
// The rate is taken over this much of the latest samples of a phase.
constexpr double rate_window_seconds = 10;
// A rate over less time than this is noise.
constexpr double shortest_rate_seconds = 2;
// The time left waits until the window is nearly full and its two halves
// agree this closely: a guess from a rate that just jumped would be wrong.
constexpr double steady_span_seconds = 8;
constexpr double steady_ratio = 1.5;

// One figure of a phase at a time: what has been done, or what is left.
struct Point {
    double seconds;
    double value;
};

// The samples of the latest phase, oldest first.
std::vector<ProgressSample> latest_phase(const std::vector<ProgressSample>& history)
{
    std::size_t first = history.size();
    while (first > 0 && history[first - 1].phase == history.back().phase) --first;
    return {history.begin() + static_cast<std::ptrdiff_t>(first), history.end()};
}

// Change per second between the points at `from` and the last one.
double slope(const std::vector<Point>& points, std::size_t from)
{
    const Point& a = points[from];
    const Point& b = points.back();
    return (b.value - a.value) / (b.seconds - a.seconds);
}

// The rate over the window (growth per second), when the window is long enough.
std::optional<double> rate_of(const std::vector<Point>& points)
{
    if (points.empty()) return std::nullopt;
    std::size_t from = 0;
    while (from + 1 < points.size() && points.back().seconds - points[from].seconds > rate_window_seconds) ++from;
    if (points.back().seconds - points[from].seconds < shortest_rate_seconds) return std::nullopt;
    return slope(points, from);
}

// Whether the two halves of the window saw about the same rate.
bool rate_is_steady(const std::vector<Point>& points)
{
    std::size_t from = 0;
    while (from + 1 < points.size() && points.back().seconds - points[from].seconds > rate_window_seconds) ++from;
    const double span = points.back().seconds - points[from].seconds;
    if (span < steady_span_seconds) return false;
    const double middle = points[from].seconds + span / 2;
    std::size_t half = from;
    while (points[half].seconds < middle) ++half;
    const std::vector<Point> first(points.begin() + static_cast<std::ptrdiff_t>(from),
                                   points.begin() + static_cast<std::ptrdiff_t>(half) + 1);
    const double early = slope(first, 0);
    const double late = slope(points, half);
    if (early <= 0 || late <= 0) return false;
    return std::max(early, late) / std::min(early, late) <= steady_ratio;
}

std::string describe_rate(double bytes_per_second)
{
    char text[32];
    if (bytes_per_second < 10e6) {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytes_per_second / 1e6);
        return text;
    }
    return describe_amount(static_cast<std::uint64_t>(bytes_per_second)) + "/s";
}

std::string describe_time_left(double seconds)
{
    if (seconds < 60) return "less than a minute left";
    const long minutes = std::lround(seconds / 60);
    if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
    return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

// The rate and, once it holds steady, the time left for `remaining` bytes.
std::string rate_and_time_left(const std::vector<Point>& points, std::optional<double> remaining)
{
    const std::optional<double> rate = rate_of(points);
    if (!rate || *rate <= 0) return {};
    std::string text = std::string(separator) + describe_rate(*rate);
    if (remaining && *remaining > 0 && rate_is_steady(points)) {
        text += std::string(separator) + describe_time_left(*remaining / *rate);
    }
    return text;
}

std::string unpacking_line(const std::vector<ProgressSample>& phase)
{
    const ProgressSample& last = phase.back();
    if (!last.unpacked_bytes) return {};
    // Never backwards: a file system may give back a little space, the
    // figure keeps the most it has shown.
    std::vector<Point> points;
    double most = 0;
    for (const ProgressSample& sample : phase) {
        if (!sample.unpacked_bytes) continue;
        most = std::max(most, static_cast<double>(*sample.unpacked_bytes));
        points.push_back({sample.seconds, most});
    }
    const auto done = static_cast<std::uint64_t>(most);
    std::string line = describe_amount(done);
    std::optional<double> remaining;
    if (last.archive_bytes) {
        // The file systems' own records take space beyond the members' sizes.
        const std::uint64_t total = std::max(*last.archive_bytes, done);
        line += " of " + describe_amount(total);
        remaining = static_cast<double>(total - done);
    }
    return line + " unpacked" + rate_and_time_left(points, remaining);
}

// What is still to reach the card: what was unpacked less what the card has
// had written since, or, when the card's counter cannot be read, what the
// machine holds in memory for all its disks.
std::optional<double> left_of(const ProgressSample& sample, bool from_card)
{
    if (from_card) {
        if (!sample.unpacked_bytes || !sample.card_written_bytes) return std::nullopt;
        const std::uint64_t total = *sample.unpacked_bytes;
        const std::uint64_t written = *sample.card_written_bytes;
        return written >= total ? 0.0 : static_cast<double>(total - written);
    }
    if (!sample.dirty_bytes) return std::nullopt;
    return static_cast<double>(*sample.dirty_bytes);
}

std::string writing_line(const std::vector<ProgressSample>& phase)
{
    const ProgressSample& last = phase.back();
    const bool from_card = last.unpacked_bytes && last.card_written_bytes;
    if (!left_of(last, from_card)) return {};
    // Never backwards: the least left shown so far stays the most shown.
    // Points count what has gone, so the rate is a growth like the unpacking's.
    std::vector<Point> points;
    std::optional<double> least;
    double first = 0;
    for (const ProgressSample& sample : phase) {
        const std::optional<double> left = left_of(sample, from_card);
        if (!left) continue;
        if (!least) first = *left;
        least = least ? std::min(*least, *left) : *left;
        points.push_back({sample.seconds, first - *least});
    }
    const std::string prefix = "Writing to the card: ";
    if (*least <= 0) return prefix + "almost done";
    return prefix + describe_amount(static_cast<std::uint64_t>(*least)) + " left" + rate_and_time_left(points, *least);
}

std::optional<std::uint64_t> parse_number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> difference(std::optional<std::uint64_t> now, std::optional<std::uint64_t> start)
{
    if (!now || !start) return std::nullopt;
    return *now >= *start ? *now - *start : 0;
}

std::optional<std::uint64_t> written_bytes_of(const std::string& kernel_name)
{
    if (kernel_name.empty()) return std::nullopt;
    const std::optional<std::string> stat = read_whole_file("/sys/class/block/" + kernel_name + "/stat");
    if (!stat) return std::nullopt;
    return block_stat_written_bytes(*stat);
}

std::string kernel_name_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string describe_amount(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= 999'500'000) {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    } else if (bytes > 0 && bytes < 500'000) {
        return "less than 1 MB";
    } else {
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
    }
    return text;
}

std::string progress_line(const std::vector<ProgressSample>& history)
{
    if (history.empty()) return {};
    const std::vector<ProgressSample> phase = latest_phase(history);
    switch (phase.back().phase) {
        case RunPhase::unpacking:
            return unpacking_line(phase);
        case RunPhase::writing:
            return writing_line(phase);
        case RunPhase::checking:
            return "Checking the card's file systems";
    }
    return {};
}

std::optional<std::uint64_t> meminfo_bytes(const std::string& meminfo, const std::string& field)
{
    std::optional<std::uint64_t> found;
    for_each_line(meminfo, [&](std::string_view line) {
        if (line.size() <= field.size() || line.substr(0, field.size()) != field || line[field.size()] != ':') {
            return true;
        }
        const std::string_view rest = trim_blanks(line.substr(field.size() + 1));
        const std::size_t blank = rest.find(' ');
        const std::optional<std::uint64_t> value = parse_number(rest.substr(0, blank));
        // The kernel writes "kB" and means KiB.
        const bool in_kib = blank != std::string_view::npos && trim_blanks(rest.substr(blank + 1)) == "kB";
        if (value) found = in_kib ? *value * 1024 : *value;
        return false;
    });
    return found;
}

std::optional<std::uint64_t> block_stat_written_bytes(const std::string& stat)
{
    // The kernel counts in 512-byte sectors, whatever the disk's own sector size.
    std::size_t at = 0;
    for (int field = 0; field < 7; ++field) {
        at = stat.find_first_not_of(" \t\n", at);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t end = std::min(stat.find_first_of(" \t\n", at), stat.size());
        if (field == 6) {
            const std::optional<std::uint64_t> sectors = parse_number(std::string_view(stat).substr(at, end - at));
            if (!sectors) return std::nullopt;
            return *sectors * 512;
        }
        at = end;
    }
    return std::nullopt;
}

CardPlaces card_places(const std::string& device, const std::string& mount_directory)
{
    return {mount_directory, kernel_name_of(partition_node(device, PartitionRole::boot)), kernel_name_of(device)};
}

CardCounters read_card_counters(const CardPlaces& places)
{
    CardCounters counters;
    // The mount directory is root's and closed to others, but statvfs and
    // stat of it need only /tmp to be searchable. Once its device is that
    // of /tmp, the card's root is no longer mounted there.
    struct stat directory {};
    struct stat parent {};
    const std::string parent_path = places.mount_directory.substr(0, places.mount_directory.rfind('/') + 1);
    if (stat(places.mount_directory.c_str(), &directory) != 0 || stat(parent_path.c_str(), &parent) != 0 ||
        directory.st_dev == parent.st_dev) {
        counters.root_unmounted = true;
    } else {
        struct statvfs space {};
        if (statvfs(places.mount_directory.c_str(), &space) == 0) {
            counters.root_used_bytes = static_cast<std::uint64_t>(space.f_blocks - space.f_bfree) * space.f_frsize;
        }
    }
    counters.boot_written_bytes = written_bytes_of(places.boot_partition);
    counters.card_written_bytes = written_bytes_of(places.card);
    if (const std::optional<std::string> meminfo = read_whole_file("/proc/meminfo")) {
        const std::optional<std::uint64_t> dirty = meminfo_bytes(*meminfo, "Dirty");
        const std::optional<std::uint64_t> writeback = meminfo_bytes(*meminfo, "Writeback");
        if (dirty && writeback) counters.dirty_bytes = *dirty + *writeback;
    }
    return counters;
}

ProgressSample sample_against(const CardCounters& start, const CardCounters& now, double seconds, RunPhase phase,
                              std::optional<std::uint64_t> archive_bytes, std::optional<std::uint64_t> unpacked_at_end)
{
    ProgressSample sample;
    sample.seconds = seconds;
    sample.phase = phase;
    sample.archive_bytes = archive_bytes;
    sample.card_written_bytes = difference(now.card_written_bytes, start.card_written_bytes);
    sample.dirty_bytes = now.dirty_bytes;
    if (phase == RunPhase::unpacking) {
        const std::optional<std::uint64_t> root = difference(now.root_used_bytes, start.root_used_bytes);
        const std::optional<std::uint64_t> boot = difference(now.boot_written_bytes, start.boot_written_bytes);
        if (root && boot && !now.root_unmounted) sample.unpacked_bytes = *root + *boot;
    } else {
        sample.unpacked_bytes = unpacked_at_end;
        // The flush ends with the unmount; what follows is the check.
        if (now.root_unmounted) sample.phase = RunPhase::checking;
    }
    return sample;
}
