// What Start does: the checks that keep the wrong disk and a useless archive
// from being erased for nothing, the question, then every step in turn.
#include "main/run/installation.h"

#include <FL/Fl.H>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "linux/archive/archive_damage.h"
#include "linux/archive/archive_listing.h"
#include "linux/archive/archive_content.h"
#include "linux/archive/archive_size.h"
#include "linux/card/card_commands.h"
#include "linux/card/card_fit.h"
#include "linux/card/card_lock.h"
#include "linux/disk/disk_discovery.h"
#include "linux/disk/disk_identity.h"
#include "linux/disk/disk_usage.h"
#include "linux/disk/mount_table.h"
#include "linux/stop/run_stop.h"
#include "main/window/background_work.h"
#include "main/window/dialogs.h"
#include "main/window/archive_selection.h"
#include "main/window/main_window.h"
#include "main/run/install_steps.h"
#include "main/run/progress_line.h"
#include "main/run/progress_display.h"
#include "main/run/run_end_notice_focus.h"
#include "main/run/run_state.h"
#include "main/run/window_stop.h"
#include "main/run/stage_table.h"
#include "main/run/stage_workers.h"

namespace {

// The stage that went wrong and what the user is told about it.
struct RunFailure {
    std::string stage_text;
    std::string message;
};

// After a failure once the card is mounted: unmount and remove the mount
// directory all the same, so nothing stays mounted under /tmp. The bar keeps
// the value the run had reached.
RunFailure clean_up_after(Run& run, const std::string& device, const std::string& uuid, RunFailure failure)
{
    // The figures were of a run that no longer goes on.
    run.detail.reset();
    show_detail(run, "");
    const double reached = run.value;
    WaitAnimation animation = finishing_animation();
    animation.start_value = reached;
    animation.ceiling = reached;
    const std::optional<std::string> problem = wait_for_worker(
        run, start_clean_up_worker(run.state.password, device, uuid, run.settings.mount_checks), animation);
    const std::string directory = mount_directory_of(uuid);
    if (problem && has_mount_at_or_below(directory)) {
        failure.message +=
            "\n\nCleaning up failed as well, and the card is still mounted at " + directory + ": " + *problem;
    } else if (problem) {
        failure.message += "\n\nCleaning up: " + *problem;
    }
    run.value = reached;
    return failure;
}

// Walks the steps in order: a step of a new stage shows it, its checks run,
// then its action. A failure names the stage of its step; once the card is
// mounted and until the finishing takes it over, the card is put away first.
std::optional<RunFailure> install(InstallRun& steps_run)
{
    Run& run = steps_run.run;
    CardLeft left = CardLeft::unwritten;
    const Stage* shown_stage = nullptr;
    for (const InstallStep& step : install_steps()) {
        if (step.ready) step.ready(steps_run);
        if (step.stage != shown_stage) show_progress(run, *step.stage);
        shown_stage = step.stage;
        std::optional<std::string> problem;
        for (const StepWork& check : step.checks) {
            problem = check(steps_run);
            if (problem) break;
        }
        if (!problem && step.action) {
            if (step.leaves) left = *step.leaves;
            run.card_written = left != CardLeft::unwritten;
            problem = step.action(steps_run);
        }
        if (!problem) continue;
        RunFailure failure{std::string(step.stage->text), *problem};
        if (left == CardLeft::mounted) return clean_up_after(run, steps_run.device, steps_run.uuid, failure);
        return failure;
    }
    show_progress(run, done_stage);
    return std::nullopt;
}

// The question names the entry and the archive, and what a person knows the
// disk by; a disk that seems to be inside the computer gets a warning.
std::string erase_question(const std::string& entry, const std::string& device, const std::string& archive,
                           const std::optional<DiskIdentity>& identity)
{
    std::string question = "Everything on " + entry + " will be erased.";
    if (identity) {
        question += "\n" + device + " is: " + describe_disk(*identity) + ".";
        if (looks_built_in(*identity)) {
            question += "\nThis looks like a disk built into this computer.";
        }
    }
    return question + "\n\nInstall " + archive + " on it?";
}

// Every check that can be made before the disk is touched, in an order where
// each relies on the ones before it: the archive as the user has it, the
// entry still naming the disk that is there, then the disk, then the archive
// as root will read it. Nothing here writes to any disk.
std::optional<std::string> refuse_to_start(const SudoPassword& password, const std::string& entry,
                                           const std::string& device, const std::string& archive,
                                           const std::string& lock_directory)
{
    if (std::optional<std::string> refusal = refuse_unusable_archive(archive)) return refusal;
    if (std::optional<std::string> refusal = refuse_not_tar_archive(archive)) return refusal;
    if (std::optional<std::string> refusal = refuse_changed_entry(password, entry)) return refusal;
    if (std::optional<std::string> refusal = refuse_system_disk(device)) return refusal;
    if (std::optional<std::string> refusal = refuse_card_in_use(device, lock_directory)) return refusal;
    if (std::optional<std::string> refusal = refuse_unfit_card(device)) return refusal;
    if (std::optional<std::string> refusal = refuse_archive_on_disk(device, archive)) return refusal;
    if (std::optional<std::string> refusal = refuse_archive_root_cannot_read(password, archive)) return refusal;
    return std::nullopt;
}

// The answer holds only for the disk the question showed: a card pulled
// while the question was open may have left its name to another disk. The
// entry, the disk's identity and every check of the disk are read again.
std::optional<std::string> refuse_changed_disk(const SudoPassword& password, const std::string& entry,
                                               const std::string& device, const std::string& archive,
                                               const std::optional<DiskIdentity>& shown)
{
    const std::string changed = "The disk changed while the question was open, so nothing was written to it.";
    if (std::optional<std::string> refusal = refuse_changed_entry(password, entry)) return changed + " " + *refusal;
    if (std::optional<std::string> refusal = refuse_changed_identity(changed, device, shown)) return refusal;
    if (std::optional<std::string> refusal = refuse_system_disk(device)) return refusal;
    if (std::optional<std::string> refusal = refuse_unfit_card(device)) return refusal;
    if (std::optional<std::string> refusal = refuse_archive_on_disk(device, archive)) return refusal;
    return std::nullopt;
}

// The listing that tells what the archive unpacks to runs from before the
// question; a quick answer waits for it here, the window still repainting.
std::optional<UnpackedSize> wait_for_listing(Run& run, ArchiveListing& listing)
{
    if (!listing.wait_for_listing(std::chrono::milliseconds(0))) {
        show_progress(run, unmount_stage.value, std::string(unmount_stage.text) + ": reading the archive");
        while (!listing.wait_for_listing(std::chrono::milliseconds(50))) Fl::check();
    }
    return listing.unpacked_size();
}

// Between the answer and the first command that writes: the archive must
// be whole and fit, and the disk must be the one the question showed.
std::optional<RunFailure> refuse_after_answer(Run& run, const std::string& entry, const std::string& device,
                                              const std::string& archive, const std::optional<DiskIdentity>& shown,
                                              ArchiveListing& listing)
{
    run.value = unmount_stage.value;
    const std::string stage(unmount_stage.text);
    const std::optional<UnpackedSize> size = wait_for_listing(run, listing);
    // The listing has ended: an archive it found damaged goes no further.
    if (std::optional<std::string> refusal = refuse_damaged_archive(archive, listing.damage())) {
        return RunFailure{stage, *refusal};
    }
    const SudoPassword& password = run.state.password;
    std::optional<std::string> refusal = run_while_painting<std::optional<std::string>>([&] {
        if (std::optional<std::string> changed = refuse_changed_disk(password, entry, device, archive, shown)) {
            return changed;
        }
        // An archive that could not be listed to its end is left to tar,
        // which says what is wrong with it.
        if (size && shown) return refuse_archive_too_big(device, shown->size_bytes, archive, *size);
        return std::optional<std::string>();
    });
    if (refusal) return RunFailure{stage, *refusal};
    return std::nullopt;
}

}  // namespace

InstallationSettings interactive_settings()
{
    InstallationSettings settings;
    settings.confirm = ask_to_erase;
    settings.tell = tell_user;
    return settings;
}

void run_installation(UiState& state) { run_installation(state, interactive_settings()); }

void run_installation(UiState& state, const InstallationSettings& settings)
{
    install_on(state, state.disk_choice->text(), chosen_archive_path(*state.file_chooser), settings);
}

void install_on(UiState& state, const char* entry, const std::string& archive_path,
                const InstallationSettings& settings)
{
    deactivate_controls(state);
    if (entry == nullptr) {
        settings.tell("Select the SD card in the list first.");
        return;
    }
    // The one reading of the archive for this run: every check, the listing,
    // the question and the stages take this value.
    const ChosenArchive archive = resolve_archive(archive_path);
    const std::string device = device_of(entry);
    const std::string entry_text = entry;
    if (std::optional<std::string> refusal = run_while_painting<std::optional<std::string>>([&] {
            return refuse_to_start(state.password, entry_text, device, archive.path, settings.lock_directory);
        })) {
        settings.tell(*refusal);
        return;
    }
    // Reading the whole archive, for its ACLs and for what it unpacks to,
    // takes as long as unpacking it to nowhere: begun when the archive was
    // chosen, it is usually done by now. An archive changed between then and
    // Start, or not chosen through the window, is listed afresh.
    if (!state.archive_listing || !state.archive_listing->lists(archive)) begin_listing(state, archive.path);
    const std::shared_ptr<ArchiveListing> archive_listing = state.archive_listing;
    const std::optional<DiskIdentity> shown =
        run_while_painting<std::optional<DiskIdentity>>([&] { return read_disk_identity(device); });
    // A listing already ended may have found the archive damaged: then the
    // question is not asked; else it is checked again after the answer.
    if (std::optional<std::string> refusal = refuse_damaged_archive(archive.path, archive_listing->damage_if_ended())) {
        settings.tell(*refusal);
        return;
    }
    if (!settings.confirm(erase_question(entry, device, archive.path, shown))) {
        return;
    }
    // Held by the run until this function lets go of it: the run's end.
    CardLockAttempt card_lock = run_while_painting<CardLockAttempt>(
        [&] { return take_card_lock(state.password, device, settings.lock_directory); });
    if (card_lock.refusal) {
        settings.tell(*card_lock.refusal);
        return;
    }

    state.progress_bar->show();
    Fl::check();
    Run run{state, settings, 0, {}, std::nullopt, std::chrono::steady_clock::now(), false, std::nullopt};
    // The last run's line is of another card.
    show_detail(run, "");
    state.run->begin(state.password, std::move(card_lock.lock.file));
    std::optional<RunFailure> failure = refuse_after_answer(run, entry, device, archive.path, shown, *archive_listing);
    InstallRun steps_run{run, device, archive, archive_listing, shown, {}, {}};
    if (!failure) failure = install(steps_run);
    state.run->end();
    // The thread that stops the run cleans up and ends the program.
    if (state.run->is_stopping()) {
        show_progress(run, run.value, "Stopping");
        wait_for_stop_to_end();
    }
    run.detail.reset();
    show_detail(run, "");
    if (failure) {
        show_detail(run, failed_line(run.card_written));
        show_progress(run, run.value, "Failed: " + failure->stage_text);
        tell_desktop_if_behind(state, run_failed_notice(failure->stage_text));
        settings.tell("The installation stopped.\n\n" + failure->message);
    } else {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.began).count();
        show_detail(run, finished_line(run.installed, seconds));
        tell_desktop_if_behind(state, card_ready_notice());
    }
    state.run->let_go_of_card_lock();
}
