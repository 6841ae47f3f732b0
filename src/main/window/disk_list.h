#pragma once
// The disk list the user picks the card from: filled from fdisk at start-up,
// then following the cards while the window is open: a disk that comes, goes
// or gets a new medium makes the list be read again with fdisk.
#include <FL/Fl_Choice.H>

#include <functional>
#include <string>
#include <vector>

#include "linux/process/sudo_password.h"
#include "main/window/ui_state.h"

// Adds each entry as one item, in order, and leaves nothing selected.
void add_disk_entries(Fl_Choice& disk_choice, const std::vector<std::string>& entries);

// Lists the disks with fdisk (through sudo) and adds them to the choice.
void fill_disk_choice(Fl_Choice& disk_choice, const SudoPassword& password);

// What the user is told, once, when the list can no longer be read again.
using DiskWatchNotice = std::function<void(const std::string& message)>;

// Starts listening for disk events, watched by the toolkit's loop. Without a
// device manager to listen to, the list simply stays as read at start-up.
// When a reading fails (sudo no longer takes the password: it was changed
// since start-up), the list stops following the disks, so that each further
// event is not one more failed authentication, and `tell` says so once; a
// message dialog when not given.
void watch_disks(UiState& state);
void watch_disks(UiState& state, DiskWatchNotice tell);

// When nothing stands in the way (no handler is running, which makes the disk
// list inactive, and no menu is open): puts a reading that has ended into the
// list, then starts a new one if an event asked for it. A reading runs `sudo
// fdisk -l` on a thread of its own, which a dying card reader can keep busy
// for minutes; the window keeps painting, and a timer looks for the end. The
// event loop calls it after every pass, so a refresh held back during an
// installation runs as soon as the installation has ended.
void refresh_disks_if_due(UiState& state);

// Replaces the items with `entries`, in their order. The selected item stays
// selected if an entry has exactly its text; otherwise nothing is selected.
void replace_disk_entries(Fl_Choice& disk_choice, const std::vector<std::string>& entries);
