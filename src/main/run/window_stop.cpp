// A logout takes the display away while a root tar writes to the card; the
// toolkit would then end the program on the spot and leave the card mounted.
#include "main/run/window_stop.h"

#include <FL/Fl.H>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "linux/stop/run_stop.h"

namespace {

// The toolkit's handler is a plain function with no data of its own, so the
// run it stops is kept here; main's, which is never destroyed.
StoppableRun* run_to_stop = nullptr;

// The toolkit's X I/O error handler calls this, and Xlib ends the program if
// that handler returns; so it never does. No toolkit call here: the display
// is gone.
[[noreturn]] void stop_on_fatal_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (run_to_stop != nullptr) run_to_stop->stop();
    std::exit(1);
}

}  // namespace

void stop_run_when_display_is_lost(StoppableRun& run)
{
    run_to_stop = &run;
    Fl::fatal = stop_on_fatal_error;
}

void wait_for_stop_to_end()
{
    for (;;) {
        Fl::check();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
