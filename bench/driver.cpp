// Runs the installation's card operations in this process, one after the
// other as the installation does, but with no window and no waiting
// animation: what the tool's command work costs on its own.
//
//   driver <device> <archive>     the password comes as one line on standard input
//
// Prints one line per operation ("<name> <seconds>"), then "total", "cpu"
// (this process's own CPU seconds, without its children) and "peak_kib".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "linux/archive_acls.h"
#include "linux/card_commands.h"
#include "linux/disk_usage.h"
#include "linux/root_uuid.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

// Runs one operation and prints its time; a failure ends the run.
template <typename Operation>
bool timed(const char* name, Operation operation)
{
    const Clock::time_point start = Clock::now();
    const CardOutcome outcome = operation();
    std::printf("%s %.6f\n", name, seconds_since(start));
    if (outcome) {
        std::fprintf(stderr, "driver: %s\n", describe_failure(*outcome).c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: driver <device> <archive>  (password on standard input)\n");
        return 2;
    }
    const std::string device = argv[1];
    const std::string image = argv[2];
    SudoPassword password;
    if (!std::getline(std::cin, password.text)) {
        std::fprintf(stderr, "driver: no password on standard input\n");
        return 2;
    }

    const Clock::time_point start = Clock::now();
    // As the installation does: the archive's ACL listing runs beside the
    // first stages, and the extraction takes its answer.
    const auto acl_scan = std::make_shared<AclScan>(image);
    // Not being mounted is the usual case, so its failure does not count.
    (void)timed("unmount_card", [&] {
        (void)unmount_card(password, device);
        return CardOutcome{};
    });
    if (!timed("refuse_mounted_disk", [&]() -> CardOutcome {
            if (auto refusal = refuse_mounted_disk(device)) return CardFailure{"lsblk", *refusal, {}, {}, {}};
            return std::nullopt;
        })) {
        return 1;
    }
    if (!timed("make_partitions", [&] { return make_partitions(password, device); })) return 1;
    if (!timed("format_partitions", [&] { return format_partitions(password, device); })) return 1;
    std::string uuid;
    if (!timed("read_root_uuid", [&]() -> CardOutcome {
            uuid = read_root_uuid(device);
            if (!is_valid_root_uuid(uuid)) return CardFailure{"ls", "found no usable UUID", {}, {}, {}};
            return std::nullopt;
        })) {
        return 1;
    }
    const bool mounted = timed("mount_partitions", [&] { return mount_partitions(password, device, uuid); });
    const bool extracted =
        mounted && timed("extract_image", [&] { return extract_image(password, uuid, image, acl_scan->holds_acls()); });
    // Unmounted whatever happened, as the installation does.
    const bool finished = timed("finish_setup", [&] { return finish_setup(password, device, uuid); });
    std::printf("total %.6f\ncpu %.6f\npeak_kib %ld\nuuid %s\n", seconds_since(start), own_cpu_seconds(), peak_kib(),
                uuid.c_str());
    return mounted && extracted && finished ? 0 : 1;
}
