#pragma once
// What the Start button does: checks that the card and the archive are fit to
// use, asks before erasing, then runs every stage of the installation in turn
// and tells the user how it ended.
#include <chrono>
#include <functional>
#include <string>

#include "linux/card/card_commands.h"
#include "main/window/ui_state.h"
#include "main/run/wait_animation.h"

// The parts of a run that meet the user, so a test can answer the dialogs and
// watch every progress label.
struct InstallationSettings {
    std::chrono::milliseconds frame_duration{500};
    std::function<bool(const std::string& question)> confirm;  // true only for an explicit yes
    std::function<void(const std::string& message)> tell;
    ShowFrame show_progress;  // empty: set_progress on the window's bar
    MountChecks mount_checks = system_mount_checks();
    std::string lock_directory;  // where the cards' lock folder is; empty: /run
};

// The dialogs of the real program and half-second frames.
InstallationSettings interactive_settings();

void run_installation(UiState& state);
void run_installation(UiState& state, const InstallationSettings& settings);

// The run for a disk entry (null when none is selected) and an archive path
// (empty when none is chosen), as Start reads them from the window once per
// press. The archive is resolved once here, path and stamp, into the value
// the whole run uses.
void install_on(UiState& state, const char* entry, const std::string& archive_path,
                const InstallationSettings& settings);
