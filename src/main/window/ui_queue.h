#pragma once
// The program-wide queue of UI messages ("browse_go", "start_go"): the buttons
// post into it, the event loop takes from it after each wait.
#include <optional>
#include <string>
#include <string_view>

// Appends `message` and wakes a pending Fl::wait. Safe from any thread.
void post_ui_message(std::string_view message);

// The oldest message, or nothing when the queue is empty. Never blocks.
std::optional<std::string> take_ui_message();

// Removes every queued copy of `message`. Safe from any thread.
void drop_ui_messages(std::string_view message);
