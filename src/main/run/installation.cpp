// What Start does: the checks that keep the wrong disk and a useless archive
// from being erased for nothing, the question, then every stage in turn.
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
#include "linux/card/capacity_probe.h"
#include "linux/card/card_commands.h"
#include "linux/card/card_fit.h"
#include "linux/card/card_lock.h"
#include "linux/disk/disk_discovery.h"
#include "linux/disk/disk_identity.h"
#include "linux/disk/disk_usage.h"
#include "linux/disk/mount_table.h"
#include "linux/card/root_uuid.h"
#include "linux/stop/run_stop.h"
#include "main/window/background_work.h"
#include "main/window/dialogs.h"
#include "main/window/archive_selection.h"
#include "main/window/main_window.h"
#include "main/run/progress_line.h"
#include "main/run/progress_display.h"
#include "main/run/run_end_notice_focus.h"
#include "main/run/window_stop.h"
#include "main/run/stage_table.h"
#include "main/run/stage_workers.h"

namespace {

// One press of Start: where the bar stands, and the stage channels, which
// live until the run ends.
struct Run {
    UiState& state;
    const InstallationSettings& settings;
    double value = 0;
    std::vector<StageReceiver> receivers;
    // The figures under the bar, from the start of the unpacking on.
    std::optional<ProgressLine> detail;
    // For the last line: when the answer came, whether the card was written
    // to yet, and what was installed.
    std::chrono::steady_clock::time_point began;
    bool card_written = false;
    std::optional<std::uint64_t> installed;
};

// The stage that went wrong and what the user is told about it.
struct RunFailure {
    std::string stage_text;
    std::string message;
};

void show_progress(Run& run, double value, const std::string& text)
{
    run.value = value;
    if (run.settings.show_progress) {
        run.settings.show_progress(value, text);
    } else {
        set_progress(*run.state.progress_bar, value, text);
    }
}

void show_progress(Run& run, const Stage& stage) { show_progress(run, stage.value, std::string(stage.text)); }

void show_detail(Run& run, const std::string& text)
{
    if (run.state.progress_line_box != nullptr) show_detail(*run.state.progress_line_box, text);
}

// Between frames, the figures under the bar; put up before the frame, whose
// event pass draws them.
void sample_detail(Run& run)
{
    if (!run.detail) return;
    if (std::optional<std::string> line = sample_progress_line(*run.detail)) show_detail(run, *line);
}

// Waits for a worker with its animation; what went wrong, if anything.
std::optional<std::string> wait_for_worker(Run& run, StageReceiver receiver, const WaitAnimation& animation)
{
    run.receivers.push_back(std::move(receiver));
    const StageEnd end = wait_for_stage(
        *run.state.run, run.receivers.back(), animation,
        [&run](double value, const std::string& text) {
            sample_detail(run);
            show_progress(run, value, text);
        },
        run.settings.frame_duration);
    if (!end.finished) {
        return std::string(
            "The stage stopped unexpectedly, without saying whether its "
            "commands succeeded.");
    }
    if (end.outcome) {
        return describe_failure(*end.outcome);
    }
    return std::nullopt;
}

// How a stop puts the card away: as after a failed stage, with the stop's
// copy of the password, which the stop wipes.
CardPutAway card_put_away(const std::string& device, const std::string& uuid, const MountChecks& checks)
{
    return [device, uuid, checks](const SudoPassword& password) -> std::optional<std::string> {
        const CardOutcome outcome = clean_up_mount(password, device, uuid, checks);
        if (!outcome) return std::nullopt;
        return describe_failure(*outcome);
    };
}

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

std::optional<RunFailure> install(Run& run, const std::string& device, const std::string& archive,
                                  const std::shared_ptr<ArchiveListing>& archive_listing,
                                  const std::optional<DiskIdentity>& shown)
{
    const SudoPassword& password = run.state.password;

    show_progress(run, unmount_stage);
    if (std::optional<std::string> refusal = run_while_painting<std::optional<std::string>>([&] {
            // umount fails for a partition that was not mounted, which is the
            // usual case; whether anything is still mounted is what matters.
            (void)unmount_card(password, device);
            return refuse_mounted_disk(device);
        })) {
        return RunFailure{std::string(unmount_stage.text), *refusal};
    }
    // A fake card takes the whole installation and loses it afterwards: it
    // is found before the partition table is written, by writing to it. The
    // blocks the probe leaves in the swap area are read again by the
    // finishing stage.
    run.card_written = true;
    const CardProbe probe = run_while_painting<CardProbe>([&] { return probe_card(password, device); });
    if (const CardOutcome& failure = probe.failure) {
        return RunFailure{std::string(unmount_stage.text), describe_failure(*failure)};
    }

    show_progress(run, partition_stage);
    if (CardOutcome failure = run_while_painting<CardOutcome>([&] { return make_partitions(password, device); })) {
        return RunFailure{std::string(partition_stage.text), describe_failure(*failure)};
    }

    show_progress(run, format_stage);
    // A card pulled after partitioning may have left its name to another
    // disk, which formatting would erase.
    if (std::optional<std::string> refusal = run_while_painting<std::optional<std::string>>([&] {
            return refuse_changed_identity(
                "The disk changed after the card was partitioned, so nothing more was written.", device, shown);
        })) {
        return RunFailure{std::string(format_stage.text), *refusal};
    }
    if (std::optional<std::string> problem =
            wait_for_worker(run, start_format_worker(password, device), formatting_animation())) {
        return RunFailure{std::string(format_stage.text), *problem};
    }

    const std::string uuid = run_while_painting<std::string>([&] { return read_root_uuid(device); });
    if (std::optional<std::string> refusal = refuse_unusable_root_uuid(device, uuid)) {
        return RunFailure{std::string(format_stage.text), *refusal};
    }
    // The card must show the very filesystem mkfs made, under that name,
    // before the name is used for anything.
    if (std::optional<std::string> refusal = run_while_painting<std::optional<std::string>>(
            [&] { return refuse_unkept_root_filesystem(password, device, uuid); })) {
        return RunFailure{std::string(format_stage.text), *refusal};
    }

    show_progress(run, mount_stage);
    if (std::optional<std::string> refusal = run_while_painting<std::optional<std::string>>([&] {
            return refuse_changed_identity(
                "The disk changed after the card was formatted, so nothing was mounted or unpacked.", device, shown);
        })) {
        return RunFailure{std::string(mount_stage.text), *refusal};
    }
    run.state.run->note_mount(mount_directory_of(uuid), card_put_away(device, uuid, run.settings.mount_checks));
    if (CardOutcome failure = run_while_painting<CardOutcome>([&] {
            CardOutcome mounted = mount_partitions(password, device, uuid, run.settings.mount_checks);
            return mounted ? mounted : check_mounted_root(password, device);
        })) {
        return clean_up_after(run, device, uuid, RunFailure{std::string(mount_stage.text), describe_failure(*failure)});
    }

    std::optional<UnpackedSize> listed;
    if (archive_listing->wait_for_listing(std::chrono::milliseconds(0))) listed = archive_listing->unpacked_size();
    run.detail = begin_progress_line(
        device, mount_directory_of(uuid),
        listed ? std::optional<std::uint64_t>(listed->boot_bytes + listed->other_bytes) : std::nullopt);
    show_progress(run, unpack_stage);
    if (auto problem = wait_for_worker(run, start_unpack_worker(password, uuid, archive, archive_listing),
                                       unpacking_animation())) {
        return clean_up_after(run, device, uuid, RunFailure{std::string(unpack_stage.text), *problem});
    }

    begin_writing(*run.detail);
    show_progress(run, finish_stage);
    std::optional<std::string> problem = wait_for_worker(
        run,
        start_finish_worker(password, device, uuid,
                            ReadBackArchive{archive, archive_listing->holds_acls(), archive_listing->harmless_lines()},
                            run.settings.mount_checks, probe.kept),
        finishing_animation());
    run.installed = installed_bytes(*run.detail);
    run.detail.reset();
    show_detail(run, "");
    if (problem) return RunFailure{std::string(finish_stage.text), *problem};

    // A stop may have ended the commands of the last stage.
    if (run.state.run->is_stopping()) return RunFailure{std::string(finish_stage.text), "The run was stopped."};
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

void install_on(UiState& state, const char* entry, const std::string& archive, const InstallationSettings& settings)
{
    deactivate_controls(state);
    if (entry == nullptr) {
        settings.tell("Select the SD card in the list first.");
        return;
    }
    const std::string device = device_of(entry);
    const std::string entry_text = entry;
    if (std::optional<std::string> refusal = run_while_painting<std::optional<std::string>>(
            [&] { return refuse_to_start(state.password, entry_text, device, archive, settings.lock_directory); })) {
        settings.tell(*refusal);
        return;
    }
    // Reading the whole archive, for its ACLs and for what it unpacks to,
    // takes as long as unpacking it to nowhere: begun when the archive was
    // chosen, it is usually done by now. An archive changed since then, or
    // not chosen through the window, is listed afresh.
    if (!state.archive_listing || !state.archive_listing->lists(archive)) begin_listing(state, archive);
    const std::shared_ptr<ArchiveListing> archive_listing = state.archive_listing;
    const std::optional<DiskIdentity> shown =
        run_while_painting<std::optional<DiskIdentity>>([&] { return read_disk_identity(device); });
    // A listing already ended may have found the archive damaged: then the
    // question is not asked; else it is checked again after the answer.
    if (std::optional<std::string> refusal = refuse_damaged_archive(archive, archive_listing->damage_if_ended())) {
        settings.tell(*refusal);
        return;
    }
    if (!settings.confirm(erase_question(entry, device, archive, shown))) {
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
    std::optional<RunFailure> failure = refuse_after_answer(run, entry, device, archive, shown, *archive_listing);
    if (!failure) failure = install(run, device, archive, archive_listing, shown);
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
