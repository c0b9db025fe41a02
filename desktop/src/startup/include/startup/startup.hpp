#pragma once
// The whole start of parcelry: the launch intent, the shared state, the command handler, the close
// guard, the drag relay, the window, and the clean-up when the window is gone or a stop signal arrives.
#include <functional>
#include <memory>

#include "commands/dispatch.hpp"
#include "host/host.hpp"

namespace startup {

// Test programs built from this start-up watch it through these; parcelry passes none.
struct StartHooks {
  // Sees every call from the page first and hands it on to `handle` (or not).
  std::function<bool(std::unique_ptr<host::Call>&, const host::CommandHandler& handle)> around_calls;
  // Runs once on the main thread when the event loop has started.
  std::function<void(host::App&, const host::CommandHandler& handle)> started;
};

// Reads the launch intent from argv (and standard input), then runs the window until it is gone and
// ends the process with the exit status. GTK sees only the program name.
[[noreturn]] void run(int argc, char** argv, const StartHooks& hooks = {});

}  // namespace startup
