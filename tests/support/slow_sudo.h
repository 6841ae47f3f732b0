#pragma once
// A sudo that keeps the caller waiting before one program, as a dying card
// reader whose every read is retried would, then answers as the stand-in.
#include <string>

#include "support/env_setting.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace test_kit {

// Put first on PATH, ahead of `stand_ins` (which must stand in for sudo). While
// slow, a sudo call for `program` waits `seconds` first; every call then goes
// on to the recording stand-in. Turned on and off through a file, so a test
// need not change the environment while the program's threads start children.
struct SlowSudo {
    TempDir scratch;
    EnvSetting path;
    SlowSudo(const StandIns& stand_ins, const std::string& program, int seconds);

    void set_slow(bool slow) const;
};

}  // namespace test_kit
