// The program's one way to speak in dialogs: placed, wrapped, made drawable,
// whoever opens them (the start-up prompt, the disk list, the installation).
#include "main/window/dialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <cstring>

#include "main/window/desktop_scale.h"
#include "main/window/dialog_placement.h"
#include "main/window/drawable_text.h"

namespace {

// The question's Erase button, once the dialog has it.
Fl_Button* erase_button()
{
    Fl_Window* form = fl_message_icon()->window();
    if (form == nullptr) return nullptr;
    for (int i = 0; i < form->children(); ++i) {
        auto* button = dynamic_cast<Fl_Button*>(form->child(i));
        if (button != nullptr && button->visible() && button->label() != nullptr &&
            std::strcmp(button->label(), "&Erase") == 0) {
            return button;
        }
    }
    return nullptr;
}

// The toolkit lets a bare letter press a button whose label has it after '&':
// a stray "e" must not erase a card.
void erase_only_with_alt(void*)
{
    if (Fl_Button* erase = erase_button()) erase->shortcut(FL_ALT | 'e');
}

// The dialogs' icon ("?", "i") in the toolkit's bold sans, which its file
// chooser draws with anyway, not in a bold serif of its own: one font file
// less in memory (about 0.2 MB).
void place_dialog()
{
    fl_message_icon()->labelfont(FL_HELVETICA_BOLD);
    place_next_dialog(scaled(dialog_x), scaled(dialog_y));
    fit_next_dialog_to_scale();
}

}  // namespace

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
    place_dialog();
    // The message may quote a path with any bytes, '@' among them.
    fl_message("%s", drawable_text(wrap_lines(message)).c_str());
}

bool ask_to_erase(const std::string& question)
{
    place_dialog();
    // Cancel is the default button: Return and Escape cancel. Erasing takes
    // the button that says so, clicked or by Alt+E.
    Fl::add_timeout(0, erase_only_with_alt);
    const int answer = fl_choice("%s", nullptr, "Cancel", "&Erase", drawable_text(wrap_lines(question)).c_str());
    Fl::remove_timeout(erase_only_with_alt);
    if (Fl_Button* erase = erase_button()) erase->shortcut(0);
    return answer == 2;
}

std::optional<SudoPassword> ask_for_password(const std::string& prompt)
{
    place_dialog();
    // fl_password starts from the default text every time, so a refused
    // attempt is never shown again.
    const char* typed = fl_password("%s", "", drawable_text(prompt).c_str());
    if (typed == nullptr) return std::nullopt;
    SudoPassword password{typed};
    // The dialog's field keeps what was typed until the next prompt.
    explicit_bzero(const_cast<char*>(typed), std::strlen(typed));
    return password;
}
