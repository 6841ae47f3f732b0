#pragma once
// The disk operations of an installation, each a fixed list of commands run
// one after another. Each reports the first command that failed, so the
// installation can stop and say so instead of announcing success.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/card/kept_probe_blocks.h"
#include "linux/process/command_runner.h"
#include "linux/process/sudo_password.h"

// Why a card operation stopped, in words a person can act on.
struct CardFailure {
    std::string command;     // as typed, without "sudo -S": "mkfs.ext4 -F /dev/sdb2"
    std::string reason;      // "exited with status 1", "could not be started (No such file or directory)"
    std::string error_tail;  // the last lines of its error output; may be empty
    std::string log_path;    // where its whole output went (tar's log), else empty
    std::string verdict;     // what it means for the card, said first; may be empty
};

// Empty when every command of the operation succeeded.
using CardOutcome = std::optional<CardFailure>;

// "mkfs.ext4 -F /dev/sdb2 exited with status 1.", then the error tail and the
// log path when there are any; the verdict, when there is one, comes first.
// A failure without a command is its verdict alone: a check that found the
// card unfit says so without naming a program.
std::string describe_failure(const CardFailure& failure);

// Nothing when the command exited 0; else what every card command reports of
// how it ended: the command, its end and the tail of its error output.
CardOutcome failure_of_command(const std::string& program, const std::vector<std::string>& args,
                               const CommandOutcome& outcome);

// A root UUID may name the mount directory only in the form mkfs.ext4 gives
// it: 36 characters, 8-4-4-4-12 lower-case hexadecimal digits. A card can
// show any name at all, and root mounts, and later removes, /tmp/<uuid>.
bool is_valid_root_uuid(std::string_view uuid);
std::string mount_directory_of(std::string_view uuid);  // "/tmp/<uuid>"
std::string log_path_of(std::string_view uuid);         // "/tmp/<uuid>-log.txt"

CardOutcome unmount_card(const SudoPassword& password, const std::string& device);
CardOutcome make_partitions(const SudoPassword& password, const std::string& device);
CardOutcome format_partitions(const SudoPassword& password, const std::string& device);
// Root mounts the card in /tmp, where every user may create names, and the
// UUID that names the mount directory is public: a planted symbolic link would
// carry the mount elsewhere. These make sure it lands where it should. Each
// gives the reason when something is wrong, nothing when all is well.
// The clean-up, run as root, flushes and unmounts only what `card_mount` says
// is the card's own partition mounted at that path.
struct MountChecks {
    std::function<std::optional<std::string>(const std::string& directory)> directory;
    std::function<std::optional<std::string>(const std::string& mount_point)> mount;
    std::function<bool(const std::string& mount_point, const std::string& partition)> card_mount;
};

// A directory itself (lstat: not a link to one) that belongs to root.
std::optional<std::string> refuse_unless_roots_directory(const std::string& directory);
// The two above and is_root_held_mount_of; tests whose stand-in tools mount
// nothing use others.
MountChecks system_mount_checks();

// Stops, without mounting, when the mount directory is not root's own
// directory, and after a mount that did not land at its mount point.
CardOutcome mount_partitions(const SudoPassword& password, const std::string& device, const std::string& uuid,
                             const MountChecks& checks = system_mount_checks());
// The same, read-only, at `directory`, with the mount points the unpacking
// made: for reading the card back, with the same checks.
CardOutcome mount_partitions_read_only(const SudoPassword& password, const std::string& device,
                                       const std::string& directory, const MountChecks& checks);
// Right after the mount: a root filesystem that mkfs made seconds before and
// that already records errors was not kept by the card, which is said first.
CardOutcome check_mounted_root(const SudoPassword& password, const std::string& device);
// Unpacks the archive onto the mounted card, with tar's arguments from the
// table of archive kinds; tar gets --acls when `with_acls` says the archive
// holds ACL records (the archive's listing, archive_listing.h, learns that).
// `accepted_lines` are what the listing found the whole archive says besides
// its members (its harmless_lines): the unpacking says them again.
CardOutcome unpack_archive(const SudoPassword& password, const std::string& uuid, const std::string& archive,
                           bool with_acls, const std::vector<std::string>& accepted_lines = {});
// Flushes the card's filesystems that are mounted under the mount directory,
// unmounts them and removes the directory: all a clean-up after a failed
// stage needs. Something else standing at the directory's name is removed
// without being followed, and the outcome says what it was.
CardOutcome clean_up_mount(const SudoPassword& password, const std::string& device, const std::string& uuid,
                           const MountChecks& checks = system_mount_checks());
// The same at any `directory` of root's: the read-back's.
CardOutcome clean_up_mount_at(const SudoPassword& password, const std::string& device, const std::string& directory,
                              const MountChecks& checks);
// The outcome with the verdict that a check of the card could not be made.
CardOutcome with_unchecked_card_verdict(CardOutcome outcome);

// The archive the card is read back against: its path, and whether its
// listing found ACL records (so tar is asked for --acls, as when unpacking).
struct ReadBackArchive {
    std::string path;
    bool with_acls = false;
    // What the listing found a whole archive says besides its members (a
    // decompressor's warning about trailing bytes): harmless here as well.
    std::vector<std::string> accepted_lines = {};
};
// clean_up_mount, then a look at what the card recorded: written data that
// never reached it shows only there. The kernel's copies of the card are
// dropped first, the probe's kept blocks are read again (a counterfeit whose
// own cache served the probe has lost them by now), every member of `archive`
// is read back from the card and compared (card_read_back.h), and both
// filesystems are checked in full, read-only. "100% Finished!" follows only
// when all of that finds nothing.
CardOutcome finish_setup(const SudoPassword& password, const std::string& device, const std::string& uuid,
                         const ReadBackArchive& archive, const MountChecks& checks = system_mount_checks(),
                         const KeptProbeBlocks& kept = {});
