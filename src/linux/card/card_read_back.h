#pragma once
// A card can keep every write and still give back other data, with no I/O
// error: after the unpacking every member of the archive is read back from it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/card/card_commands.h"
#include "linux/process/sudo_password.h"

// Where the card is mounted again, read-only, to be read back: beside the
// unpacking's mount directory, never inside it. "/tmp/<uuid>-check"
std::string read_back_directory_of(std::string_view uuid);

// tar's arguments that compare `archive` with the card mounted read-only at
// `directory`: owners by number, every extended attribute, ACLs when the
// listing found records of them, and the archive kind's filter.
std::vector<std::string> read_back_arguments(const std::string& directory, const ReadBackArchive& archive);

// A member the card gave back otherwise than the archive holds it.
struct CardDifference {
    std::string path;  // as tar names it: "usr/lib/x/y.so"
    std::string how;   // "its content differs"
};

// What a line of `tar -d`'s output says differs: nothing for what FAT cannot
// keep (the mode, owner, group and time of the members on the boot
// partition); every other line is a difference, in tar's words where we
// have none of our own.
std::optional<CardDifference> difference_in_line(std::string_view line);
// The same for a line of its error output: a member the card no longer has
// ("tar: etc/x: Warning: Cannot stat: No such file or directory").
std::optional<CardDifference> missing_member_in_line(std::string_view line);

// "The card gave back different data than was written to it (usr/lib/x/y.so:
// its content differs). The card is failing or counterfeit: use another card."
std::string difference_verdict(const CardDifference& difference);

// Mounts the card read-only at read_back_directory_of(uuid), compares every
// member of `archive` with it through `sudo tar -d`, unmounts and removes the
// directory. A difference fails with difference_verdict; a read-back that
// could not be made fails as unchecked, never passes.
CardOutcome read_back_card(const SudoPassword& password, const std::string& device, const std::string& uuid,
                           const ReadBackArchive& archive, const MountChecks& checks);
