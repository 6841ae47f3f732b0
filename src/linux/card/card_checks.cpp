// Judges the reports the card's filesystems give of themselves after the
// unpacking, so "100% Finished!" is said only of a card that kept its data.
#include "linux/card/card_checks.h"

#include "linux/text/text_lines.h"

namespace {

// The text of a "Name:   value" line of a report, blanks around it cut;
// nothing when no line starts with `name`.
std::optional<std::string_view> field_of(std::string_view report, std::string_view name)
{
    std::optional<std::string_view> value;
    for_each_line(report, [&](std::string_view line) {
        if (line.rfind(name, 0) != 0) return true;
        line.remove_prefix(name.size());
        value = trim_blanks(line);
        return false;
    });
    return value;
}

}  // namespace

std::optional<std::string> root_filesystem_problem(std::string_view header)
{
    const std::optional<std::string_view> state = field_of(header, "Filesystem state:");
    // Not knowing counts as failing: "Finished!" must mean a good card.
    if (!state) return std::string("does not show the root filesystem's state");
    if (state->find("with errors") != std::string_view::npos) {
        return "shows that the root filesystem recorded errors (its state is \"" + std::string(*state) + "\")";
    }
    const std::optional<std::string_view> count = field_of(header, "FS Error count:");
    if (count && count->find_first_not_of('0') != std::string_view::npos) {
        return "shows that the root filesystem recorded errors (" + std::string(*count) + " of them)";
    }
    return std::nullopt;
}

std::optional<std::string> checker_problem(const CardPartition& partition, int exit_code)
{
    if (!partition.checker) return std::nullopt;
    bool found_errors = false;
    switch (partition.checker->status) {
        case CheckerStatus::error_bits:
            // e2fsck's status is a set of bits: 4 is errors left as they are,
            // and with -n every error found is left so. 1 and 2 (errors
            // corrected) cannot come with -n, but if they did, something was
            // wrong all the same. 8 is an operational error, a check that
            // could not be made, unless 4 comes with it, as on a card that
            // wraps its writes around; 16 and up, alone, are usage,
            // cancelling and library failures.
            found_errors = exit_code > 0 && (exit_code & 7) != 0;
            break;
        case CheckerStatus::one:
            // 1: errors found, which -n leaves as they are. Any other status
            // but 0 means the check itself could not be made, a failure of its own.
            found_errors = exit_code == 1;
            break;
    }
    if (!found_errors) return std::nullopt;
    return "found errors in the " + partition.name + " filesystem";
}

std::optional<std::string> root_check_problem(int exit_code)
{
    return checker_problem(card_partition(PartitionRole::root), exit_code);
}

std::optional<std::string> boot_filesystem_problem(int exit_code)
{
    return checker_problem(card_partition(PartitionRole::boot), exit_code);
}

std::string state_lines_of(std::string_view header)
{
    std::string lines;
    for (std::string_view name :
         {"Filesystem state:", "FS Error count:", "First error function:", "Last error function:"}) {
        if (const std::optional<std::string_view> value = field_of(header, name))
            lines += std::string(name) + " " + std::string(*value) + "\n";
    }
    return last_lines_of(lines);
}

std::string findings_of(std::string_view report)
{
    std::string lines;
    for_each_line(report, [&](std::string_view line) {
        if (line.find_first_not_of(" \t\r") == std::string_view::npos || line.rfind("fsck.fat ", 0) == 0 ||
            line.rfind("Pass ", 0) == 0)
            return true;
        lines.append(line);
        lines += '\n';
        return true;
    });
    return last_lines_of(lines);
}
