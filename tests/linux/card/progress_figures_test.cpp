// The line under the bar, from recorded sample sequences: the figures a card
// run gives, readings that fail, a listing still running, a rate that jumps.
#include "linux/card/progress_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t MB = 1'000'000;

ProgressSample unpacking_at(double seconds, std::optional<std::uint64_t> unpacked, std::optional<std::uint64_t> archive)
{
    ProgressSample sample;
    sample.seconds = seconds;
    sample.phase = RunPhase::unpacking;
    sample.unpacked_bytes = unpacked;
    sample.archive_bytes = archive;
    return sample;
}

ProgressSample writing_at(double seconds, std::optional<std::uint64_t> unpacked,
                          std::optional<std::uint64_t> card_written, std::optional<std::uint64_t> dirty)
{
    ProgressSample sample;
    sample.seconds = seconds;
    sample.phase = RunPhase::writing;
    sample.unpacked_bytes = unpacked;
    sample.card_written_bytes = card_written;
    sample.dirty_bytes = dirty;
    return sample;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// The ext4 case measured on a real card: tar has ended and the file system
// counts all 2.6 GB as used, but only 356 MB has reached the card. The
// finishing line says what is left, and says nothing like "0 left" until the
// card's written bytes reach the total.
TEST(ProgressFigures, FlushShowsWhatIsLeftUntilTheCardHasItAll)
{
    const std::uint64_t total = 2'600 * MB;
    ProgressHistory history;
    for (int i = 0; i <= 60; ++i) {
        add_sample(history, unpacking_at(i * 0.5, total / 60 * static_cast<std::uint64_t>(i), total));
    }
    EXPECT_EQ(progress_line(history).substr(0, 25), "2.6 GB of 2.6 GB unpacked");

    std::uint64_t written = 356 * MB;
    std::string previous_left;
    for (int i = 0; written < total; ++i) {
        add_sample(history, writing_at(31 + i * 0.5, total, written, 2'270 * MB));
        const std::string line = progress_line(history);
        SCOPED_TRACE(line);
        if (i == 0) {
            EXPECT_EQ(line, "Writing to the card: 2.2 GB left");
        }
        EXPECT_FALSE(contains(line, " 0 MB") || contains(line, "almost done"));
        EXPECT_TRUE(contains(line, " left")) << "while " << (total - written) << " bytes are still to be written";
        written += 6 * MB;  // 12 MB/s
    }
    const std::string steady = progress_line(history);
    EXPECT_TRUE(contains(steady, "12 MB/s")) << steady;
    EXPECT_TRUE(contains(steady, "min left") || contains(steady, "less than a minute left")) << steady;

    add_sample(history, writing_at(400, total, total + 20 * MB, 0));
    EXPECT_EQ(progress_line(history), "Writing to the card: almost done");
    ProgressSample checking = writing_at(400.5, total, total + 20 * MB, 0);
    checking.phase = RunPhase::checking;
    add_sample(history, checking);
    EXPECT_EQ(progress_line(history), "Checking the card's file systems");
}

// The read-back: what was read from the card against what the archive
// unpacks to, the rate, and the time left once the rate is steady; the
// figure stays the most read, and the total grows to it when the checks
// after the read-back read more.
TEST(ProgressFigures, TheCheckSaysHowMuchIsReadBack)
{
    const std::uint64_t total = 1'200 * MB;
    ProgressHistory history;
    const auto checking_at = [total](double seconds, std::optional<std::uint64_t> read) {
        ProgressSample sample;
        sample.seconds = seconds;
        sample.phase = RunPhase::checking;
        sample.archive_bytes = total;
        sample.card_read_bytes = read;
        return sample;
    };
    add_sample(history, checking_at(0, 0));
    EXPECT_EQ(progress_line(history), "checking: 0 MB of 1.2 GB read back from the card");
    for (int i = 1; i <= 40; ++i) add_sample(history, checking_at(i * 0.5, 15 * MB * static_cast<std::uint64_t>(i)));
    const std::string steady = progress_line(history);
    EXPECT_EQ(steady.rfind("checking: 600 MB of 1.2 GB read back from the card · 30 MB/s · ", 0), 0u) << steady;
    EXPECT_TRUE(contains(steady, "less than a minute left")) << steady;

    add_sample(history, checking_at(20.5, 580 * MB));
    EXPECT_EQ(progress_line(history).rfind("checking: 600 MB of 1.2 GB", 0), 0u) << progress_line(history);
    add_sample(history, checking_at(60, 1'300 * MB));
    EXPECT_EQ(progress_line(history).rfind("checking: 1.3 GB of 1.3 GB read back from the card", 0), 0u);
}

// A reading that fails shows nothing rather than a wrong figure; the flush
// falls back on the machine's dirty memory when the card's counter fails.
TEST(ProgressFigures, AFailedReadingShowsNothingWrong)
{
    ProgressHistory history;
    for (const ProgressSample& sample :
         {unpacking_at(0, 0, 100 * MB), unpacking_at(0.5, 5 * MB, 100 * MB), unpacking_at(1, std::nullopt, 100 * MB)}) {
        add_sample(history, sample);
    }
    EXPECT_EQ(progress_line(history), "");

    add_sample(history, writing_at(2, 100 * MB, std::nullopt, 80 * MB));
    EXPECT_EQ(progress_line(history), "Writing to the card: 80 MB left");
    add_sample(history, writing_at(2.5, 100 * MB, std::nullopt, std::nullopt));
    EXPECT_EQ(progress_line(history), "");
    // Nothing unpacked is known: the card's counter alone tells nothing.
    add_sample(history, writing_at(3, std::nullopt, 10 * MB, std::nullopt));
    EXPECT_EQ(progress_line(history), "");
    EXPECT_EQ(progress_line(ProgressHistory{}), "");
}

// While the listing is not complete there is no total: what is unpacked and
// the rate, never a time left.
TEST(ProgressFigures, WithoutTheListingOnlyWhatIsUnpackedAndTheRate)
{
    ProgressHistory history;
    for (int i = 0; i <= 40; ++i) {
        add_sample(history, unpacking_at(i * 0.5, static_cast<std::uint64_t>(i) * 10 * MB, std::nullopt));
    }
    EXPECT_EQ(progress_line(history), "400 MB unpacked \u00b7 20 MB/s");

    add_sample(history, unpacking_at(20.5, 410 * MB, 1'000 * MB));
    EXPECT_EQ(progress_line(history), "410 MB of 1.0 GB unpacked \u00b7 20 MB/s \u00b7 less than a minute left");
}

// Figures never go backwards, the rate follows the last ten seconds, and the
// time left waits until a rate that jumped is steady again.
TEST(ProgressFigures, ARateThatJumpsHidesTheTimeLeftUntilItIsSteady)
{
    const std::uint64_t total = 10'000 * MB;
    ProgressHistory history;
    std::uint64_t done = 0;
    double t = 0;
    const auto add = [&](std::uint64_t step, int samples) {
        for (int i = 0; i < samples; ++i) {
            add_sample(history, unpacking_at(t, done, total));
            done += step;
            t += 0.5;
        }
    };
    add(5 * MB, 3);
    EXPECT_FALSE(contains(progress_line(history), "/s")) << "a rate from one second is noise";
    add(5 * MB, 40);  // 10 MB/s for 20 s
    std::string line = progress_line(history);
    EXPECT_TRUE(contains(line, "10 MB/s \u00b7 about 16 min left")) << line;

    add(50 * MB, 6);  // 100 MB/s for 3 s
    line = progress_line(history);
    EXPECT_TRUE(contains(line, "MB/s")) << line;
    EXPECT_FALSE(contains(line, "left")) << line;
    add(50 * MB, 24);  // 12 s more at the new rate
    line = progress_line(history);
    EXPECT_TRUE(contains(line, "100 MB/s \u00b7 about 1 min left")) << line;

    // A file system that gives back space does not move the figure back.
    const std::string before = progress_line(history).substr(0, 6);
    add_sample(history, unpacking_at(t, done - 300 * MB, total));
    EXPECT_EQ(progress_line(history).substr(0, 6), before);
}

// What the kernel writes is a whole number or no figure at all: a lenient
// reading would turn "12abc" into 12 and show it as true.
TEST(ProgressFigures, KernelNumbersAreWholeOrRefused)
{
    const struct {
        const char* meminfo;  // the Dirty line
        std::optional<std::uint64_t> bytes;
    } meminfo_cases[] = {
        {"Dirty:             2216 kB\n", 2216u * 1024},
        {"Dirty: 0 kB", 0},
        {"Dirty: 4096\n", 4096},
        {"Dirty: 12abc kB\n", std::nullopt},
        {"Dirty: 12 kBx\n", std::nullopt},
        {"Dirty: lots kB\n", std::nullopt},
        {"Dirty: -1 kB\n", std::nullopt},
        {"Dirty: +1 kB\n", std::nullopt},
        {"Dirty:  kB\n", std::nullopt},
        {"Dirty:\n", std::nullopt},
        {"Dirty: 18446744073709551616 kB\n", std::nullopt},  // 2^64
        {"Dirty: 18014398509481984 kB\n", std::nullopt},     // 2^54 KiB: past 64 bits in bytes
        {"DirtyX: 5 kB\nWriteback: 0 kB\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : meminfo_cases) {
        SCOPED_TRACE(c.meminfo);
        EXPECT_EQ(meminfo_bytes(std::string("MemTotal: 24563436 kB\n") + c.meminfo, "Dirty"), c.bytes);
    }

    const struct {
        const char* stat;
        std::optional<std::uint64_t> bytes;
    } stat_cases[] = {
        {"  1164 0 80062 352 212 35 4440 1211 0 1476 1563 0 0 0 0\n", 4440u * 512},
        {"1 2 3 4 5 6 0", 0},
        {"1 2 3 4 5 6 12abc 8\n", std::nullopt},
        {"1 2 3 4 5 6 -1 8\n", std::nullopt},
        {"1x 2 3 4 5 6 7 8\n", std::nullopt},
        {"1 2 3 4 5 6 18446744073709551616 8\n", std::nullopt},
        {"1 2 3 4 5 6 36028797018963968 8\n", std::nullopt},  // 2^55 sectors: past 64 bits in bytes
        {"1 2 3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : stat_cases) {
        SCOPED_TRACE(c.stat);
        EXPECT_EQ(block_stat_written_bytes(c.stat), c.bytes);
    }
    // Sectors read are the third field.
    EXPECT_EQ(block_stat_read_bytes("  1164 0 80062 352 212 35 4440 1211 0 1476 1563 0 0 0 0\n"), 80062u * 512);
    EXPECT_EQ(block_stat_read_bytes("1 2 x 4 5 6 7"), std::nullopt);
    EXPECT_EQ(block_stat_read_bytes("1 2"), std::nullopt);
}

// Ten hours of samples twice a second: the history holds the rate's window
// and no more, the figures stay those of the whole run, and a file system
// that gives back space for longer than the window still does not move the
// figure back.
TEST(ProgressFigures, ALongRunKeepsOnlyTheWindow)
{
    const std::uint64_t total = 80'000 * MB;
    ProgressHistory history;
    std::size_t most_kept = 0;
    int i = 0;
    for (; i < 72'000; ++i) {
        add_sample(history, unpacking_at(i * 0.5, static_cast<std::uint64_t>(i) * MB, total));
        most_kept = std::max(most_kept, history.recent.size());
    }
    EXPECT_LE(most_kept, 21u) << "ten seconds of samples, two a second";
    std::string line = progress_line(history);
    EXPECT_EQ(line, "72.0 GB of 80.0 GB unpacked \u00b7 2.0 MB/s \u00b7 about 1 h 7 min left");
    EXPECT_EQ(most_unpacked(history), 71'999 * MB);

    for (int j = 0; j < 40; ++j, ++i) add_sample(history, unpacking_at(i * 0.5, 70'000 * MB, total));
    line = progress_line(history);
    EXPECT_EQ(line.substr(0, 16), "72.0 GB of 80.0 ") << line;
    EXPECT_EQ(most_unpacked(history), 71'999 * MB);

    // The flush too: what is left never grows back once its least is dropped.
    for (int j = 0; j < 100; ++j, ++i) {
        add_sample(history, writing_at(i * 0.5, total, static_cast<std::uint64_t>(j) * 10 * MB, std::nullopt));
    }
    for (int j = 0; j < 40; ++j, ++i) add_sample(history, writing_at(i * 0.5, total, 500 * MB, std::nullopt));
    EXPECT_LE(history.recent.size(), 21u);
    EXPECT_EQ(progress_line(history).substr(0, 33), "Writing to the card: 79.0 GB left") << progress_line(history);
}

// A rate needs samples seconds apart in both halves of its window: two
// samples nine seconds apart give a rate, never a time left.
TEST(ProgressFigures, SamplesFarApartShowNoTimeLeft)
{
    const struct {
        const char* name;
        std::vector<double> seconds;
    } cases[] = {
        {"two samples 9 s apart", {0, 9}},
        {"a burst, then one sample 9 s later", {0, 0.5, 1, 1.5, 9}},
        {"one sample, then a burst 9 s later", {0, 8, 8.5, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgressHistory history;
        for (const double t : c.seconds) {
            add_sample(history, unpacking_at(t, static_cast<std::uint64_t>(t * 10) * MB, 1'000 * MB));
        }
        const std::string line = progress_line(history);
        EXPECT_TRUE(contains(line, "10 MB/s")) << line;
        EXPECT_FALSE(contains(line, "left")) << line;
    }
}

TEST(ProgressFigures, PlacesAreTheKernelsNames)
{
    const struct {
        const char* device;
        const char* card;
        const char* boot;
    } cases[] = {
        {"/dev/sdb", "sdb", "sdb1"}, {"/dev/mmcblk0", "mmcblk0", "mmcblk0p1"}, {"/dev/loop0", "loop0", "loop0p1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const CardPlaces places = card_places(c.device, "/tmp/u");
        EXPECT_EQ(places.card, c.card);
        EXPECT_EQ(places.boot_partition, c.boot);
        EXPECT_EQ(places.mount_directory, "/tmp/u");
    }
}

// Counters read against those of the unpacking's start; a card whose places
// cannot be read gives no unpacked figure, and its root counts as unmounted.
TEST(ProgressFigures, SamplesAreMeasuredFromTheUnpackingsStart)
{
    CardCounters start;
    start.root_used_bytes = 30 * MB;
    start.boot_written_bytes = 2 * MB;
    start.card_written_bytes = 400 * MB;
    CardCounters now = start;
    *now.root_used_bytes += 500 * MB;
    *now.boot_written_bytes += 40 * MB;
    *now.card_written_bytes += 100 * MB;
    now.dirty_bytes = 450 * MB;

    const ProgressSample unpacking = sample_against(start, now, 3, RunPhase::unpacking, 600 * MB, std::nullopt);
    EXPECT_EQ(unpacking.unpacked_bytes, 540 * MB);
    EXPECT_EQ(unpacking.card_written_bytes, 100 * MB);
    EXPECT_EQ(unpacking.archive_bytes, 600 * MB);

    const ProgressSample writing = sample_against(start, now, 9, RunPhase::writing, 600 * MB, 560 * MB);
    EXPECT_EQ(writing.unpacked_bytes, 560 * MB);
    EXPECT_EQ(writing.phase, RunPhase::writing);
    now.root_unmounted = true;
    EXPECT_EQ(sample_against(start, now, 9, RunPhase::writing, 600 * MB, 560 * MB).phase, RunPhase::checking);
    start.card_read_bytes = 7 * MB;
    now.card_read_bytes = 307 * MB;
    EXPECT_EQ(sample_against(start, now, 9, RunPhase::writing, 600 * MB, 560 * MB).card_read_bytes, 300 * MB);

    const CardCounters nowhere = read_card_counters(card_places("/dev/no-such-card", "/tmp/no-such-directory/x"));
    EXPECT_TRUE(nowhere.root_unmounted);
    EXPECT_FALSE(nowhere.card_written_bytes || nowhere.boot_written_bytes || nowhere.root_used_bytes);
    EXPECT_FALSE(sample_against(start, nowhere, 1, RunPhase::unpacking, 600 * MB, std::nullopt).unpacked_bytes);
}
