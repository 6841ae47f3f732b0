#pragma once
// An X server of the test's own, for a test that needs the display to itself
// (the keyboard focus): the other toolkit tests run in parallel on the
// suite's display, and any of their windows may take the focus there.
#include <sys/types.h>

#include <memory>
#include <string>

#include "support/env_setting.h"

namespace test_kit {

class PrivateDisplay {
public:
    PrivateDisplay();  // starts Xvfb and points DISPLAY at it; name() is empty when it could not
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    const std::string& name() const { return name_; }
    // For a process whose toolkit has connected: the server is then left to
    // end with the process, not under the toolkit's feet.
    void end_with_the_process() { server_ = -1; }

private:
    pid_t server_ = -1;
    std::string name_;
    std::unique_ptr<EnvSetting> setting_;
};

}  // namespace test_kit
