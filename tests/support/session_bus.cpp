// Starts dbus-daemon and the stand-in notification server as children of the
// test, reading from each the line that says it is ready.
#include "support/session_bus.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "support/background_child.h"

namespace test_kit {

SessionBus::SessionBus()
{
    daemon_ = start_with_first_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, address_);
    if (!address_.empty()) setting_ = std::make_unique<EnvSetting>("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
}

SessionBus::~SessionBus()
{
    setting_.reset();
    end_child(daemon_);
}

NotificationServer::NotificationServer()
{
    std::string line;
    server_ = start_with_first_line({QUORVANE_NOTIFICATION_SERVER, scratch_.file("record")}, line);
    ready_ = line == "ready";
}

NotificationServer::~NotificationServer() { end_child(server_); }

std::string NotificationServer::record() const
{
    std::ifstream file(scratch_.file("record"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace test_kit
