#pragma once
// A private session bus for the notification tests, and the stand-in
// notification server on it that records each Notify call. Both are ended
// when dropped, and DBUS_SESSION_BUS_ADDRESS is put back.
#include <sys/types.h>

#include <memory>
#include <string>

#include "support/env_setting.h"
#include "support/temp_dir.h"

namespace test_kit {

class SessionBus {
public:
    SessionBus();  // starts dbus-daemon --session; address() is empty when it could not
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    const std::string& address() const { return address_; }

private:
    pid_t daemon_ = -1;
    std::string address_;
    std::unique_ptr<EnvSetting> setting_;
};

class NotificationServer {
public:
    NotificationServer();  // on the bus DBUS_SESSION_BUS_ADDRESS names; ready() once it owns the name
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;
    bool ready() const { return ready_; }
    // One line per call: "app=...|summary=...|body=...|desktop-entry=...".
    std::string record() const;

private:
    TempDir scratch_;
    pid_t server_ = -1;
    bool ready_ = false;
};

}  // namespace test_kit
