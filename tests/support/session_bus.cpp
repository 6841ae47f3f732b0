// Starts dbus-daemon and the stand-in notification server as children of the
// test, reading from each the line that says it is ready; or listens as a bus
// that never answers.
#include "support/session_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/background_child.h"

namespace test_kit {

// Gives a test a session bus, a bus that accepts connections but stays silent, and a notification
// server whose record can be read. Both buses publish their address through an EnvSetting and put
// the old value back before the bus goes away, so nothing new is pointed at a dying one. The
// silent bus is served by a thread, the other two by child processes.
SessionBus::SessionBus()
{
    daemon_ = start_with_first_line({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, address_);
    // With no address read, the environment is left as it was.
    if (!address_.empty()) setting_ = std::make_unique<EnvSetting>("DBUS_SESSION_BUS_ADDRESS", address_.c_str());
}

SessionBus::~SessionBus()
{
    setting_.reset();
    end_child(daemon_);
}

SilentBus::SilentBus()
{
    const std::string path = scratch_.file("bus");
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is never written, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0) {
        close(listener);
        return;
    }
    // Reached only once the socket listens, so a client that reads the address below can connect
    // even before the thread first accepts.
    listening_ = true;
    setting_ = std::make_unique<EnvSetting>("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str());
    acceptor_ = std::jthread([listener](std::stop_token stop) {
        std::vector<int> held;
        while (!stop.stop_requested()) {
            // The 100 ms limit lets the loop notice a stop request; a blocking accept would wait
            // for the next client.
            pollfd waiting{listener, POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0) continue;
            const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // Nothing may leave the thread: a connection that cannot be kept is closed.
            try {
                held.push_back(connection);
            } catch (...) {
                close(connection);
            }
        }
        // Connections stay open until the stop, so that a client meets silence and not a hang-up.
        // The thread closes the listener too, as its last user.
        for (const int connection : held) close(connection);
        close(listener);
    });
}

// The variable is restored first; destroying the std::jthread then requests the stop and joins.
SilentBus::~SilentBus() { setting_.reset(); }

NotificationServer::NotificationServer()
{
    std::string line;
    server_ = start_with_first_line({QUORVANE_NOTIFICATION_SERVER, scratch_.file("record")}, line);
    ready_ = line == "ready";
}

NotificationServer::~NotificationServer() { end_child(server_); }

// Reads the file anew at each call; before the server has written anything the text is empty.
std::string NotificationServer::record() const
{
    std::ifstream file(scratch_.file("record"));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace test_kit
