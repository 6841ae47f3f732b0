#pragma once
// On a real card the unpacking takes many minutes and the flush to the card
// minutes more: the line under the bar says how far they are, in figures.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which of the long stages a sample belongs to.
enum class RunPhase {
    unpacking,  // tar fills the card's file systems
    writing,    // the flush: what tar left in memory goes to the card
    checking,   // the card is unmounted and its file systems are read back
};

// One reading of the figures, taken on the UI thread at most twice a second.
// A figure that could not be read is empty, and the line then leaves it out
// rather than show a wrong one.
struct ProgressSample {
    double seconds = 0;  // on a steady clock
    RunPhase phase = RunPhase::unpacking;
    std::optional<std::uint64_t> unpacked_bytes;      // the space both file systems took since they were mounted
    std::optional<std::uint64_t> archive_bytes;       // what the archive unpacks to; empty until it is listed
    std::optional<std::uint64_t> card_written_bytes;  // written to the whole card since the unpacking began
    std::optional<std::uint64_t> dirty_bytes;         // Dirty plus Writeback in /proc/meminfo, the whole machine's
    std::optional<std::uint64_t> card_read_bytes;     // read from the whole card since the unpacking began
};

// A run's samples as the line needs them, few however long the run: those of
// the latest phase from the last ten seconds or so, the span the rate is taken
// over, and the best figures the phase's older samples showed, so that no
// figure goes backwards once they are dropped.
struct ProgressHistory {
    std::vector<ProgressSample> recent;  // oldest first
    std::optional<std::uint64_t> most_unpacked;
    std::optional<std::uint64_t> most_card_written;
    std::optional<std::uint64_t> least_dirty;
};

// Adds the latest sample; a sample of a new phase starts the history afresh.
void add_sample(ProgressHistory& history, const ProgressSample& sample);

// The line under the bar for the samples added so far:
//   "1.2 GB of 3.4 GB unpacked · 18 MB/s · about 2 min left"
//   "Writing to the card: 640 MB left · 12 MB/s · about 1 min left"
//   "checking: 340 MB of 1.2 GB read back from the card · 30 MB/s · about 1 min left"
// The figures of one phase never go backwards, the rate is taken over the
// last ten seconds or so, and the time left shows only while the rate holds
// steady over samples seconds apart. Empty when there is nothing true to say.
std::string progress_line(const ProgressHistory& history);

// The most the latest phase has shown unpacked; at the end of the unpacking,
// what has to reach the card.
std::optional<std::uint64_t> most_unpacked(const ProgressHistory& history);

// What the user may read of the card while it is written; all of it without
// root, without sudo and without starting anything.
struct CardCounters {
    std::optional<std::uint64_t> root_used_bytes;     // statvfs of the mount directory
    std::optional<std::uint64_t> boot_written_bytes;  // the boot partition's sectors written, as the kernel counts them
    std::optional<std::uint64_t> card_written_bytes;  // the same for the whole card
    std::optional<std::uint64_t> card_read_bytes;     // and the sectors read from it
    std::optional<std::uint64_t> dirty_bytes;         // /proc/meminfo's Dirty plus Writeback
    bool root_unmounted = false;                      // the mount directory no longer holds the card's root
};

// Where those are read. The kernel's names are those under /sys/class/block:
// "sdb" and "sdb1", "mmcblk0" and "mmcblk0p1", "loop0" and "loop0p1".
struct CardPlaces {
    std::string mount_directory;
    std::string boot_partition;
    std::string card;
};
CardPlaces card_places(const std::string& device, const std::string& mount_directory);
CardCounters read_card_counters(const CardPlaces& places);

// The sample that `now` makes against the counters read when the unpacking
// began. `unpacked_at_end` is the last unpacked figure of the unpacking,
// carried into the later phases as what has to reach the card.
ProgressSample sample_against(const CardCounters& start, const CardCounters& now, double seconds, RunPhase phase,
                              std::optional<std::uint64_t> archive_bytes, std::optional<std::uint64_t> unpacked_at_end);

// The value of one field of a /proc/meminfo text, in bytes; empty when absent
// or when it is not a whole number of bytes or of "kB".
std::optional<std::uint64_t> meminfo_bytes(const std::string& meminfo, const std::string& field);
// Sectors written (the seventh field) of a /sys/class/block/<name>/stat text,
// in bytes; empty unless the fields up to it are whole numbers.
std::optional<std::uint64_t> block_stat_written_bytes(const std::string& stat);
// Sectors read (the third field), in bytes, the same way.
std::optional<std::uint64_t> block_stat_read_bytes(const std::string& stat);
