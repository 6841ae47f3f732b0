// Quorvane: prepares an SD card for a Raspberry Pi from a compressed tar
// archive of a root filesystem. Start-up, then the event loop until the window closes.
#include <FL/Fl.H>

#include <csignal>
#include <cstdio>
#include <optional>
#include <utility>

#include "linux/process/command_runner.h"
#include "linux/process/core_dumps.h"
#include "linux/stop/run_stop.h"
#include "linux/stop/stop_signals.h"
#include "main/window/desktop_scale.h"
#include "main/window/disk_list.h"
#include "main/event_loop.h"
#include "main/window/input_method_probe.h"
#include "main/window/main_window.h"
#include "main/run/window_stop.h"
#include "main/window/startup_prompt.h"
#include "main/window/ui_state.h"
#include "main/window/window_icon.h"

int main()
{
    // Before the password exists: a crash must not write it to a core file.
    forbid_core_dumps();
    // The program's run: its children, its stop and its card's lock. Never
    // destroyed: the signal thread or the display's loss may stop a run
    // while the program exits.
    static StoppableRun* const run = new StoppableRun;
    // Before the first command, so every child the runner starts is one a stop can end.
    const RunnerAttachment record_children(run->children());
    // Before any thread starts, so every thread inherits the mask and the
    // signal thread alone takes these.
    block_stop_signals();
    start_stop_signal_thread(*run);
    stop_run_when_display_is_lost(*run);
    // A child that exits before reading all of its standard input (sudo
    // refusing a password) must not kill us when we write the rest.
    std::signal(SIGPIPE, SIG_IGN);

    // Stage workers run beside the UI thread; the toolkit must know before
    // any of them starts.
    if (Fl::lock() != 0) {
        std::fputs("quorvane: this FLTK was built without thread support\n", stderr);
        return 1;
    }
    Fl::scheme("gtk+");
    use_program_icon();
    skip_input_method_probe_without_server();

    UiState state;
    state.run = run;
    build_main_window(state);
    // Built at 100 %, then grown to the desktop's scale; the dialogs and the
    // file chooser are built at it from here on.
    take_desktop_scale();
    scale_window(*state.main_window, ui_scale());

    // Every disk command needs the password, so it comes first, alone on the
    // screen; without one there is nothing this tool could do.
    std::optional<SudoPassword> password = ask_password();
    if (!password) {
        return 1;
    }
    state.password = std::move(*password);
    // Listening before the first listing, so no card slips in between.
    watch_disks(state);
    fill_disk_choice(*state.disk_choice, state.password);

    state.main_window->end();
    state.main_window->show();
    Fl::check();

    run_event_loop(state);

    state.file_chooser.reset();
    return 0;
}
