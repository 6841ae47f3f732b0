#pragma once
// What blkid's low-level probe says a partition holds, read from its report.
#include <string>
#include <string_view>

// What `blkid -p -o export` reports of a partition's own signature: its
// TYPE and UUID lines, each empty when missing.
struct BlkidFilesystem {
    std::string type;
    std::string uuid;
};
BlkidFilesystem parse_blkid_report(std::string_view report);
