#pragma once
// A run takes many minutes and the user may be working elsewhere meanwhile:
// a desktop notification tells them when it has ended, and how.
#include <future>
#include <string>

// The desktop entry the notification names, so desktops group it with the
// program's menu entry.
inline constexpr const char* desktop_entry_name = "org.quorvane.Quorvane";

// What the notification says: a fixed summary and body, never the password
// nor anything a command printed.
struct RunEndNotice {
    std::string summary;  // "The card is ready"
    std::string body;
};

RunEndNotice card_ready_notice();
RunEndNotice run_failed_notice(const std::string& stage_text);

// Sends the notice to org.freedesktop.Notifications on the session bus, from
// a detached thread of its own that gives up three seconds after it began,
// connecting included, so that neither the window nor the program's exit
// ever waits for a desktop that is slow to answer or never does. Without a
// session bus or a notification server nothing happens, at once and silently.
// The future tells whether it was delivered; dropping it waits for nothing.
// Invalid when no thread could be started.
std::future<bool> send_run_end_notice(RunEndNotice notice);

// The same, on the calling thread, within those three seconds; false when it
// was not delivered.
bool deliver_run_end_notice(const RunEndNotice& notice);
