#pragma once
// Tells when a whole disk comes, goes or gets a new medium (a card pushed into
// a reader that was already there), from the device manager's own events.
#include <memory>
#include <optional>
#include <string_view>

struct udev;
struct udev_monitor;

struct UdevRelease {
    void operator()(udev* context) const;
    void operator()(udev_monitor* monitor) const;
};

// A subscription to the device manager's block-device events.
struct DiskEvents {
    std::unique_ptr<udev, UdevRelease> context;
    // Declared after the context, so it is released before the context it came from.
    std::unique_ptr<udev_monitor, UdevRelease> monitor;
};

// Nothing when the device manager cannot be listened to.
std::optional<DiskEvents> open_disk_events();

// Readable when events are waiting; never blocks a read.
int descriptor_of(const DiskEvents& events);

// Reads every event waiting now; true when one of them was a whole disk
// added, removed or changed.
bool take_disk_events(DiskEvents& events);

// Whether one event says that the disk list may have changed: a whole disk
// (not a partition) of the block subsystem, added, removed or changed.
bool is_disk_event(std::string_view subsystem, std::string_view devtype, std::string_view action);
