#pragma once
// The one stand-in sudo of the tests: the recording stand-in first on PATH as
// sudo (and as any other tools a test names), what it was asked to run and
// given, down to the bytes the kernel handed it, and a sudo that cannot start.
#include <optional>
#include <string>
#include <vector>

#include "support/env_setting.h"
#include "support/stand_ins.h"

namespace test_kit {

// How sudo is kept from starting: not on PATH, or there but not executable.
// To the runner and to the user both are the same: sudo could not be started.
enum class SudoAbsence { missing, not_executable };

struct SudoStandIn {
    StandIns stand_ins;                        // its record, outputs and STAND_IN_FAIL and the like
    EnvSetting raw;                            // where sudo keeps the last call's own bytes
    std::optional<EnvSetting> only_stand_ins;  // PATH while sudo cannot start

    // `other_tools` stand in beside sudo, as they would for the commands it runs.
    explicit SudoStandIn(const std::vector<std::string>& other_tools = {});

    // What sudo was asked to run, in order, without its own -k -S in front.
    std::vector<Command> commands() const;
    // What each call got on its standard input, as the record quotes it with
    // bash's %q: "$'pw\\n'" for the password "pw" and its line feed.
    std::vector<std::string> inputs() const;

    // The last call as the kernel gave it: its standard input, unchanged; its
    // argument list and its environment, each entry ending in a NUL, the
    // argument list beginning with the shell that runs the stand-in and the
    // path sudo was found at.
    std::string last_input() const;
    std::string last_arguments() const;
    std::string last_environment() const;
    // Where sudo was found on PATH.
    std::string path() const;

    // From now on sudo cannot be started: PATH holds only the stand-ins,
    // without sudo among them or with a sudo that is not executable.
    void keep_from_starting(SudoAbsence how);
};

}  // namespace test_kit
