#pragma once
// A private session bus for the notification tests, and the stand-in
// notification server on it that records each Notify call; or a bus that
// never answers. Each is ended when dropped, and DBUS_SESSION_BUS_ADDRESS is
// put back.
#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>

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

// A socket named as the session bus that accepts every connection and then
// neither reads nor writes: a desktop that hangs. sd-bus on its own would
// wait 90 s there for the greeting.
class SilentBus {
public:
    SilentBus();  // listening() is false when the socket could not be made
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    bool listening() const { return listening_; }

private:
    TempDir scratch_;
    bool listening_ = false;
    std::unique_ptr<EnvSetting> setting_;
    // Last, so it stops accepting before anything above goes.
    std::jthread acceptor_;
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
