#pragma once
// Puts the next fl_message / fl_password dialog at a chosen place on the
// screen instead of under the mouse pointer.

// The next dialog opens with its top-left corner at screen position (x, y).
void place_next_dialog(int x, int y);
