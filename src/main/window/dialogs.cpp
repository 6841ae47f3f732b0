// The program's one way to speak in dialogs: placed, wrapped, made drawable,
// whoever opens them (the start-up prompt, the disk list, the installation).
#include "main/window/dialogs.h"

#include <FL/fl_ask.H>

#include <cstring>

#include "main/window/desktop_scale.h"
#include "main/window/dialog_placement.h"
#include "main/window/drawable_text.h"

std::string wrap_lines(const std::string& text)
{
    constexpr std::size_t width = 90;
    std::string wrapped;
    std::size_t line_start = 0;
    std::size_t last_blank = std::string::npos;
    for (char c : text) {
        if (c == '\n') {
            line_start = wrapped.size() + 1;
            last_blank = std::string::npos;
        } else if (c == ' ') {
            last_blank = wrapped.size();
        }
        wrapped += c;
        if (wrapped.size() - line_start > width && last_blank != std::string::npos) {
            wrapped[last_blank] = '\n';
            line_start = last_blank + 1;
            last_blank = std::string::npos;
        }
    }
    return wrapped;
}

void tell_user(const std::string& message)
{
    place_next_dialog(scaled(dialog_x), scaled(dialog_y));
    fit_next_dialog_to_scale();
    // The message may quote a path with any bytes, '@' among them.
    fl_message("%s", drawable_text(wrap_lines(message)).c_str());
}

bool ask_to_erase(const std::string& question)
{
    place_next_dialog(scaled(dialog_x), scaled(dialog_y));
    fit_next_dialog_to_scale();
    // No button answers Return or Escape with "Erase": erasing takes a click
    // on the button that says so.
    return fl_choice("%s", "Cancel", nullptr, "&Erase", drawable_text(wrap_lines(question)).c_str()) == 2;
}

std::optional<SudoPassword> ask_for_password(const std::string& prompt)
{
    place_next_dialog(scaled(dialog_x), scaled(dialog_y));
    fit_next_dialog_to_scale();
    // fl_password starts from the default text every time, so a refused
    // attempt is never shown again.
    const char* typed = fl_password("%s", "", drawable_text(prompt).c_str());
    if (typed == nullptr) return std::nullopt;
    SudoPassword password{typed};
    // The dialog's field keeps what was typed until the next prompt.
    explicit_bzero(const_cast<char*>(typed), std::strlen(typed));
    return password;
}
