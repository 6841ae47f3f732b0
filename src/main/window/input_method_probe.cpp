// A system handler sees each X event before the toolkit does, and may keep it
// from the toolkit. The toolkit's only use of the end of a window it has
// already forgotten is the input-method check, so that is all it misses.
#include "main/window/input_method_probe.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <cstdlib>
#include <string_view>

namespace {

int keep_forgotten_window_ends_from_toolkit(void* event, void*)
{
    const XEvent& x_event = *static_cast<const XEvent*>(event);
    return x_event.type == DestroyNotify && fl_find(x_event.xany.window) == nullptr ? 1 : 0;
}

}  // namespace

bool input_composed_locally(const char* modifiers)
{
    if (modifiers == nullptr) return true;
    const std::string_view text(modifiers);
    const std::size_t at = text.find("@im=");
    if (at == std::string_view::npos) return true;
    std::string_view name = text.substr(at + 4);
    name = name.substr(0, name.find('@'));
    return name.empty() || name == "none" || name == "local";
}

void skip_input_method_probe_without_server()
{
    if (input_composed_locally(std::getenv("XMODIFIERS"))) {
        Fl::add_system_handler(keep_forgotten_window_ends_from_toolkit, nullptr);
    }
}
