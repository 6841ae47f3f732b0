#pragma once
// What a run against the recording stand-ins needs besides them, written once:
// a root UUID of the test's own, cleared from /tmp at the end, and the answers
// of a healthy card.
#include <string>

#include "support/installation_commands.h"
#include "support/leftovers.h"
#include "support/stand_ins.h"

namespace test_kit {

// A root UUID of the test's own (own_root_uuid), so that the log and the mount
// directories a run leaves in /tmp under it are the test's; they are removed
// when it is dropped, never while anything is mounted there.
struct TestUuid {
    std::string text = own_root_uuid();
    LeftoverCleanup leftovers{text};
};

// dumpe2fs and blkid answer as for a healthy root filesystem that mkfs.ext4
// has just made with `uuid`: without them a run stops before mounting.
void answer_as_a_healthy_card(const StandIns& stand_ins, const std::string& uuid);

}  // namespace test_kit
