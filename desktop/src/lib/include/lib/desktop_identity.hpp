#pragma once
// How the running window is matched to its desktop entry and icon: the program name GTK announces
// (the X11 WM_CLASS and the Wayland application id) is the application identifier, the name of the
// desktop entry, and the window carries the program's icon.

namespace lib {

// Before GTK starts: the program name and class the window will carry, and the name shown for it.
void set_program_identity();
// After GTK started: the icon every window of the program shows unless it sets its own.
void set_default_window_icon();

}  // namespace lib
