#pragma once
// How the running window is matched to its desktop entry and icon: the program name GTK announces
// (the X11 WM_CLASS and the Wayland application id) is the application identifier, the name of the
// desktop entry, and the window carries the program's icon.

namespace startup {

// Before GTK starts: the program name, and the name shown for the program.
void set_program_identity();
// After GTK started: the class every window of the program carries, and the icon it shows unless it
// sets its own.
void set_window_identity();

}  // namespace startup
