#pragma once
// The desktop session the window tests run in, made the same on every machine.
#include <string>

namespace testing_support {

// Gives this test program, and every program it starts, a D-Bus session bus of its own on which no
// service is ever started on demand (never the desktop's bus, nor one autolaunched for the X display),
// and turns GTK's accessibility bridge off. Call before GTK starts; the bus is started once and ends
// with the program. False, with why, when it cannot be started.
bool start_desktop_session(std::string* why);

}  // namespace testing_support
