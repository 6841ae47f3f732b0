// Reads the TYPE and UUID lines of blkid's export report.
#include "linux/disk/blkid_report.h"

#include "linux/text/text_lines.h"

BlkidFilesystem parse_blkid_report(std::string_view report)
{
    BlkidFilesystem found;
    for_each_line(report, [&](std::string_view line) {
        line = trim_blanks(line);
        if (line.rfind("TYPE=", 0) == 0) found.type = line.substr(5);
        if (line.rfind("UUID=", 0) == 0) found.uuid = line.substr(5);
        return true;
    });
    return found;
}
