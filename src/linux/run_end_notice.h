#pragma once
// A run takes many minutes and the user may be working elsewhere meanwhile:
// a desktop notification tells them when it has ended, and how.
#include <string>
#include <thread>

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
// a thread of its own that gives up after two seconds, so the window never
// waits for a desktop that is slow to answer. Without a session bus or a
// notification server nothing happens, at once and silently. The thread is
// joined when the result is dropped, within those two seconds.
std::jthread send_run_end_notice(RunEndNotice notice);

// The same, on the calling thread; false when it was not delivered.
bool deliver_run_end_notice(const RunEndNotice& notice);
