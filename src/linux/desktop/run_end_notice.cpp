// The end-of-run notification through sd-bus: one method call on the
// session bus, no library beyond the system's own libsystemd, which is loaded
// only when a notice is sent: with the libraries it brings (gcrypt, lz4,
// zstd, lzma, cap) it would add about 0.8 MB to every session otherwise.
#include "linux/desktop/run_end_notice.h"

#include <dlfcn.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "linux/process/threads.h"

namespace {

// The few sd-bus calls made here, from the library loaded at the first notice.
struct SdBus {
    bool loaded = false;
    int (*open_user)(sd_bus**) = nullptr;
    int (*message_new_method_call)(sd_bus*, sd_bus_message**, const char*, const char*, const char*,
                                   const char*) = nullptr;
    int (*message_append)(sd_bus_message*, const char*, ...) = nullptr;
    int (*message_is_method_error)(sd_bus_message*, const char*) = nullptr;
    int (*call_async)(sd_bus*, sd_bus_slot**, sd_bus_message*, sd_bus_message_handler_t, void*,
                      std::uint64_t) = nullptr;
    int (*process)(sd_bus*, sd_bus_message**) = nullptr;
    int (*get_fd)(sd_bus*) = nullptr;
    int (*get_events)(sd_bus*) = nullptr;
    int (*get_timeout)(sd_bus*, std::uint64_t*) = nullptr;
    sd_bus_slot* (*slot_unref)(sd_bus_slot*) = nullptr;
    sd_bus_message* (*message_unref)(sd_bus_message*) = nullptr;
    sd_bus* (*close_unref)(sd_bus*) = nullptr;
};

template <typename Function>
bool take(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

SdBus load_sd_bus()
{
    SdBus bus;
    // Kept loaded for the rest of the session, as a linked library would be.
    void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return bus;
    bus.loaded = take(library, "sd_bus_open_user", bus.open_user) &&
                 take(library, "sd_bus_message_new_method_call", bus.message_new_method_call) &&
                 take(library, "sd_bus_message_append", bus.message_append) &&
                 take(library, "sd_bus_message_is_method_error", bus.message_is_method_error) &&
                 take(library, "sd_bus_call_async", bus.call_async) && take(library, "sd_bus_process", bus.process) &&
                 take(library, "sd_bus_get_fd", bus.get_fd) && take(library, "sd_bus_get_events", bus.get_events) &&
                 take(library, "sd_bus_get_timeout", bus.get_timeout) &&
                 take(library, "sd_bus_slot_unref", bus.slot_unref) &&
                 take(library, "sd_bus_message_unref", bus.message_unref) &&
                 take(library, "sd_bus_close_unref", bus.close_unref);
    return bus;
}

// Where sd_bus_open_user looks: a session without any of these (a root
// shell, a benchmark) has no bus, and the library is not loaded for nothing.
bool session_bus_may_exist()
{
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr || std::getenv("XDG_RUNTIME_DIR") != nullptr) return true;
    const std::string own_bus = "/run/user/" + std::to_string(geteuid()) + "/bus";
    return access(own_bus.c_str(), F_OK) == 0;
}

// Loaded once, by whichever notice comes first; a static's start is thread-safe.
const SdBus& sd_bus_calls()
{
    static const SdBus bus = load_sd_bus();
    return bus;
}

// The whole exchange, from connecting to the reply: a desktop that takes
// longer than this to show a notification has none to show. sd-bus's own
// waits (90 s for the authentication, 25 s for Hello) never come into play.
constexpr std::uint64_t exchange_usec = 3'000'000;

// Frees what sd-bus handed out, however the exchange below ends. The bus is
// closed without a flush: a flush waits for a bus that never answers.
struct BusCall {
    const SdBus& sd;
    sd_bus* bus = nullptr;
    sd_bus_message* call = nullptr;
    sd_bus_slot* reply_slot = nullptr;
    ~BusCall()
    {
        sd.slot_unref(reply_slot);
        sd.message_unref(call);
        sd.close_unref(bus);
    }
};

// How the call ended, filled in by the reply's handler.
struct Reply {
    bool arrived = false;
    bool delivered = false;
};

std::uint64_t now_usec()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
}

// A time-out or a lost connection comes here too, as an error reply.
int note_reply(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/)
{
    Reply& reply = *static_cast<Reply*>(userdata);
    reply.arrived = true;
    reply.delivered = sd_bus_calls().message_is_method_error(message, nullptr) == 0;
    return 0;
}

// Drives the bus until the reply has come or `deadline` (CLOCK_MONOTONIC,
// microseconds) has passed; sd-bus itself never blocks in here.
void wait_for_reply(sd_bus* bus, const Reply& reply, std::uint64_t deadline)
{
    while (!reply.arrived) {
        const int processed = sd_bus_calls().process(bus, nullptr);
        if (processed < 0) return;  // the connection is gone
        if (reply.arrived) return;
        const std::uint64_t now = now_usec();
        if (now >= deadline) return;
        if (processed > 0) continue;  // more may be queued
        const int fd = sd_bus_calls().get_fd(bus);
        const int events = sd_bus_calls().get_events(bus);
        std::uint64_t until = deadline;
        std::uint64_t bus_timeout = 0;
        if (sd_bus_calls().get_timeout(bus, &bus_timeout) >= 0 && bus_timeout < until) until = bus_timeout;
        if (fd < 0 || events < 0) return;
        pollfd watched{fd, static_cast<short>(events), 0};
        // Rounded up, so a wait never ends just short of the time and spins.
        const int wait_ms = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
        if (poll(&watched, 1, wait_ms) < 0 && errno != EINTR) return;
    }
}

}  // namespace

RunEndNotice card_ready_notice() { return {"The card is ready", "The installation has finished."}; }

RunEndNotice run_failed_notice(const std::string& stage_text)
{
    return {"The installation failed at " + stage_text, "The window says what went wrong."};
}

bool deliver_run_end_notice(const RunEndNotice& notice)
{
    const std::uint64_t deadline = now_usec() + exchange_usec;
    // Declared first, so it outlives the reply slot that points at it.
    Reply reply;
    if (!session_bus_may_exist()) return false;
    const SdBus& sd = sd_bus_calls();
    // Without the library there is no bus to speak to.
    if (!sd.loaded) return false;
    BusCall c{sd};
    // No session bus (no address, no socket): nothing to tell, and at once.
    // Opening only connects and starts the greeting; nothing waits here.
    if (sd.open_user(&c.bus) < 0) return false;
    if (sd.message_new_method_call(c.bus, &c.call, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", "Notify") < 0) {
        return false;
    }
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout.
    if (sd.message_append(c.call, "susss", "Quorvane", 0u, "org.quorvane.Quorvane", notice.summary.c_str(),
                          notice.body.c_str()) < 0 ||
        sd.message_append(c.call, "as", 0) < 0 ||
        sd.message_append(c.call, "a{sv}", 1, "desktop-entry", "s", desktop_entry_name) < 0 ||
        sd.message_append(c.call, "i", -1) < 0) {
        return false;
    }
    // Queued until the greeting is done; the reply comes to note_reply.
    if (sd.call_async(c.bus, &c.reply_slot, c.call, note_reply, &reply, exchange_usec) < 0) return false;
    // Without a notification server the bus answers at once with an error.
    wait_for_reply(c.bus, reply, deadline);
    return reply.arrived && reply.delivered;
}

std::future<bool> send_run_end_notice(RunEndNotice notice)
{
    try {
        auto outcome = std::make_shared<std::promise<bool>>();
        std::future<bool> delivered = outcome->get_future();
        // Detached: the window and the program's exit never wait for the
        // desktop. The thread owns its notice and the promise, nothing else.
        const bool started = start_detached_thread([notice = std::move(notice), outcome] {
            // Nothing may leave the thread; a notice that cannot be sent is not sent.
            bool sent = false;
            try {
                sent = deliver_run_end_notice(notice);
            } catch (...) {
            }
            outcome->set_value(sent);
        });
        if (!started) return {};
        return delivered;
    } catch (...) {
        return {};
    }
}
