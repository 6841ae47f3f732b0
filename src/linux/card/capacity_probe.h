#pragma once
// Whether the card keeps what is written all over it: a counterfeit card
// claims more than it holds, and is refused before it is partitioned.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "linux/card/card_commands.h"
#include "linux/card/kept_probe_blocks.h"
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

// The probe's outcome, and the blocks it leaves for the second look.
struct CardProbe {
    CardOutcome failure;
    KeptProbeBlocks kept;
};
CardProbe probe_card(const SudoPassword& password, const std::string& device,
                     const std::string& probe_program = installed_probe_path());

// Of the blocks the probe's first look names ("run <id>", "block <offset>"
// lines), those the installation never writes over: in the swap partition
// (card_layout.h) of a card of `claimed_bytes`, past the room mkswap's header
// takes and short of the last MiB, which partitioning clears; at most a few,
// the highest first. Empty without a run id of 32 hex digits.
KeptProbeBlocks kept_probe_blocks(std::string_view probe_output, std::uint64_t claimed_bytes);

// "This card says it holds 4.3 GB, but it lost what was written at about
// 3.9 GB once the installation had written more: ..." for the second look.
std::string refuse_card_that_lost_probe_blocks(const ProbeReport& report);

// The second look, after the installation and the flush: reads the kept
// blocks again as root, past every cache. Nothing when there are none or
// each came back; the counterfeit verdict when one did not; the "could not
// be checked" verdict when the look could not be made.
CardOutcome check_probe_blocks_again(const SudoPassword& password, const std::string& device,
                                     const KeptProbeBlocks& kept,
                                     const std::string& probe_program = installed_probe_path());
