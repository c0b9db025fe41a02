#pragma once
// Starting a helper program (the file manager, the mail program's handler), left to run on its own or
// watched from the main loop until it exits. Arguments travel as an argv array, never through a shell, so no byte of a
// path or text can change what runs.
#include <functional>
#include <string>
#include <vector>

#include "kzq/io_error.hpp"

namespace process {

// Starts argv[0] (looked up on PATH) with the given arguments and does not wait; the child is reaped
// without our help. Fails when the program cannot be found or started (an argument list too long for
// the system included).
kzq::IoResult<void> start_detached(const std::vector<std::string>& argv);

// Hands a URI to the desktop's opener: "xdg-open" with the URI as its one argument. Callers pass only
// URIs ("file://", "mailto:"), which cannot be read as an option.
kzq::IoResult<void> open_uri(const std::string& uri);

// Starts argv[0] (looked up on PATH) and returns at once; `ended` is called later from the default GLib
// main loop with whether the program exited with status 0. A program that cannot be started is
// reported at once as the failure, and `ended` is never called.
kzq::IoResult<void> start_watched(const std::vector<std::string>& argv, std::function<void(bool succeeded)> ended);

}  // namespace process
