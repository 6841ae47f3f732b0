#pragma once
// What an installation leaves in /tmp, cleared at the end of a test should a
// failed check leave it: the log and the mount directories, never while
// anything is mounted there.
#include <filesystem>
#include <string>
#include <system_error>

#include "linux/card/card_commands.h"
#include "linux/card/card_read_back.h"
#include "linux/disk/mount_table.h"

namespace test_kit {

struct LeftoverCleanup {
    std::string uuid;
    ~LeftoverCleanup()
    {
        if (!is_valid_root_uuid(uuid)) return;
        std::error_code ignored;
        std::filesystem::remove(log_path_of(uuid), ignored);
        for (const std::string& directory : {mount_directory_of(uuid), read_back_directory_of(uuid)}) {
            if (!has_mount_at_or_below(directory)) std::filesystem::remove_all(directory, ignored);
        }
    }
};

}  // namespace test_kit
