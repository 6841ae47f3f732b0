// Fills disk_choice from fdisk and keeps it in step with the machine's disks:
// the device manager's events wake the toolkit's loop, and after a short
// settle fdisk is asked again.
#include "main/window/disk_list.h"

#include <FL/Fl.H>

#include <optional>
#include <utility>

#include "linux/disk/disk_discovery.h"
#include "linux/disk/disk_events.h"
#include "main/window/background_work.h"
#include "main/window/dialogs.h"

void add_disk_entries(Fl_Choice& disk_choice, const std::vector<std::string>& entries)
{
    for (const std::string& entry : entries) {
        // The five-argument add keeps '|' from splitting the entry into
        // several items; the leading '/' of a device path makes the menu take
        // the whole text as one item instead of a path of submenus.
        disk_choice.add(entry.c_str(), 0, nullptr, nullptr, 0);
    }
    disk_choice.value(-1);
}

void fill_disk_choice(Fl_Choice& disk_choice, const SudoPassword& password)
{
    add_disk_entries(disk_choice, list_disks(password));
}

struct DiskWatch {
    UiState& state;
    DiskEvents events;
    DiskWatchNotice tell;
    bool refresh_due = false;
    bool given_up = false;  // a reading failed: no more are made
    // The reading under way, on a thread of its own; not valid when none is.
    // Last, so that dropping the watch waits for it before the rest goes.
    BackgroundResult<std::optional<std::vector<std::string>>> reading;

    DiskWatch(UiState& owner, DiskEvents opened, DiskWatchNotice notice);
    ~DiskWatch();
    DiskWatch(const DiskWatch&) = delete;
    DiskWatch& operator=(const DiskWatch&) = delete;
};

namespace {

// A card announces itself in a burst (the disk, then its partitions, then a
// change when the medium is read); one listing after the burst is enough.
constexpr double settle_seconds = 0.5;

// How often the UI thread looks whether a reading has ended.
constexpr double reading_poll_seconds = 0.1;

constexpr const char* stopped_following_message =
    "The disk list no longer follows the cards: reading it again failed, most likely\n"
    "because sudo no longer accepts the password given at start-up. So that the account\n"
    "is not locked by failed attempts, it is not read again. The list stays as it is;\n"
    "start this tool again to see cards that come or go.";

void on_settled(void* data)
{
    DiskWatch& watch = *static_cast<DiskWatch*>(data);
    watch.refresh_due = true;
    refresh_disks_if_due(watch.state);
}

void on_reading_poll(void* data)
{
    DiskWatch& watch = *static_cast<DiskWatch*>(data);
    // A pass of the event loop may have taken the reading before we came.
    if (!watch.reading.result.valid()) return;
    if (!result_is_ready(watch.reading)) {
        Fl::repeat_timeout(reading_poll_seconds, on_reading_poll, data);
        return;
    }
    refresh_disks_if_due(watch.state);
}

void start_reading(DiskWatch& watch)
{
    watch.refresh_due = false;
    // A copy of the password: the thread may outlast this pass of the loop.
    watch.reading = start_in_background<std::optional<std::vector<std::string>>>(
        [password = watch.state.password]() -> std::optional<std::vector<std::string>> {
            // Nothing may leave the thread as an exception: a reading that
            // could not be made counts as one that failed.
            try {
                return read_disk_list(password);
            } catch (...) {
                return std::nullopt;
            }
        });
    // One poll at a time: one left from the reading before would look at
    // this one too.
    Fl::remove_timeout(on_reading_poll, &watch);
    Fl::add_timeout(reading_poll_seconds, on_reading_poll, &watch);
}

// fdisk failing tells nothing about the disks: the list stays as it was. It
// fails with no list at all when sudo refuses the password, and every further
// try would be one more failed authentication, which can lock the account:
// the list stops following the disks instead.
void take_reading(DiskWatch& watch)
{
    const std::optional<std::vector<std::string>> entries = take_result(watch.reading);
    if (entries) {
        replace_disk_entries(*watch.state.disk_choice, *entries);
        return;
    }
    watch.given_up = true;
    // No more events either: nothing would come of them.
    Fl::remove_timeout(on_settled, &watch);
    Fl::remove_fd(descriptor_of(watch.events));
    if (watch.tell) watch.tell(stopped_following_message);
}

void on_disk_events(int, void* data)
{
    DiskWatch& watch = *static_cast<DiskWatch*>(data);
    // Read even while an installation runs, so that the descriptor does not
    // stay readable and keep waking the loop; the refresh itself waits.
    if (take_disk_events(watch.events) && !Fl::has_timeout(on_settled, &watch)) {
        Fl::add_timeout(settle_seconds, on_settled, &watch);
    }
}

}  // namespace

DiskWatch::DiskWatch(UiState& owner, DiskEvents opened, DiskWatchNotice notice)
    : state(owner), events(std::move(opened)), tell(std::move(notice))
{
    Fl::add_fd(descriptor_of(events), FL_READ, on_disk_events, this);
}

DiskWatch::~DiskWatch()
{
    Fl::remove_timeout(on_settled, this);
    Fl::remove_timeout(on_reading_poll, this);
    Fl::remove_fd(descriptor_of(events));
}

void watch_disks(UiState& state) { watch_disks(state, tell_user); }

void watch_disks(UiState& state, DiskWatchNotice tell)
{
    if (std::optional<DiskEvents> events = open_disk_events()) {
        state.disk_watch = std::make_shared<DiskWatch>(state, std::move(*events), std::move(tell));
    }
}

void refresh_disks_if_due(UiState& state)
{
    DiskWatch* watch = state.disk_watch.get();
    if (watch == nullptr || watch->given_up) return;
    // A handler takes the disk list away while it runs, and the installation
    // holds on to the selected entry's text: the list must not change under
    // it, and nothing is listed meanwhile. An open menu shows the items
    // themselves. Both end with a pass of the event loop, which calls us
    // again; a reading that ended meanwhile is taken then.
    if (!state.disk_choice->active() || Fl::grab() != nullptr) return;
    if (watch->reading.result.valid()) {
        if (!result_is_ready(watch->reading)) return;
        take_reading(*watch);
        if (watch->given_up) return;
    }
    if (watch->refresh_due) start_reading(*watch);
}

void replace_disk_entries(Fl_Choice& disk_choice, const std::vector<std::string>& entries)
{
    // Kept by its whole text: the same device with another size is another
    // card, and must be picked again before anything is erased.
    const char* selected_text = disk_choice.text();
    const std::optional<std::string> selected =
        selected_text != nullptr ? std::optional<std::string>(selected_text) : std::nullopt;
    disk_choice.clear();
    add_disk_entries(disk_choice, entries);
    if (selected) {
        for (int index = 0; index < disk_choice.size(); ++index) {
            const char* label = disk_choice.menu()[index].label();
            if (label != nullptr && *selected == label) {
                disk_choice.value(index);
                break;
            }
        }
    }
    disk_choice.redraw();
}
