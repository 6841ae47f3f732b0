// The program's icon on its windows, so the task bar shows the same card as
// the applications menu.
#pragma once

// Makes the icon, and the window class that the menu entry names, the
// default of every window shown from now on. Call before the first window is
// shown; a picture that cannot be read leaves the toolkit's default in place.
void use_program_icon();
