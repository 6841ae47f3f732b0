// Keeps disk_choice in step with the machine's disks: the device manager's
// events wake the toolkit's loop, and after a short settle fdisk is asked again.
#include "main/disk_watch.h"

#include <FL/Fl.H>

#include <optional>
#include <utility>

#include "linux/disk_discovery.h"
#include "linux/disk_events.h"
#include "main/startup_prompt.h"

struct DiskWatch {
    UiState& state;
    DiskEvents events;
    bool refresh_due = false;

    DiskWatch(UiState& owner, DiskEvents opened);
    ~DiskWatch();
    DiskWatch(const DiskWatch&) = delete;
    DiskWatch& operator=(const DiskWatch&) = delete;
};

namespace {

// A card announces itself in a burst (the disk, then its partitions, then a
// change when the medium is read); one listing after the burst is enough.
constexpr double settle_seconds = 0.5;

void on_settled(void* data)
{
    DiskWatch& watch = *static_cast<DiskWatch*>(data);
    watch.refresh_due = true;
    refresh_disks_if_due(watch.state);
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

DiskWatch::DiskWatch(UiState& owner, DiskEvents opened) : state(owner), events(std::move(opened))
{
    Fl::add_fd(descriptor_of(events), FL_READ, on_disk_events, this);
}

DiskWatch::~DiskWatch()
{
    Fl::remove_timeout(on_settled, this);
    Fl::remove_fd(descriptor_of(events));
}

void watch_disks(UiState& state)
{
    if (std::optional<DiskEvents> events = open_disk_events()) {
        state.disk_watch = std::make_shared<DiskWatch>(state, std::move(*events));
    }
}

void refresh_disks_if_due(UiState& state)
{
    DiskWatch* watch = state.disk_watch.get();
    if (watch == nullptr || !watch->refresh_due) return;
    // A handler takes the disk list away while it runs, and the installation
    // holds on to the selected entry's text: the list must not change under
    // it. An open menu shows the items themselves. Both end with a pass of
    // the event loop, which calls us again.
    if (!state.disk_choice->active() || Fl::grab() != nullptr) return;
    watch->refresh_due = false;
    // fdisk failing (sudo refusing, say) tells nothing about the disks: the
    // list stays as it was.
    if (const auto entries = read_disk_list(state.password)) {
        replace_disk_entries(*state.disk_choice, *entries);
    }
}

bool disk_refresh_due(const UiState& state) { return state.disk_watch != nullptr && state.disk_watch->refresh_due; }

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
