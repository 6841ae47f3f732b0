#pragma once
// The installation as a list of steps walked in order, as the stop is: each
// row names its stage, the checks before it, its action and what it leaves.
// A check or a step of its own (after the unpacking, say) is one more row.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/archive/archive_listing.h"
#include "linux/card/capacity_probe.h"
#include "linux/disk/disk_identity.h"
#include "main/run/run_state.h"
#include "main/run/stage_table.h"

// What the steps of one run share: the card and the archive the answer was
// given for, and what a step finds for the steps after it.
struct InstallRun {
    Run& run;
    std::string device;
    ChosenArchive archive;
    std::shared_ptr<ArchiveListing> archive_listing;
    std::optional<DiskIdentity> shown;  // the disk as the erase question showed it
    KeptProbeBlocks kept;               // the probe's blocks, which the finishing reads again
    std::string uuid;                   // the new root filesystem's, once it is read
};

// A check or an action, on the UI thread: what went wrong in the user's
// words (a refusal's very sentence), or nothing.
using StepWork = std::function<std::optional<std::string>(InstallRun&)>;

// Where the card stands once a step's action has begun: what a failure from
// there on leaves to undo, and what the last line says of the card.
enum class CardLeft {
    unwritten,  // nothing written yet
    written,    // erased: no longer usable as it was
    mounted,    // mounted under /tmp: a failure unmounts it first
    put_away,   // the finishing unmounts it itself, whatever happens
};

struct InstallStep {
    std::string_view name;  // what the test kit's expected commands and the bench's driver call it
    const Stage* stage;     // shown as a step of a new stage begins; what its failures name
    // Readied before the stage is shown (the figures under the bar).
    std::function<void(InstallRun&)> ready = {};
    std::vector<StepWork> checks = {};  // in order; the first refusal ends the run
    StepWork action = {};               // none for a row that only checks
    // Where its action leaves the card; nothing: where the steps before left it.
    std::optional<CardLeft> leaves = {};
};

// The rows in the order they run; "Finished!" follows the last.
const std::vector<InstallStep>& install_steps();
