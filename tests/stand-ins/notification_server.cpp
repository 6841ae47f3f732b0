// A stand-in notification server for the tests: it owns
// org.freedesktop.Notifications on the session bus and writes one line per
// Notify call to the record file it is given, then answers with an id.
// Usage: notification_server <record file>; prints "ready" once it owns the name.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Answers Notify calls from a single-threaded sd-bus loop. main stores the record path before it
// registers the object and claims the bus name, then sd_bus_process hands calls to on_notify,
// which reads the arguments in signature order, appends a line and replies.
const char* record_path = nullptr;

int on_notify(sd_bus_message* call, void*, sd_bus_error*)
{
    const char* app = nullptr;
    std::uint32_t replaces = 0;
    const char* icon = nullptr;
    const char* summary = nullptr;
    const char* body = nullptr;
    // The strings point into the message and are not freed here; they stay valid while `call`
    // does.
    int r = sd_bus_message_read(call, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    if ((r = sd_bus_message_skip(call, "as")) < 0) return r;
    std::string entry;
    if ((r = sd_bus_message_enter_container(call, 'a', "{sv}")) < 0) return r;
    // Entering gives 1 for each further hint and 0 at the array's end, so a negative r after the
    // loop is a read error.
    while ((r = sd_bus_message_enter_container(call, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(call, "s", &key)) < 0) return r;
        if (std::strcmp(key, "desktop-entry") == 0) {
            const char* value = nullptr;
            if ((r = sd_bus_message_read(call, "v", "s", &value)) < 0) return r;
            entry = value;
        } else if ((r = sd_bus_message_skip(call, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(call)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(call)) < 0) return r;
    std::FILE* record = std::fopen(record_path, "a");
    if (record == nullptr) return -errno;
    std::fprintf(record, "app=%s|summary=%s|body=%s|desktop-entry=%s\n", app, summary, body, entry.c_str());
    // Closing flushes the line before the reply goes out, so a caller that has its answer can
    // already read the record.
    std::fclose(record);
    return sd_bus_reply_method_return(call, "u", 1u);
}

const sd_bus_vtable notifications_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", on_notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    record_path = argv[1];
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_open_user(&bus) < 0) return 1;
    if (sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                 notifications_vtable, nullptr) < 0) {
        return 1;
    }
    // Claimed after the object is registered, so whoever sees the name finds Notify there. With
    // flags 0 the request fails if another process owns the name.
    if (sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) < 0) return 1;
    std::printf("ready\n");
    // Standard output to a pipe is block-buffered, so without the flush a waiting reader would not
    // get the line.
    std::fflush(stdout);
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) return 1;
        // More may be queued, so it waits only once sd_bus_process returns 0.
        if (r > 0) continue;
        if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
    }
}
