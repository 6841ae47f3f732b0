// One place for the tests' copy of the program's start-up line, so a test of
// the runner runs it with the signal dispositions the program gives it.
#include "support/sigpipe_ignored.h"

#include <csignal>

namespace test_kit {

bool ignore_sigpipe_as_the_program_does()
{
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

}  // namespace test_kit
