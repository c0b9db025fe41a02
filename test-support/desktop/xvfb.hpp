#pragma once
// A private X server for tests that open windows, started once per test program.
#include <string>

namespace testing_support {

// Starts Xvfb on a free display, points DISPLAY at it and initialises GTK; false with why on failure.
bool start_display(std::string* why);

// Adds the window tests' UndefinedBehaviorSanitizer suppressions to UBSAN_OPTIONS, keeping what is set;
// for a child process about to start a program.
void add_sanitizer_suppressions_to_environment();

// Grabs the screen's top-left width x height to a PNG; returns the number of distinct colours seen
// (a blank window has one or two), or -1 when the grab failed.
int save_screen(const std::string& png_path, int width, int height);

}  // namespace testing_support
