#pragma once
// The stages of an installation as the progress bar names them: one table
// that the installation sequence and the waiting animation both read.
#include <string_view>

#include "main/run/stage_channel.h"

struct Stage {
    double value;           // where the bar stands when the stage is announced
    std::string_view text;  // what the bar says
    // The three long stages only: the message that ends their wait, and the
    // value their animation never raises the bar past.
    std::string_view finished_message = {};
    double ceiling = 0;
};

inline constexpr Stage unmount_stage{5, "Running Pre-Installation Process"};
inline constexpr Stage partition_stage{10, "Creating Partitions for Root, Boot and Swap"};
// The formatting wait stops below the mounting stage that follows it, the
// unpacking wait below the finishing stage, the finishing wait below 100.
inline constexpr Stage format_stage{15, "Setting Format Type for Root, Boot, and Swap", format_finished_message, 25};
inline constexpr Stage mount_stage{25, "Mounting Newly Created Partitions"};
inline constexpr Stage unpack_stage{40, "Installing Systems", unpack_finished_message, 90};
inline constexpr Stage finish_stage{90, "Finishing Setup Processes", finish_finished_message, 99};
inline constexpr Stage done_stage{100, "Finished!"};
