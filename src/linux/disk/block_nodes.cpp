// Reads lsblk's raw report of one disk's tree into plain records.
#include "linux/disk/block_nodes.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include "linux/process/command_runner.h"
#include "linux/process/command_words.h"
#include "linux/text/text_lines.h"

namespace {

// The columns asked for, in the order in which the fields of a line come.
constexpr std::string_view columns = "PATH,MAJ:MIN,TYPE,FSTYPE,UUID,RM,HOTPLUG,TRAN,VENDOR,MODEL,RO,SIZE,MOUNTPOINTS";
constexpr std::size_t column_count = static_cast<std::size_t>(std::count(columns.begin(), columns.end(), ',')) + 1;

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

constexpr std::string_view line_feed_escape = "\\x0a";

// lsblk -b gives sizes as plain byte counts; anything else reads as unknown.
std::uint64_t parse_byte_count(std::string_view field)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size() ? value : 0;
}

// One line of the report; false when it does not have every column.
bool parse_node(std::string_view line, BlockNode& node)
{
    const std::vector<std::string_view> fields = split_at(line, ' ');
    if (fields.size() != column_count) return false;
    node.path = decode_hex_escapes(fields[0]);
    node.major_minor = decode_hex_escapes(fields[1]);
    node.type = decode_hex_escapes(fields[2]);
    node.fs_type = decode_hex_escapes(fields[3]);
    node.uuid = decode_hex_escapes(fields[4]);
    node.removable = fields[5] == "1";
    node.hotplug = fields[6] == "1";
    node.transport = decode_hex_escapes(fields[7]);
    // Vendor names come padded with blanks ("ATA     ").
    node.vendor = std::string(trim_blanks(decode_hex_escapes(fields[8])));
    node.model = std::string(trim_blanks(decode_hex_escapes(fields[9])));
    node.read_only = fields[10] == "1";
    node.size_bytes = parse_byte_count(fields[11]);
    // Several mount points of one node come as one column, one per line, each
    // line feed written as \x0a. The field is cut there before its escapes
    // are decoded: decoding first would hand the cut any byte that decodes
    // to a line feed.
    for (const std::string_view point : split_at(fields[12], line_feed_escape)) {
        if (!point.empty()) node.mount_points.push_back(decode_hex_escapes(point));
    }
    return !node.path.empty();
}

std::string last_line(const std::string& text)
{
    std::string_view last;
    for_each_line(text, [&last](std::string_view line) {
        if (!line.empty()) last = line;
        return true;
    });
    return std::string(last);
}

}  // namespace

BlockReport read_block_nodes(const std::string& device)
{
    // -p: full paths; -r: one node per line, escaped; -b: sizes in bytes; the
    // disk's partitions and their holders follow the disk itself.
    const std::vector<std::string> args{"-bnrpo", std::string(columns), device};
    const CommandOutcome outcome = run_command("lsblk", args, InheritInput{}, CaptureOutput{});
    BlockReport report;
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result == nullptr || result->exit_code != 0) {
        report.problem = "lsblk " + describe_end(outcome, "lsblk");
        const std::string complaint = result != nullptr ? last_line(result->stderr_text) : std::string();
        if (!complaint.empty()) report.problem += ": " + complaint;
        return report;
    }
    bool readable = true;
    for_each_line(result->stdout_text, [&report, &readable](std::string_view line) {
        if (line.empty()) return true;
        BlockNode node;
        readable = parse_node(line, node);
        if (readable) report.nodes.push_back(std::move(node));
        return readable;
    });
    if (!readable) {
        report.nodes.clear();
        report.problem = "lsblk's report could not be read";
        return report;
    }
    if (report.nodes.empty()) report.problem = "lsblk reported nothing about it";
    return report;
}

std::string kernel_name_of(std::string_view device_path)
{
    const std::size_t slash = device_path.rfind('/');
    return std::string(slash == std::string_view::npos ? device_path : device_path.substr(slash + 1));
}
