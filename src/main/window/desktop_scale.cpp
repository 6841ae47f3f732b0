// Reads the desktop's scale where GNOME, KDE and Xfce publish it, and grows
// the window, its fonts, the dialogs and the file chooser by it.
#include "main/window/desktop_scale.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser_.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_File_Browser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Menu_.H>
#include <FL/fl_ask.H>
#include <FL/x.H>
#include <X11/Xresource.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// 1 where the desktop says nothing, and in tests that never read it.
double kept_scale = 1;

// The toolkit's own size for labels and text, before any scale.
constexpr int design_font_size = 14;

std::optional<double> number_of(const char* text)
{
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\n')) ++end;
    if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

// How long the chooser is looked for after its show() began.
constexpr double chooser_wait_seconds = 5;
constexpr double chooser_look_seconds = 0.02;

struct ChooserSearch {
    const char* title;
    double waited = 0;
};

int times(int length, double scale) { return static_cast<int>(std::lround(length * scale)); }

struct Geometry {
    Fl_Widget* widget;
    int x, y, w, h;
};

// Every widget under `group`, parents before their children.
void collect(Fl_Group& group, std::vector<Geometry>& widgets)
{
    for (int i = 0; i < group.children(); ++i) {
        Fl_Widget* child = group.child(i);
        widgets.push_back({child, child->x(), child->y(), child->w(), child->h()});
        if (Fl_Group* inner = child->as_group()) collect(*inner, widgets);
    }
}

void scale_fonts(Fl_Widget& widget, double scale)
{
    widget.labelsize(times(widget.labelsize(), scale));
    if (auto* input = dynamic_cast<Fl_Input_*>(&widget)) input->textsize(times(input->textsize(), scale));
    if (auto* menu = dynamic_cast<Fl_Menu_*>(&widget)) menu->textsize(times(menu->textsize(), scale));
    if (auto* browser = dynamic_cast<Fl_Browser_*>(&widget)) browser->textsize(times(browser->textsize(), scale));
    if (auto* files = dynamic_cast<Fl_File_Browser*>(&widget))
        files->iconsize(static_cast<uchar>(std::min(255, times(files->iconsize(), scale))));
}

}  // namespace

double scale_from(std::optional<double> xft_dpi, const char* gdk_scale, const char* qt_scale_factor)
{
    std::optional<double> scale;
    if (xft_dpi && *xft_dpi > 0) scale = *xft_dpi / 96;
    if (!scale) scale = number_of(gdk_scale);
    if (!scale) scale = number_of(qt_scale_factor);
    if (!scale) return 1;
    return std::clamp(std::round(*scale * 4) / 4, 1.0, 4.0);
}

std::optional<double> xft_dpi_of(const char* resources)
{
    if (resources == nullptr) return std::nullopt;
    XrmInitialize();
    XrmDatabase database = XrmGetStringDatabase(resources);
    if (database == nullptr) return std::nullopt;
    char* type = nullptr;
    XrmValue value{};
    std::optional<double> dpi;
    if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        dpi = number_of(value.addr);
    }
    XrmDestroyDatabase(database);
    return dpi;
}

void take_desktop_scale()
{
    fl_open_display();
    kept_scale = scale_from(xft_dpi_of(XResourceManagerString(fl_display)), std::getenv("GDK_SCALE"),
                            std::getenv("QT_SCALE_FACTOR"));
    // The message, question and password dialogs and the file chooser are
    // built from the toolkit's normal size when they first open.
    FL_NORMAL_SIZE = times(design_font_size, kept_scale);
    fl_message_font(FL_HELVETICA, FL_NORMAL_SIZE);
}

double ui_scale() { return kept_scale; }

int scaled(int length) { return times(length, kept_scale); }

void scale_window(Fl_Window& window, double scale, bool fonts_too)
{
    if (scale == 1) return;
    std::vector<Geometry> widgets;
    collect(window, widgets);
    // A window that would reach past the screen is moved back onto it.
    int work_x = 0, work_y = 0, work_w = 0, work_h = 0;
    Fl::screen_work_area(work_x, work_y, work_w, work_h);
    const int w = times(window.w(), scale);
    const int h = times(window.h(), scale);
    const int x = std::max(work_x, std::min(times(window.x(), scale), work_x + work_w - w));
    const int y = std::max(work_y, std::min(times(window.y(), scale), work_y + work_h - h));
    // Resizing a group moves its children by its own rule; each is then put
    // where the scale puts it, parents first.
    window.resize(x, y, w, h);
    if (fonts_too) scale_fonts(window, scale);
    for (const Geometry& g : widgets) {
        g.widget->resize(times(g.x, scale), times(g.y, scale), times(g.w, scale), times(g.h, scale));
        if (fonts_too) scale_fonts(*g.widget, scale);
    }
    window.init_sizes();
    for (const Geometry& g : widgets) {
        if (Fl_Group* group = g.widget->as_group()) group->init_sizes();
    }
}

namespace {

void scale_chooser_if_shown(void* data)
{
    auto* search = static_cast<ChooserSearch*>(data);
    for (Fl_Window* window = Fl::first_window(); window != nullptr; window = Fl::next_window(window)) {
        if (window->label() != nullptr && std::strcmp(window->label(), search->title) == 0) {
            // Its widgets took the scaled normal size when they were built.
            scale_window(*window, kept_scale, false);
            window->redraw();
            delete search;
            return;
        }
    }
    search->waited += chooser_look_seconds;
    if (search->waited > chooser_wait_seconds) {
        // Another chooser (the desktop's own) follows the scale by itself.
        delete search;
        return;
    }
    Fl::repeat_timeout(chooser_look_seconds, scale_chooser_if_shown, search);
}

// The dialog as the toolkit laid it out: icon at the left, the text and the
// field beside it, the buttons in a row under both, right-aligned.
void fit_dialog(void*)
{
    Fl_Widget* icon = fl_message_icon();
    Fl_Window* form = icon->window();
    if (form == nullptr) return;
    std::vector<Geometry> widgets;
    collect(*form, widgets);
    const int icon_size = scaled(50);
    const int wider = icon_size - icon->w();
    const int field_height = scaled(25);
    // The text's least width, 340 at 100 %, grows too.
    int text_width = 0;
    for (const Geometry& g : widgets) {
        if (g.widget != icon && g.widget->label() != nullptr && dynamic_cast<Fl_Button*>(g.widget) == nullptr) {
            text_width = std::max(text_width, g.w);
        }
    }
    const int broader = std::max(0, scaled(340) - text_width);
    int text_bottom = 0, button_height = 0;
    for (Geometry& g : widgets) {
        if (g.widget == icon || !g.widget->visible()) continue;
        if (dynamic_cast<Fl_Button*>(g.widget) != nullptr) {
            button_height = std::max(button_height, g.h);
            continue;
        }
        g.x += wider;
        if (g.widget->box() == FL_NO_BOX && g.widget->label() == nullptr) continue;
        g.w += broader;
        if (dynamic_cast<Fl_Input_*>(g.widget) != nullptr) g.h = field_height;
        text_bottom = std::max(text_bottom, g.y + g.h);
    }
    const int buttons_y = std::max(text_bottom, icon->y() + icon_size) + scaled(10);
    const int w = form->w() + wider + broader;
    const int h = buttons_y + button_height + scaled(10);
    form->size_range(w, h, w, h);
    // Grown from its place, it is kept on the screen.
    int work_x = 0, work_y = 0, work_w = 0, work_h = 0;
    Fl::screen_work_area(work_x, work_y, work_w, work_h, form->x(), form->y());
    form->resize(std::max(work_x, std::min(form->x(), work_x + work_w - w)),
                 std::max(work_y, std::min(form->y(), work_y + work_h - h)), w, h);
    // The buttons' margins, 30 at 100 % around the label, grow too; the row
    // stays right-aligned, the rightmost added last.
    const int margin = scaled(30) - 30;
    int moved_left = 0;
    for (auto g = widgets.rbegin(); g != widgets.rend(); ++g) {
        if (dynamic_cast<Fl_Button*>(g->widget) == nullptr || !g->widget->visible()) continue;
        moved_left += margin;
        g->widget->resize(g->x + wider + broader - moved_left, buttons_y, g->w + margin, g->h);
    }
    for (const Geometry& g : widgets) {
        if (g.widget == icon) {
            icon->resize(g.x, g.y, icon_size, icon_size);
            icon->labelsize(icon_size - scaled(10));
        } else if (dynamic_cast<Fl_Button*>(g.widget) != nullptr) {
            continue;
        } else {
            g.widget->resize(g.x, g.y, g.w, g.h);
        }
    }
    form->init_sizes();
    form->redraw();
}

}  // namespace

void scale_chooser_when_shown(const char* title)
{
    if (kept_scale == 1) return;
    Fl::add_timeout(0, scale_chooser_if_shown, new ChooserSearch{title});
}

void fit_next_dialog_to_scale()
{
    if (kept_scale == 1) return;
    Fl::add_timeout(0, fit_dialog);
}
