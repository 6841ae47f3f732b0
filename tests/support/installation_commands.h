#pragma once
// The fixed list of commands an installation runs through sudo, written once
// for the tests of the card commands and of the whole Start sequence.
#include <string>
#include <vector>

#include "support/stand_ins.h"

namespace test_kit {

// The card and its three partitions, named as the program names them.
struct CardNodes {
    std::string disk;  // "/dev/sdb"
    std::string boot;  // "/dev/sdb1"
    std::string root;  // "/dev/sdb2"
    std::string swap;  // "/dev/sdb3"
};

// The commands one step of the installation runs through sudo, under the
// name the program's list of steps gives it (main/run/install_steps.h).
struct StepCommands {
    std::string step;
    std::vector<Command> commands;
};

// Every step of the installation in the program's order, a step that runs
// nothing through sudo with no commands: unmounting, probing the card's
// capacity, partitioning, formatting, reading the new root filesystem back,
// mounting at `mount_directory` (which the stand-ins never make, so there is
// nothing at its name to clear first), unpacking `archive` with tar's fixed
// options and then `tar_options` (those of the archive's kind), and
// finishing, with the read-back. A test holds these names against the
// program's list of steps.
std::vector<StepCommands> installation_step_commands(const CardNodes& card, const std::string& mount_directory,
                                                     const std::vector<std::string>& tar_options,
                                                     const std::string& archive);

// The same commands, one after the other.
std::vector<Command> installation_commands(const CardNodes& card, const std::string& mount_directory,
                                           const std::vector<std::string>& tar_options, const std::string& archive);

// Reading the card back after the flush: mounting it read-only at
// `check_directory` (the stand-ins make nothing there either), comparing it
// with `archive` through tar -d and putting it away.
std::vector<Command> read_back_commands(const CardNodes& card, const std::string& check_directory,
                                        const std::string& archive);

// What puts the mounted card away: flushing and unmounting; all that a
// clean-up after a failed stage runs when nothing stands at the mount
// directory's name, as with stand-ins that make nothing.
std::vector<Command> clean_up_commands(const std::string& mount_directory);

// The first lines of `dumpe2fs -h` for a healthy root filesystem, for a
// stand-in dumpe2fs: without them finishing cannot tell that the card is good.
extern const char* const healthy_root_header;

// What `blkid -p -o export` prints for the root partition that mkfs.ext4 has
// just made with `uuid`, for a stand-in blkid: without it the run stops
// before mounting.
std::string healthy_root_probe(const std::string& uuid);

// A root UUID of the form mkfs.ext4 gives, unique to this process, so what a
// test leaves in /tmp under it is its own.
std::string own_root_uuid();

}  // namespace test_kit
