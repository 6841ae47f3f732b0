// An X server of the test's own: Xvfb writes its display number once it
// listens, which is the line waited for.
#include "support/private_display.h"

#include "support/background_child.h"

namespace test_kit {

PrivateDisplay::PrivateDisplay()
{
    std::string number;
    server_ =
        start_with_first_line({"Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, number);
    if (number.empty()) return;
    name_ = ":" + number;
    setting_ = std::make_unique<EnvSetting>("DISPLAY", name_.c_str());
}

PrivateDisplay::~PrivateDisplay()
{
    setting_.reset();
    end_child(server_);
}

}  // namespace test_kit
