// The end-of-run notification through sd-bus: one method call on the
// session bus, no library beyond the system's own libsystemd.
#include "linux/run_end_notice.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <utility>

namespace {

// A desktop that takes longer than this to show a notification has none to show.
constexpr std::uint64_t reply_timeout_usec = 2'000'000;

// Frees what sd-bus handed out, however the call below ends.
struct BusCall {
    sd_bus* bus = nullptr;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusCall()
    {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_flush_close_unref(bus);
    }
};

}  // namespace

RunEndNotice card_ready_notice() { return {"The card is ready", "The installation has finished."}; }

RunEndNotice run_failed_notice(const std::string& stage_text)
{
    return {"The installation failed at " + stage_text, "The window says what went wrong."};
}

bool deliver_run_end_notice(const RunEndNotice& notice)
{
    BusCall c;
    // No session bus (no address, no socket): nothing to tell, and at once.
    if (sd_bus_open_user(&c.bus) < 0) return false;
    if (sd_bus_message_new_method_call(c.bus, &c.call, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                       "Notify") < 0) {
        return false;
    }
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout.
    if (sd_bus_message_append(c.call, "susss", "Quorvane", 0u, "org.quorvane.Quorvane", notice.summary.c_str(),
                              notice.body.c_str()) < 0 ||
        sd_bus_message_append(c.call, "as", 0) < 0 ||
        sd_bus_message_append(c.call, "a{sv}", 1, "desktop-entry", "s", desktop_entry_name) < 0 ||
        sd_bus_message_append(c.call, "i", -1) < 0) {
        return false;
    }
    // Without a notification server the bus answers at once with an error.
    return sd_bus_call(c.bus, c.call, reply_timeout_usec, &c.error, &c.reply) >= 0;
}

std::jthread send_run_end_notice(RunEndNotice notice)
{
    try {
        return std::jthread([notice = std::move(notice)] {
            // Nothing may leave the thread; a notice that cannot be sent is not sent.
            try {
                (void)deliver_run_end_notice(notice);
            } catch (...) {
            }
        });
    } catch (...) {
        return {};
    }
}
