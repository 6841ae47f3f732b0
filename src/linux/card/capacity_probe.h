#pragma once
// Whether the card keeps what is written all over it: a counterfeit card
// claims more than it holds, and is refused before it is partitioned.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "linux/card/card_commands.h"
#include "linux/process/sudo_password.h"

// What quorvane-probe printed: the size the card claims, and where it first
// lost what was written (empty when it kept everything).
struct ProbeReport {
    std::uint64_t claimed_bytes = 0;
    std::optional<std::uint64_t> first_bad;
};
// Empty when the text is not a whole report.
std::optional<ProbeReport> parse_probe_report(std::string_view text);

// "This card says it holds 4.3 GB, but it keeps only about 1.1 GB: ...".
std::string refuse_counterfeit_card(const ProbeReport& report);

// The probe beside the running program (a build tree), else the one in the
// installation's libexec folder.
std::string installed_probe_path();

// Runs the probe as root on the whole disk. Nothing when the card kept every
// block; a failure whose verdict is refuse_counterfeit_card when it did not;
// a failure naming the probe command when it could not probe.
CardOutcome probe_card_capacity(const SudoPassword& password, const std::string& device,
                                const std::string& probe_program = installed_probe_path());
