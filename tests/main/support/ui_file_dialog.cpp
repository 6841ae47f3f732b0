// The dialog is found by its parts (a file name field and a Cancel button),
// not by its title, so a wrong title is reported instead of hanging the test.
#include "main/support/ui_file_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Return_Button.H>

#include <cstring>

namespace {

// Searches depth first and tests `root` before its children, so the first match in child order
// wins. A null `label` accepts any label. The cast also matches derived classes: an
// Fl_Return_Button counts as an Fl_Button, which is why Cancel is looked up by its label too.
template <typename Widget>
Widget* find_widget(Fl_Widget& root, const char* label = nullptr)
{
    if (auto* widget = dynamic_cast<Widget*>(&root)) {
        if (label == nullptr || (root.label() != nullptr && std::strcmp(root.label(), label) == 0)) {
            return widget;
        }
    }
    if (Fl_Group* group = root.as_group()) {
        for (int i = 0; i < group->children(); ++i) {
            if (Widget* found = find_widget<Widget>(*group->child(i), label)) {
                return found;
            }
        }
    }
    return nullptr;
}

Fl_Window* find_file_dialog()
{
    for (Fl_Window* window = Fl::first_window(); window != nullptr; window = Fl::next_window(window)) {
        if (find_widget<Fl_File_Input>(*window) != nullptr && find_widget<Fl_Button>(*window, "Cancel") != nullptr) {
            return window;
        }
    }
    return nullptr;
}

void look_for_dialog(void* data)
{
    auto& visit = *static_cast<FileDialogVisit*>(data);
    Fl_Window* dialog = find_file_dialog();
    // A timeout fires only once, so it is armed again until the dialog is up.
    if (dialog == nullptr) {
        Fl::repeat_timeout(0.05, look_for_dialog, data);
        return;
    }
    // Needs no null check: find_file_dialog() returns only windows that hold such a field.
    auto& filename = *find_widget<Fl_File_Input>(*dialog);
    visit.opened = true;
    visit.title = dialog->label() != nullptr ? dialog->label() : "";
    visit.filename_text = filename.value();
    if (auto* filter = find_widget<Fl_Choice>(*dialog); filter != nullptr && filter->text() != nullptr) {
        visit.filter_text = filter->text();
    }
    if (visit.while_open) {
        visit.while_open();
    }
    if (visit.pick.empty()) {
        find_widget<Fl_Button>(*dialog, "Cancel")->do_callback();
    } else {
        filename.value(visit.pick.c_str());
        // OK is found by its type, not its label. The path goes into the field first, because this
        // callback acts on what the field holds.
        find_widget<Fl_Return_Button>(*dialog)->do_callback();
    }
}

}  // namespace

// Returns at once; the timeout fires later, inside the loop of the dialog the caller opens next.
void answer_next_file_dialog(FileDialogVisit& visit) { Fl::add_timeout(0.05, look_for_dialog, &visit); }
