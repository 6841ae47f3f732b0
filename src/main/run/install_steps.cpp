// The rows of the installation and what each does; installation.cpp walks
// them, shows each stage and undoes what a failure leaves behind.
#include "main/run/install_steps.h"

#include <chrono>
#include <cstdint>

#include "linux/card/card_commands.h"
#include "linux/card/root_uuid.h"
#include "linux/disk/disk_usage.h"
#include "linux/disk/mount_table.h"
#include "linux/stop/run_stop.h"
#include "main/run/stage_workers.h"
#include "main/window/background_work.h"

namespace {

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

// umount fails for a partition that was not mounted, which is the usual
// case; whether anything is still mounted is what the next step's check asks.
std::optional<std::string> unmount(InstallRun& r)
{
    (void)run_while_painting<CardOutcome>([&] { return unmount_card(r.run.state.password, r.device); });
    return std::nullopt;
}

std::optional<std::string> refuse_still_mounted(InstallRun& r)
{
    return run_while_painting<std::optional<std::string>>([&] { return refuse_mounted_disk(r.device); });
}

// A fake card takes the whole installation and loses it afterwards: it is
// found before the partition table is written, by writing to it. The blocks
// the probe leaves in the swap area are read again by the finishing stage.
std::optional<std::string> probe(InstallRun& r)
{
    const CardProbe probe = run_while_painting<CardProbe>([&] { return probe_card(r.run.state.password, r.device); });
    if (const CardOutcome& failure = probe.failure) return describe_failure(*failure);
    r.kept = probe.kept;
    return std::nullopt;
}

std::optional<std::string> partition(InstallRun& r)
{
    if (CardOutcome failure =
            run_while_painting<CardOutcome>([&] { return make_partitions(r.run.state.password, r.device); })) {
        return describe_failure(*failure);
    }
    return std::nullopt;
}

// A card pulled after partitioning may have left its name to another disk,
// which formatting would erase.
std::optional<std::string> refuse_changed_after_partitioning(InstallRun& r)
{
    return run_while_painting<std::optional<std::string>>([&] {
        return refuse_changed_identity("The disk changed after the card was partitioned, so nothing more was written.",
                                       r.device, r.shown);
    });
}

std::optional<std::string> format(InstallRun& r)
{
    return wait_for_worker(r.run, start_format_worker(r.run.state.password, r.device), formatting_animation());
}

std::optional<std::string> read_uuid(InstallRun& r)
{
    r.uuid = run_while_painting<std::string>([&] { return read_root_uuid(r.device); });
    return std::nullopt;
}

std::optional<std::string> refuse_unusable_uuid(InstallRun& r) { return refuse_unusable_root_uuid(r.device, r.uuid); }

// The card must show the very filesystem mkfs made, under that name, before
// the name is used for anything.
std::optional<std::string> refuse_unkept_filesystem(InstallRun& r)
{
    return run_while_painting<std::optional<std::string>>(
        [&] { return refuse_unkept_root_filesystem(r.run.state.password, r.device, r.uuid); });
}

std::optional<std::string> refuse_changed_after_formatting(InstallRun& r)
{
    return run_while_painting<std::optional<std::string>>([&] {
        return refuse_changed_identity(
            "The disk changed after the card was formatted, so nothing was mounted or unpacked.", r.device, r.shown);
    });
}

std::optional<std::string> mount(InstallRun& r)
{
    Run& run = r.run;
    const SudoPassword& password = run.state.password;
    const std::string& device = r.device;
    const std::string& uuid = r.uuid;
    run.state.run->note_mount(mount_directory_of(uuid), card_put_away(device, uuid, run.settings.mount_checks));
    if (CardOutcome failure = run_while_painting<CardOutcome>([&] {
            CardOutcome mounted = mount_partitions(password, device, uuid, run.settings.mount_checks);
            return mounted ? mounted : check_mounted_root(password, device);
        })) {
        return describe_failure(*failure);
    }
    return std::nullopt;
}

// The figures under the bar are measured from here on.
void begin_unpacking_line(InstallRun& r)
{
    std::optional<UnpackedSize> listed;
    if (r.archive_listing->wait_for_listing(std::chrono::milliseconds(0))) {
        listed = r.archive_listing->unpacked_size();
    }
    r.run.detail = begin_progress_line(
        r.device, mount_directory_of(r.uuid),
        listed ? std::optional<std::uint64_t>(listed->boot_bytes + listed->other_bytes) : std::nullopt);
}

std::optional<std::string> unpack(InstallRun& r)
{
    return wait_for_worker(r.run, start_unpack_worker(r.run.state.password, r.uuid, r.archive.path, r.archive_listing),
                           unpacking_animation());
}

void begin_writing_line(InstallRun& r) { begin_writing(*r.run.detail); }

std::optional<std::string> finish(InstallRun& r)
{
    Run& run = r.run;
    std::optional<std::string> problem = wait_for_worker(
        run,
        start_finish_worker(
            run.state.password, r.device, r.uuid,
            ReadBackArchive{r.archive.path, r.archive_listing->holds_acls(), r.archive_listing->harmless_lines()},
            run.settings.mount_checks, r.kept),
        finishing_animation());
    run.installed = installed_bytes(*run.detail);
    run.detail.reset();
    show_detail(run, "");
    return problem;
}

// A stop may have ended the commands of the last stage.
std::optional<std::string> refuse_stopped_run(InstallRun& r)
{
    if (r.run.state.run->is_stopping()) return std::string("The run was stopped.");
    return std::nullopt;
}

}  // namespace

const std::vector<InstallStep>& install_steps()
{
    static const std::vector<InstallStep> steps{
        {.name = "unmount", .stage = &unmount_stage, .action = unmount},
        // The probe is the first command that writes to the card.
        {.name = "probe",
         .stage = &unmount_stage,
         .checks = {refuse_still_mounted},
         .action = probe,
         .leaves = CardLeft::written},
        {.name = "partition", .stage = &partition_stage, .action = partition},
        {.name = "format", .stage = &format_stage, .checks = {refuse_changed_after_partitioning}, .action = format},
        {.name = "read_root_uuid", .stage = &format_stage, .action = read_uuid},
        {.name = "check_root_filesystem",
         .stage = &format_stage,
         .checks = {refuse_unusable_uuid, refuse_unkept_filesystem}},
        {.name = "mount",
         .stage = &mount_stage,
         .checks = {refuse_changed_after_formatting},
         .action = mount,
         .leaves = CardLeft::mounted},
        {.name = "unpack",
         .stage = &unpack_stage,
         .ready = begin_unpacking_line,
         .action = unpack,
         .leaves = CardLeft::mounted},
        {.name = "finish",
         .stage = &finish_stage,
         .ready = begin_writing_line,
         .action = finish,
         .leaves = CardLeft::put_away},
        {.name = "check_not_stopped", .stage = &finish_stage, .checks = {refuse_stopped_run}},
    };
    return steps;
}
