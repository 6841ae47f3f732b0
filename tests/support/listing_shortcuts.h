#pragma once
// Shortcuts the tests take where the program keeps a listing running beside
// the question: the ACL answer asked for at once, and the unpacking that asks
// it first.
#include <string>

#include "linux/card/card_commands.h"
#include "linux/process/sudo_password.h"

namespace test_kit {

// The program's listing of the archive, asked at once whether it holds ACLs.
bool archive_holds_acls(const std::string& archive);

// unpack_archive, with --acls as that listing finds, the listing read here
// first.
CardOutcome unpack_archive(const SudoPassword& password, const std::string& uuid, const std::string& archive);

// What finish_setup reads the card back against, with the same listing's answer.
ReadBackArchive read_back_archive(const std::string& archive);

}  // namespace test_kit
