// The slow sudo is a two-line script in front of the stand-in: wait when the
// switch file is there and the program matches, then become the stand-in.
#include "support/slow_sudo.h"

#include <filesystem>

#include "support/files.h"

namespace test_kit {

SlowSudo::SlowSudo(const StandIns& stand_ins, const std::string& program, int seconds)
    : path("PATH", path_with_first(scratch.path).c_str())
{
    // sudo's own -k -S come first, so the program is the third argument.
    write_file(scratch.file("sudo"),
               "#!/bin/sh\n[ \"$3\" = '" + program + "' ] && [ -e '" + scratch.file("slow") + "' ] && sleep " +
                   std::to_string(seconds) + "\nexec '" + stand_ins.scratch.file("bin/sudo") + "' \"$@\"\n",
               0755);
}

void SlowSudo::set_slow(bool slow) const
{
    if (slow) {
        write_file(scratch.file("slow"), "");
    } else {
        std::filesystem::remove(scratch.file("slow"));
    }
}

}  // namespace test_kit
