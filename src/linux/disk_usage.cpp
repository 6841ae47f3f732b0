// Asks lsblk what is mounted from a disk, its partitions and whatever is
// built on them (LVM volumes, encrypted volumes, RAID), so that a disk in use
// is never partitioned from under the system or the user.
#include "linux/disk_usage.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "linux/command_runner.h"

namespace {

// lsblk names swap this way in its mount point column.
constexpr std::string_view swap_mark = "[SWAP]";

// One node of the disk's tree: the disk, a partition or a holder.
struct BlockNode {
    std::string path;
    std::vector<std::string> mount_points;   // "[SWAP]" for active swap
};

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// In its raw output lsblk writes blanks, line feeds and other unsafe bytes as
// \xNN, which keeps one node on one line and its columns apart.
std::string decode_hex_escapes(std::string_view field)
{
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' && hex_value(field[i + 2]) >= 0 &&
            hex_value(field[i + 3]) >= 0) {
            decoded += static_cast<char>(hex_value(field[i + 2]) * 16 + hex_value(field[i + 3]));
            i += 3;
        } else {
            decoded += field[i];
        }
    }
    return decoded;
}

// Several mount points of one node come as one column, one per line.
std::vector<std::string> split_lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (end > 0) lines.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// Lines of `lsblk -nrpo PATH,MOUNTPOINTS`: the path, one blank, the mount points.
std::vector<BlockNode> parse_block_nodes(std::string_view report)
{
    std::vector<BlockNode> nodes;
    for (const std::string& line : split_lines(report)) {
        const std::size_t blank = line.find(' ');
        BlockNode node;
        node.path = decode_hex_escapes(std::string_view(line).substr(0, blank));
        if (blank != std::string::npos) {
            node.mount_points = split_lines(decode_hex_escapes(std::string_view(line).substr(blank + 1)));
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

struct NodeReport {
    std::vector<BlockNode> nodes;
    std::string problem;   // why the disk could not be checked; empty when it could
};

NodeReport list_block_nodes(const std::string& device)
{
    // -p: full paths; -r: one node per line, escaped; the disk's partitions
    // and their holders follow the disk itself.
    const std::vector<std::string> args{"-nrpo", "PATH,MOUNTPOINTS", device};
    const CommandOutcome outcome = run_command("lsblk", args, InheritInput{}, CaptureOutput{});
    NodeReport report;
    if (const auto* failure = std::get_if<StartFailure>(&outcome)) {
        report.problem = "lsblk could not be started (" + std::string(std::strerror(failure->error_number)) + ")";
        return report;
    }
    const auto& result = std::get<CommandResult>(outcome);
    if (result.exit_code != 0) {
        report.problem = result.exit_code < 0 ? std::string("lsblk was ended by a signal")
                                              : "lsblk exited with status " + std::to_string(result.exit_code);
        const auto lines = split_lines(result.stderr_text);
        if (!lines.empty()) report.problem += ": " + lines.back();
        return report;
    }
    report.nodes = parse_block_nodes(result.stdout_text);
    if (report.nodes.empty()) report.problem = "lsblk reported nothing about it";
    return report;
}

std::string cannot_check(const std::string& device, const std::string& problem)
{
    return "Could not check whether " + device + " is in use (" + problem + "). Choose another disk.";
}

std::string use_of(const BlockNode& node, const std::string& mount_point)
{
    if (mount_point == swap_mark) return "swap is active on " + node.path;
    return mount_point + " is mounted from " + node.path;
}

}  // namespace

DiskRefusal refuse_system_disk(const std::string& device)
{
    const NodeReport report = list_block_nodes(device);
    if (!report.problem.empty()) return cannot_check(device, report.problem);
    for (const BlockNode& node : report.nodes) {
        for (const std::string& point : node.mount_points) {
            if (point == "/" || point == swap_mark) {
                return device + " holds the running system (" + use_of(node, point) + "). Choose another disk.";
            }
        }
    }
    return std::nullopt;
}

DiskRefusal refuse_mounted_disk(const std::string& device)
{
    const NodeReport report = list_block_nodes(device);
    if (!report.problem.empty()) return cannot_check(device, report.problem);
    std::string uses;
    for (const BlockNode& node : report.nodes) {
        for (const std::string& point : node.mount_points) {
            if (!uses.empty()) uses += ", ";
            uses += use_of(node, point);
        }
    }
    if (uses.empty()) return std::nullopt;
    return device + " is still in use: " + uses + ".";
}
