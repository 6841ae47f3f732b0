// Runs quorvane-probe through sudo and turns its report into the sentence the
// user reads: a fake card is named for what it is, with both sizes.
#include "linux/card/capacity_probe.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <utility>
#include <variant>
#include <vector>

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

CardOutcome probe_card_capacity(const SudoPassword& password, const std::string& device,
                                const std::string& probe_program)
{
    const std::vector<std::string> args{device};
    const CommandOutcome outcome = run_sudo(password, probe_program, args, CaptureOutput{});
    CardOutcome failure = failure_of_command(probe_program, args, outcome);
    const auto* result = std::get_if<CommandResult>(&outcome);
    if (!failure || result == nullptr || result->exit_code != probe_found_loss) return failure;
    // A report that cannot be read leaves the command's own words.
    const std::optional<ProbeReport> report = parse_probe_report(result->stdout_text);
    if (!report || !report->first_bad) return failure;
    CardFailure counterfeit;
    counterfeit.verdict = refuse_counterfeit_card(*report);
    return counterfeit;
}
