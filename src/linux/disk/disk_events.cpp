// Listens to the device manager (udev) for disks coming and going, so that the
// disk list can be read again when, and only when, something has changed.
#include "linux/disk/disk_events.h"

#include <libudev.h>

namespace {

std::string_view or_empty(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

}  // namespace

void UdevRelease::operator()(udev* context) const { udev_unref(context); }

void UdevRelease::operator()(udev_monitor* monitor) const { udev_monitor_unref(monitor); }

std::optional<DiskEvents> open_disk_events()
{
    DiskEvents events;
    events.context.reset(udev_new());
    if (!events.context) return std::nullopt;
    // The events udev sends once its rules have run: by then the device node
    // exists and fdisk can open it. The kernel's own events come too early.
    events.monitor.reset(udev_monitor_new_from_netlink(events.context.get(), "udev"));
    if (!events.monitor) return std::nullopt;
    // Filtered in the kernel already, so partitions and other devices do not
    // even wake us; take_disk_events checks again all the same.
    if (udev_monitor_filter_add_match_subsystem_devtype(events.monitor.get(), "block", "disk") < 0 ||
        udev_monitor_enable_receiving(events.monitor.get()) < 0) {
        return std::nullopt;
    }
    return events;
}

int descriptor_of(const DiskEvents& events)
{
    // libudev opens the socket non-blocking and close-on-exec, so no child
    // inherits it and a read with nothing waiting returns at once.
    return udev_monitor_get_fd(events.monitor.get());
}

bool take_disk_events(DiskEvents& events)
{
    bool disk_changed = false;
    // Drained whole: a card announces itself in a burst, and one read per
    // wake-up would leave the descriptor readable and the loop spinning.
    while (udev_device* device = udev_monitor_receive_device(events.monitor.get())) {
        disk_changed =
            is_disk_event(or_empty(udev_device_get_subsystem(device)), or_empty(udev_device_get_devtype(device)),
                          or_empty(udev_device_get_action(device))) ||
            disk_changed;
        udev_device_unref(device);
    }
    return disk_changed;
}

bool is_disk_event(std::string_view subsystem, std::string_view devtype, std::string_view action)
{
    return subsystem == "block" && devtype == "disk" && (action == "add" || action == "remove" || action == "change");
}
