// Runs quorvane-probe through sudo and turns its report into the sentence the
// user reads: a fake card is named for what it is, with both sizes.
#include "linux/card/capacity_probe.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <utility>
#include <variant>
#include <vector>

#include "linux/disk/card_layout.h"
#include "linux/process/command_runner.h"
#include "linux/text/byte_sizes.h"
#include "linux/text/text_lines.h"

#ifndef QUORVANE_INSTALLED_PROBE
#define QUORVANE_INSTALLED_PROBE "/usr/libexec/quorvane/quorvane-probe"
#endif

namespace {

constexpr const char* probe_name = "quorvane-probe";
// quorvane-probe's exit status when a block did not come back.
constexpr int probe_found_loss = 1;
// mkswap writes its header in the first page of the swap partition, and
// parted may move the partition's start to the next alignment (a MiB or a
// few): kept blocks stay well past both.
constexpr std::uint64_t swap_header_room = 16ull << 20;
// parted's mklabel clears the disk's last sectors, where a GPT keeps its
// backup: the card's last block is not kept.
constexpr std::uint64_t table_backup_room = 1ull << 20;
// A few reads: a lost block is lost wherever it lies past the real size.
constexpr std::size_t most_kept_blocks = 8;

std::optional<std::uint64_t> number_of(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The folder of the running program, with its final '/'; empty when unknown.
std::string own_folder()
{
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return {};
    const std::string exe(path, static_cast<std::size_t>(length));
    return exe.substr(0, exe.rfind('/') + 1);
}

}  // namespace

std::optional<ProbeReport> parse_probe_report(std::string_view text)
{
    std::optional<std::uint64_t> claimed;
    bool good = false;
    std::optional<std::uint64_t> first_bad;
    for_each_line(text, [&](std::string_view line) {
        const std::vector<std::string_view> fields = split_at_blanks(line);
        if (fields.size() == 2 && fields[0] == "size") claimed = number_of(fields[1]);
        if (fields.size() == 2 && fields[0] == "first-bad") first_bad = number_of(fields[1]);
        if (fields.size() == 1 && fields[0] == "good") good = true;
        return true;
    });
    if (!claimed || good == first_bad.has_value()) return std::nullopt;
    return ProbeReport{*claimed, first_bad};
}

KeptProbeBlocks kept_probe_blocks(std::string_view probe_output, std::uint64_t claimed_bytes)
{
    std::string run_id;
    std::vector<std::uint64_t> blocks;
    for_each_line(probe_output, [&](std::string_view line) {
        const std::vector<std::string_view> fields = split_at_blanks(line);
        if (fields.size() == 2 && fields[0] == "run") run_id = std::string(fields[1]);
        if (fields.size() == 2 && fields[0] == "block") {
            if (const std::optional<std::uint64_t> offset = number_of(fields[1])) blocks.push_back(*offset);
        }
        return true;
    });
    KeptProbeBlocks kept;
    const bool hex = run_id.size() == 32 && run_id.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex) return kept;
    const std::uint64_t from =
        static_cast<std::uint64_t>(start_bytes(card_partition(PartitionRole::swap), claimed_bytes)) + swap_header_room;
    std::vector<std::uint64_t> swap_area;
    for (const std::uint64_t offset : blocks) {
        if (offset >= from && offset + table_backup_room <= claimed_bytes) swap_area.push_back(offset);
    }
    std::sort(swap_area.rbegin(), swap_area.rend());
    // Spread over the area, the highest first.
    const std::size_t stride = swap_area.size() / most_kept_blocks + 1;
    for (std::size_t i = 0; i < swap_area.size(); i += stride) kept.offsets.push_back(swap_area[i]);
    if (!kept.offsets.empty()) kept.run_id = run_id;
    return kept;
}

std::string refuse_counterfeit_card(const ProbeReport& report)
{
    const std::string claimed = "This card says it holds " + describe_bytes(report.claimed_bytes);
    const std::string ending = ": it is counterfeit or failing. Nothing was installed; use another card.";
    // At the very start nothing is kept worth a size.
    if (report.first_bad.value_or(0) == 0)
        return claimed + ", but it does not keep what is written to its start" + ending;
    return claimed + ", but it keeps only about " + describe_bytes(*report.first_bad) + ending;
}

std::string installed_probe_path()
{
    const std::string beside = own_folder() + probe_name;
    if (beside.front() == '/' && ::access(beside.c_str(), X_OK) == 0) return beside;
    return QUORVANE_INSTALLED_PROBE;
}

std::string refuse_card_that_lost_probe_blocks(const ProbeReport& report)
{
    return "This card says it holds " + describe_bytes(report.claimed_bytes) + ", but it lost what was written at " +
           describe_bytes(report.first_bad.value_or(0)) +
           " once the installation had written more: it is counterfeit or failing, and what was installed on it "
           "cannot be trusted. Use another card.";
}

CardProbe probe_card(const SudoPassword& password, const std::string& device, const std::string& probe_program)
{
    const std::vector<std::string> args{device};
    const CommandOutcome outcome = run_sudo(password, probe_program, args, CaptureOutput{});
    CardProbe probe;
    probe.failure = failure_of_command(probe_program, args, outcome);
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (result == nullptr) return probe;
    const std::optional<ProbeReport> report = parse_probe_report(result->stdout_text);
    if (!probe.failure) {
        if (report) probe.kept = kept_probe_blocks(result->stdout_text, report->claimed_bytes);
        return probe;
    }
    // A report that cannot be read leaves the command's own words.
    if (result->exit_code != probe_found_loss || !report || !report->first_bad) return probe;
    CardFailure counterfeit;
    counterfeit.verdict = refuse_counterfeit_card(*report);
    probe.failure = std::move(counterfeit);
    return probe;
}

CardOutcome probe_card_capacity(const SudoPassword& password, const std::string& device,
                                const std::string& probe_program)
{
    return probe_card(password, device, probe_program).failure;
}

CardOutcome check_probe_blocks_again(const SudoPassword& password, const std::string& device,
                                     const KeptProbeBlocks& kept, const std::string& probe_program)
{
    if (kept.offsets.empty()) return std::nullopt;
    std::vector<std::string> args{"--again", device, kept.run_id};
    for (const std::uint64_t offset : kept.offsets) args.push_back(std::to_string(offset));
    const CommandOutcome outcome = run_sudo(password, probe_program, args, CaptureOutput{});
    CardOutcome failure = failure_of_command(probe_program, args, outcome);
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (!failure || result == nullptr || result->exit_code != probe_found_loss) return failure;
    const std::optional<ProbeReport> report = parse_probe_report(result->stdout_text);
    if (!report || !report->first_bad) return failure;
    CardFailure counterfeit;
    counterfeit.verdict = refuse_card_that_lost_probe_blocks(*report);
    return counterfeit;
}
