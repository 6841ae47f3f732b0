// Runs the installation's card operations in this process, one after the
// other as the installation does, but with no window and no waiting
// animation: what the tool's command work costs on its own.
//
//   driver <device> <archive>     the password comes as one line on standard input
//   driver --steps                the steps it times, one a line
//
// Prints one line per step of the installation, under the name the
// program's list of steps gives it ("<step> <seconds>"), then "total", "cpu"
// (this process's own CPU seconds, without its children) and "peak_kib".
// Before the card's work it times the wait for the archive's listing when
// the erase answer comes at once after the choice and 3 s after it
// ("listing_wait_0", "listing_wait_3"); between the unpacking and the flush
// it prints the finishing line's first "left" figure and what /proc/meminfo
// shows dirty at that moment ("first_left_bytes", "dirty_bytes").
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "linux/archive/archive_listing.h"
#include "linux/card/capacity_probe.h"
#include "linux/card/card_commands.h"
#include "linux/process/command_runner.h"
#include "linux/disk/disk_usage.h"
#include "linux/card/progress_figures.h"
#include "linux/card/root_uuid.h"

namespace {

using Clock = std::chrono::steady_clock;

// The line the window shows for a run's first sample.
std::string first_line_of(const ProgressSample& sample)
{
    ProgressHistory history;
    add_sample(history, sample);
    return progress_line(history);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The installation's steps (main/run/install_steps.cpp) that this driver
// times, in the program's order; only the last check, whether the run was
// stopped, is left out: it runs no command. A test holds them against the
// program's list, so a new step that runs commands is timed here too.
constexpr const char* timed_steps[] = {
    "unmount", "probe", "partition", "format", "read_root_uuid", "check_root_filesystem", "mount", "unpack", "finish"};
std::size_t next_step = 0;

long peak_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

double own_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs one step and prints its time; a failure ends the run. The steps come
// in the order of timed_steps (one may be passed over), or the driver stops
// at once.
template <typename Operation>
bool timed(const std::string& name, Operation operation)
{
    while (next_step < std::size(timed_steps) && name != timed_steps[next_step]) ++next_step;
    if (next_step == std::size(timed_steps)) {
        std::fprintf(stderr, "driver: %s is not among its steps, or out of their order\n", name.c_str());
        std::exit(2);
    }
    ++next_step;
    const Clock::time_point start = Clock::now();
    const CardOutcome outcome = operation();
    std::printf("%s %.6f\n", name.c_str(), seconds_since(start));
    if (outcome) {
        std::fprintf(stderr, "driver: %s\n", describe_failure(*outcome).c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--steps") {
        for (const char* step : timed_steps) std::printf("%s\n", step);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: driver <device> <archive>  (password on standard input)\n");
        return 2;
    }
    const std::string device = argv[1];
    const std::string archive = argv[2];
    SudoPassword password;
    if (!std::getline(std::cin, password.text)) {
        std::fprintf(stderr, "driver: no password on standard input\n");
        return 2;
    }

    // The listing begins when the archive is chosen; the run needs it after
    // the answer to the erase question.
    for (const int answer_after : {0, 3}) {
        ArchiveListing choice(archive);
        std::this_thread::sleep_for(std::chrono::seconds(answer_after));
        const Clock::time_point answered = Clock::now();
        (void)choice.unpacked_size();
        std::printf("listing_wait_%d %.6f\n", answer_after, seconds_since(answered));
    }

    const Clock::time_point start = Clock::now();
    // As the installation does: the archive's ACL listing runs beside the
    // first stages, and the unpacking takes its answer.
    const auto archive_listing = std::make_shared<ArchiveListing>(archive);
    // Not being mounted is the usual case, so its failure does not count.
    (void)timed("unmount", [&] {
        (void)unmount_card(password, device);
        return CardOutcome{};
    });
    // The probe's step begins with its check that nothing is mounted any more.
    if (!timed("probe", [&]() -> CardOutcome {
            if (auto refusal = refuse_mounted_disk(device)) return CardFailure{"lsblk", *refusal, {}, {}, {}};
            return probe_card_capacity(password, device);
        })) {
        return 1;
    }
    if (!timed("partition", [&] { return make_partitions(password, device); })) return 1;
    if (!timed("format", [&] { return format_partitions(password, device); })) return 1;
    std::string uuid;
    (void)timed("read_root_uuid", [&] {
        uuid = read_root_uuid(device);
        return CardOutcome{};
    });
    if (!timed("check_root_filesystem", [&]() -> CardOutcome {
            if (!is_valid_root_uuid(uuid)) return CardFailure{"ls", "found no usable UUID", {}, {}, {}};
            if (auto refusal = refuse_unkept_root_filesystem(password, device, uuid))
                return CardFailure{"blkid", *refusal, {}, {}, {}};
            return std::nullopt;
        })) {
        return 1;
    }
    const bool mounted = timed("mount", [&] {
        const CardOutcome outcome = mount_partitions(password, device, uuid);
        return outcome ? outcome : check_mounted_root(password, device);
    });
    const CardPlaces places = card_places(device, mount_directory_of(uuid));
    const CardCounters at_mount = read_card_counters(places);
    const bool archive_unpacked = mounted && timed("unpack", [&] {
                                      return unpack_archive(password, uuid, archive, archive_listing->holds_acls());
                                  });
    if (archive_unpacked) {
        // The line's first figure of the flush, as the window would show it.
        const CardCounters now = read_card_counters(places);
        const ProgressSample unpacked =
            sample_against(at_mount, now, 0, RunPhase::unpacking, std::nullopt, std::nullopt);
        const ProgressSample first =
            sample_against(at_mount, now, 0, RunPhase::writing, std::nullopt, unpacked.unpacked_bytes);
        if (first.unpacked_bytes && first.card_written_bytes && now.dirty_bytes) {
            const std::uint64_t left = *first.unpacked_bytes > *first.card_written_bytes
                                           ? *first.unpacked_bytes - *first.card_written_bytes
                                           : 0;
            std::printf("first_left_bytes %llu\ndirty_bytes %llu\nfirst_line %s\n",
                        static_cast<unsigned long long>(left), static_cast<unsigned long long>(*now.dirty_bytes),
                        first_line_of(first).c_str());
        }
    }
    // Unmounted whatever happened, as the installation does.
    const bool finished = timed("finish", [&] {
        return finish_setup(password, device, uuid,
                            {archive, archive_listing->holds_acls(), archive_listing->harmless_lines()});
    });
    if (!finished) {
        // Who keeps the card busy, for whoever reads the bench's logs.
        for (const std::vector<std::string>& look :
             {std::vector<std::string>{"findmnt", "-R", mount_directory_of(uuid)},
              std::vector<std::string>{"fuser", "-vm", mount_directory_of(uuid)}}) {
            const CommandOutcome outcome =
                run_command(look[0], {look.begin() + 1, look.end()}, InheritInput{}, CaptureOutput{});
            if (const auto* result = std::get_if<CommandResult>(&outcome)) {
                std::fprintf(stderr, "driver: %s:\n%s%s", look[0].c_str(), result->stdout_text.c_str(),
                             result->stderr_text.c_str());
            }
        }
    }
    std::printf("total %.6f\ncpu %.6f\npeak_kib %ld\nuuid %s\n", seconds_since(start), own_cpu_seconds(), peak_kib(),
                uuid.c_str());
    return mounted && archive_unpacked && finished ? 0 : 1;
}
