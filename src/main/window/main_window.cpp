// Builds the window and its widgets; the buttons only post UI messages, the
// event loop does the work.
#include "main/window/main_window.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>

#include <memory>

#include "main/window/ui_queue.h"

namespace {

void post_browse(Fl_Widget*, void*) { post_ui_message("browse_go"); }

void post_start(Fl_Widget*, void*) { post_ui_message("start_go"); }

// The disk list opens with Enter as well as with Space, so a keyboard user
// need not know the toolkit's one key for it.
class DiskChoice : public Fl_Choice {
public:
    using Fl_Choice::Fl_Choice;

    int handle(int event) override
    {
        const bool enter = Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter;
        const bool plain = (Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META)) == 0;
        if (event != FL_KEYBOARD || !enter || !plain || Fl::focus() != this || menu() == nullptr ||
            menu()->text == nullptr) {
            return Fl_Choice::handle(event);
        }
        // As the toolkit's own choice opens on Space.
        const Fl_Menu_Item* picked_item = menu()->pulldown(x(), y(), w(), h(), mvalue(), this);
        if (picked_item == nullptr || picked_item->submenu()) return 1;
        if (picked_item != mvalue()) redraw();
        picked(picked_item);
        return 1;
    }
};

}  // namespace

void build_main_window(UiState& state)
{
    // The constructor makes the window the current group: every widget below
    // becomes its child. Its x, y are kept as the window's screen position.
    state.main_window = std::make_unique<Fl_Double_Window>(350, 250, 950, 500);
    Fl_Double_Window& window = *state.main_window;
    window.copy_label("Quorvane");
    window.color(FL_WHITE);

    // Labels are copied so that every widget owns its text. The two boxes
    // draw no frame and let a long label run past their edges, centred on
    // the box (no FL_ALIGN_CLIP), so it stays centred in the window.
    state.title_box = new Fl_Box(400, 10, 150, 100);
    state.title_box->copy_label("Quorvane");
    state.title_box->labelsize(40);
    state.title_box->box(FL_NO_BOX);
    state.title_box->align(FL_ALIGN_CENTER);

    state.disk_choice = new DiskChoice(310, 150, 375, 50);
    state.disk_choice->copy_label("Select SD Card: ");
    state.disk_choice->color(FL_WHITE);

    state.file_label = new Fl_Box(390, 215, 150, 100);
    state.file_label->copy_label("File Boot: missing");
    state.file_label->labelsize(15);
    state.file_label->labelcolor(FL_RED);
    state.file_label->box(FL_NO_BOX);
    state.file_label->align(FL_ALIGN_CENTER);

    state.browse_button = new Fl_Button(340, 310, 100, 50);
    // '&' shows the shortcut letter underlined: Alt+B, Alt+S.
    state.browse_button->copy_label("&Browse");
    state.browse_button->labelcolor(FL_WHITE);
    state.browse_button->color(fl_rgb_color(148, 0, 211));
    state.browse_button->callback(post_browse);

    state.start_button = new Fl_Button(525, 310, 100, 50);
    state.start_button->copy_label("&Start");
    state.start_button->labelcolor(FL_WHITE);
    state.start_button->color(FL_RED);
    state.start_button->callback(post_start);

    state.progress_bar = new Fl_Progress(70, 410, 800, 25);
    state.progress_bar->color(FL_WHITE);
    state.progress_bar->selection_color(FL_DARK_BLUE);
    state.progress_bar->minimum(0);
    state.progress_bar->maximum(100);
    state.progress_bar->value(0);
    // Shown by the first installation.
    state.progress_bar->hide();

    // A box of its own colour, so a shorter line paints over a longer one.
    state.progress_line_box = new Fl_Box(70, 440, 800, 25);
    state.progress_line_box->box(FL_FLAT_BOX);
    state.progress_line_box->color(FL_WHITE);
    state.progress_line_box->labelsize(14);
    state.progress_line_box->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);

    state.file_chooser = std::make_unique<Fl_Native_File_Chooser>(Fl_Native_File_Chooser::BROWSE_FILE);
}

void deactivate_controls(UiState& state)
{
    state.start_button->deactivate();
    state.browse_button->deactivate();
    state.disk_choice->deactivate();
}

void activate_controls(UiState& state)
{
    state.start_button->activate();
    state.browse_button->activate();
    state.disk_choice->activate();
}
