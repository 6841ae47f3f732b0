// The event loop: messages reach their handlers, the controls come back after
// every pass, a post from another thread wakes the loop, closing the window ends it.
#include <FL/Fl.H>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/event_loop.h"
#include "main/window/main_window.h"
#include "main/support/ui_file_dialog.h"
#include "main/support/ui_window.h"
#include "main/window/ui_queue.h"

namespace {

// What the stand-in handlers saw; one test per process, so plain globals do.
std::vector<std::string> handled;
bool controls_active_in_handler = true;

bool all_controls_active(const UiState& state)
{
    return state.start_button->active() && state.browse_button->active() && state.disk_choice->active();
}

void record_browse(UiState&) { handled.push_back("browse"); }
void record_start(UiState&) { handled.push_back("start"); }

// Behaves like a real handler (controls away first), then closes the window
// so that the loop ends after this pass.
void start_then_close(UiState& state)
{
    handled.push_back("start");
    deactivate_controls(state);
    controls_active_in_handler = any_control_active(state);
    state.main_window->hide();
}

// A timer's way to close the main window of the UiState it is given.
void hide_main_window(void* state) { static_cast<UiState*>(state)->main_window->hide(); }

class EventLoopTest : public MainWindowFixture {};

TEST_F(EventLoopTest, EachMessageReachesOnlyItsHandler)
{
    const struct {
        const char* message;
        std::vector<std::string> expected;
    } rows[] = {
        {"browse_go", {"browse"}}, {"start_go", {"start"}},   {"", {}}, {"browse", {}}, {"start_go ", {}},
        {"START_GO", {}},          {"browse_gostart_go", {}},
    };
    const UiHandlers handlers{record_browse, record_start};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        handled.clear();
        handle_ui_message(state, row.message, handlers);
        EXPECT_EQ(handled, row.expected);
    }
}

TEST_F(EventLoopTest, PostFromAnotherThreadWakesTheLoop)
{
    show_window();

    // On a display nobody uses, nothing but the post's wake-up ends the wait.
    // Should it never come, a watchdog wakes the loop much later instead of
    // letting the test hang, and the handler sees that it came too late.
    struct Watchdog {
        std::mutex mutex;
        std::condition_variable stop;
        bool stopped = false;
        std::atomic<bool> fired{false};
    };
    static Watchdog watchdog;
    std::thread watcher([] {
        std::unique_lock<std::mutex> lock(watchdog.mutex);
        if (!watchdog.stop.wait_for(lock, std::chrono::seconds(120), [] { return watchdog.stopped; })) {
            watchdog.fired = true;
            Fl::awake();
        }
    });
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        post_ui_message("start_go");
    });
    static bool woken_by_watchdog = false;
    const UiHandlers handlers{record_browse, [](UiState& s) {
                                  woken_by_watchdog = watchdog.fired;
                                  start_then_close(s);
                              }};

    run_event_loop(state, handlers);

    poster.join();
    {
        std::lock_guard<std::mutex> lock(watchdog.mutex);
        watchdog.stopped = true;
    }
    watchdog.stop.notify_one();
    watcher.join();
    EXPECT_FALSE(woken_by_watchdog) << "the post did not wake the waiting loop";
    EXPECT_EQ(handled, std::vector<std::string>{"start"});
    EXPECT_FALSE(controls_active_in_handler);
    EXPECT_TRUE(all_controls_active(state));
}

TEST_F(EventLoopTest, ControlsAreActiveAgainAfterACancelledBrowse)
{
    ASSERT_FALSE(Fl::option(Fl::OPTION_FNFC_USES_GTK));
    show_window();

    FileDialogVisit visit;
    bool inactive_while_open = false;
    visit.while_open = [&] { inactive_while_open = !any_control_active(state); };
    answer_next_file_dialog(visit);
    // The real Browse handler; closing the window afterwards ends the loop.
    const UiHandlers handlers{[](UiState& s) {
                                  choose_archive(s);
                                  s.main_window->hide();
                              },
                              record_start};
    state.browse_button->do_callback();
    run_event_loop(state, handlers);

    EXPECT_TRUE(visit.opened);
    EXPECT_TRUE(inactive_while_open);
    EXPECT_TRUE(all_controls_active(state));
    EXPECT_STREQ(state.file_label->label(), "Selected File: ");
    EXPECT_TRUE(handled.empty());
}

TEST_F(EventLoopTest, PressesMadeBeforeOrDuringARunStartNoSecondRun)
{
    show_window();
    handled.clear();
    static bool run_has_ended;
    run_has_ended = false;
    // Two presses handled in one pass of the loop.
    state.start_button->do_callback();
    state.start_button->do_callback();
    // A press that arrives while the first run goes on; then, once it has
    // ended, a press of its own, which starts a run, and the window closes.
    // The window closes when that run is handled, not after a set time: on a
    // busy machine a timer could close it before the loop takes the press.
    // Should the press start nothing, the window still closes after 10 s.
    const UiHandlers handlers{record_browse, [](UiState& s) {
                                  handled.push_back(run_has_ended ? "start after the run" : "start");
                                  if (run_has_ended) {
                                      s.main_window->hide();
                                      return;
                                  }
                                  post_ui_message("start_go");
                                  Fl::add_timeout(
                                      0.2,
                                      [](void* window) {
                                          run_has_ended = true;
                                          static_cast<UiState*>(window)->start_button->do_callback();
                                      },
                                      &s);
                                  Fl::add_timeout(10.0, hide_main_window, &s);
                              }};

    run_event_loop(state, handlers);
    // Unused when the press closed the window: it must not outlive the state.
    Fl::remove_timeout(hide_main_window, &state);

    EXPECT_EQ(handled, (std::vector<std::string>{"start", "start after the run"}));
}

TEST_F(EventLoopTest, ClosingTheWindowEndsTheLoop)
{
    show_window();
    // What FLTK does when the window manager asks the window to close.
    Fl::add_timeout(
        0.2, [](void* window) { static_cast<Fl_Window*>(window)->do_callback(); }, state.main_window.get());
    run_event_loop(state, UiHandlers{record_browse, record_start});
    EXPECT_FALSE(state.main_window->shown());
    EXPECT_TRUE(handled.empty());
}

}  // namespace
