// The figures under the bar: read from what the kernel tells any user about
// the card, and turned into one line a person reads at a glance.
#include "linux/card/progress_figures.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "linux/disk/block_nodes.h"
#include "linux/disk/card_layout.h"
#include "linux/process/file_reading.h"
#include "linux/text/byte_sizes.h"
#include "linux/text/text_lines.h"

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

// Change per second from the point at `from` to the one at `to`; empty over
// less time than a rate needs, or when the figures give no finite rate.
std::optional<double> slope(const std::vector<Point>& points, std::size_t from, std::size_t to)
{
    const Point& a = points[from];
    const Point& b = points[to];
    if (!(b.seconds - a.seconds >= shortest_rate_seconds)) return std::nullopt;
    const double rate = (b.value - a.value) / (b.seconds - a.seconds);
    if (!std::isfinite(rate)) return std::nullopt;
    return rate;
}

// The first of the points inside the window that ends at the last one.
std::size_t window_start(const std::vector<Point>& points)
{
    std::size_t from = 0;
    while (from + 1 < points.size() && points.back().seconds - points[from].seconds > rate_window_seconds) ++from;
    return from;
}

// The rate over the window (growth per second), when the window is long enough.
std::optional<double> rate_of(const std::vector<Point>& points)
{
    if (points.empty()) return std::nullopt;
    return slope(points, window_start(points), points.size() - 1);
}

// Whether the two halves of the window saw about the same rate, each over
// samples seconds apart: one sample alone in a half is no rate at all.
bool rate_is_steady(const std::vector<Point>& points)
{
    if (points.empty()) return false;
    const std::size_t from = window_start(points);
    const std::size_t last = points.size() - 1;
    const double span = points[last].seconds - points[from].seconds;
    if (!(span >= steady_span_seconds)) return false;
    const double middle = points[from].seconds + span / 2;
    std::size_t half = from;
    while (half < last && points[half].seconds < middle) ++half;
    const std::optional<double> early = slope(points, from, half);
    const std::optional<double> late = slope(points, half, last);
    if (!early || !late || *early <= 0 || *late <= 0) return false;
    return std::max(*early, *late) / std::min(*early, *late) <= steady_ratio;
}

std::string describe_rate(double bytes_per_second)
{
    char text[32];
    if (bytes_per_second < 10e6) {
        std::snprintf(text, sizeof text, "%.1f MB/s", bytes_per_second / 1e6);
        return text;
    }
    return describe_bytes(static_cast<std::uint64_t>(bytes_per_second)) + "/s";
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
        const double seconds_left = *remaining / *rate;
        if (std::isfinite(seconds_left)) text += std::string(separator) + describe_time_left(seconds_left);
    }
    return text;
}

std::string unpacking_line(const ProgressHistory& history)
{
    const ProgressSample& last = history.recent.back();
    if (!last.unpacked_bytes) return {};
    // Never backwards: a file system may give back a little space, the
    // figure keeps the most it has shown.
    std::vector<Point> points;
    double most = static_cast<double>(history.most_unpacked.value_or(0));
    for (const ProgressSample& sample : history.recent) {
        if (!sample.unpacked_bytes) continue;
        most = std::max(most, static_cast<double>(*sample.unpacked_bytes));
        points.push_back({sample.seconds, most});
    }
    const auto done = static_cast<std::uint64_t>(most);
    std::string line = describe_bytes(done);
    std::optional<double> remaining;
    if (last.archive_bytes) {
        // The file systems' own records take space beyond the members' sizes.
        const std::uint64_t total = std::max(*last.archive_bytes, done);
        line += " of " + describe_bytes(total);
        remaining = static_cast<double>(total - done);
    }
    return line + " unpacked" + rate_and_time_left(points, remaining);
}

// What is still to reach the card: what was unpacked less what the card has
// had written since, or, when the card's counter cannot be read, what the
// machine holds in memory for all its disks.
std::optional<double> left_of(std::optional<std::uint64_t> unpacked, std::optional<std::uint64_t> card_written,
                              std::optional<std::uint64_t> dirty, bool from_card)
{
    if (from_card) {
        if (!unpacked || !card_written) return std::nullopt;
        return *card_written >= *unpacked ? 0.0 : static_cast<double>(*unpacked - *card_written);
    }
    if (!dirty) return std::nullopt;
    return static_cast<double>(*dirty);
}

std::optional<double> left_of(const ProgressSample& sample, bool from_card)
{
    return left_of(sample.unpacked_bytes, sample.card_written_bytes, sample.dirty_bytes, from_card);
}

std::string writing_line(const ProgressHistory& history)
{
    const ProgressSample& last = history.recent.back();
    const bool from_card = last.unpacked_bytes && last.card_written_bytes;
    if (!left_of(last, from_card)) return {};
    // Never backwards: the least left shown so far stays the most shown,
    // the dropped samples' least included. Points count what has gone, so
    // the rate is a growth like the unpacking's.
    std::vector<Point> points;
    std::optional<double> least =
        left_of(last.unpacked_bytes, history.most_card_written, history.least_dirty, from_card);
    double first = least.value_or(0);
    for (const ProgressSample& sample : history.recent) {
        const std::optional<double> left = left_of(sample, from_card);
        if (!left) continue;
        if (!least) first = *left;
        least = least ? std::min(*least, *left) : *left;
        points.push_back({sample.seconds, first - *least});
    }
    const std::string prefix = "Writing to the card: ";
    if (*least <= 0) return prefix + "almost done";
    return prefix + describe_bytes(static_cast<std::uint64_t>(*least)) + " left" + rate_and_time_left(points, *least);
}

// While the card is read back: what was read from it against what the
// archive unpacks to; the checks of the file systems read a little more.
std::string checking_line(const ProgressHistory& history)
{
    const ProgressSample& last = history.recent.back();
    if (!last.card_read_bytes) return "Checking the card's file systems";
    std::vector<Point> points;
    double most = 0;
    for (const ProgressSample& sample : history.recent) {
        if (!sample.card_read_bytes) continue;
        most = std::max(most, static_cast<double>(*sample.card_read_bytes));
        points.push_back({sample.seconds, most});
    }
    const auto done = static_cast<std::uint64_t>(most);
    std::string line = "checking: " + describe_bytes(done);
    std::optional<double> remaining;
    if (last.archive_bytes) {
        const std::uint64_t total = std::max(*last.archive_bytes, done);
        line += " of " + describe_bytes(total);
        remaining = static_cast<double>(total - done);
    }
    return line + " read back from the card" + rate_and_time_left(points, remaining);
}

// The kernel writes whole numbers; anything else ("12abc", "-1", one too
// large for 64 bits) is no figure, as if the file could not be read.
std::optional<std::uint64_t> parse_number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || text.empty() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> times(std::optional<std::uint64_t> value, std::uint64_t unit)
{
    if (!value || *value > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
    return *value * unit;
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

std::optional<std::uint64_t> read_bytes_of(const std::string& kernel_name)
{
    if (kernel_name.empty()) return std::nullopt;
    const std::optional<std::string> stat = read_whole_file("/sys/class/block/" + kernel_name + "/stat");
    if (!stat) return std::nullopt;
    return block_stat_read_bytes(*stat);
}

// The counter in the `field`th column (from 0) of a block stat text, in bytes.
std::optional<std::uint64_t> block_stat_bytes(const std::string& stat, std::size_t field)
{
    // One line of counters in padded columns, counted in 512-byte sectors
    // whatever the disk's own sector size.
    std::string_view counters;
    for_each_line(stat, [&counters](std::string_view line) {
        counters = line;
        return false;
    });
    const std::vector<std::string_view> fields = split_at_blanks(counters);
    if (fields.size() <= field) return std::nullopt;
    std::optional<std::uint64_t> sectors;
    for (std::size_t each = 0; each <= field; ++each) {
        sectors = parse_number(fields[each]);
        if (!sectors) return std::nullopt;
    }
    return times(sectors, 512);
}

}  // namespace

void add_sample(ProgressHistory& history, const ProgressSample& sample)
{
    if (!history.recent.empty() && history.recent.back().phase != sample.phase) history = {};
    history.recent.push_back(sample);
    // Only the window is kept; what the older samples showed at best lives on
    // in three figures.
    std::size_t dropped = 0;
    while (sample.seconds - history.recent[dropped].seconds > rate_window_seconds) {
        const ProgressSample& old = history.recent[dropped];
        if (old.unpacked_bytes) {
            history.most_unpacked = std::max(history.most_unpacked.value_or(0), *old.unpacked_bytes);
        }
        if (old.card_written_bytes) {
            history.most_card_written = std::max(history.most_card_written.value_or(0), *old.card_written_bytes);
        }
        if (old.dirty_bytes) {
            history.least_dirty = std::min(history.least_dirty.value_or(*old.dirty_bytes), *old.dirty_bytes);
        }
        ++dropped;
    }
    history.recent.erase(history.recent.begin(), history.recent.begin() + static_cast<std::ptrdiff_t>(dropped));
}

std::string progress_line(const ProgressHistory& history)
{
    if (history.recent.empty()) return {};
    switch (history.recent.back().phase) {
        case RunPhase::unpacking:
            return unpacking_line(history);
        case RunPhase::writing:
            return writing_line(history);
        case RunPhase::checking:
            return checking_line(history);
    }
    return {};
}

std::optional<std::uint64_t> most_unpacked(const ProgressHistory& history)
{
    std::optional<std::uint64_t> most = history.most_unpacked;
    for (const ProgressSample& sample : history.recent) {
        if (sample.unpacked_bytes) most = std::max(most.value_or(0), *sample.unpacked_bytes);
    }
    return most;
}

std::optional<std::uint64_t> meminfo_bytes(const std::string& meminfo, const std::string& field)
{
    std::optional<std::uint64_t> found;
    for_each_line(meminfo, [&](std::string_view line) {
        if (line.size() <= field.size() || line.substr(0, field.size()) != field || line[field.size()] != ':') {
            return true;
        }
        const std::string_view rest = trim_blanks(line.substr(field.size() + 1));
        const std::string_view number = split_at(rest, ' ').front();
        const std::optional<std::uint64_t> value = parse_number(number);
        // The kernel writes "kB" and means KiB; a unit it never writes is no figure.
        const std::string_view unit = trim_blanks(rest.substr(number.size()));
        if (unit.empty()) found = value;
        if (unit == "kB") found = times(value, 1024);
        return false;
    });
    return found;
}

// The seventh column counts the sectors written, the third those read.
std::optional<std::uint64_t> block_stat_written_bytes(const std::string& stat) { return block_stat_bytes(stat, 6); }

std::optional<std::uint64_t> block_stat_read_bytes(const std::string& stat) { return block_stat_bytes(stat, 2); }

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
    counters.card_read_bytes = read_bytes_of(places.card);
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
        if (sample.phase == RunPhase::checking) {
            sample.card_read_bytes = difference(now.card_read_bytes, start.card_read_bytes);
        }
    }
    return sample;
}
