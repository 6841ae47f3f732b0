#pragma once
// Puts the next fl_message / fl_password dialog at a chosen place on the
// screen instead of under the mouse pointer.

// Where every dialog of the program opens: over the window's lower half, on
// top of the buttons, so the question is read where the click was made.
inline constexpr int dialog_x = 650;
inline constexpr int dialog_y = 420;

// The next dialog opens with its top-left corner at screen position (x, y).
void place_next_dialog(int x = dialog_x, int y = dialog_y);
