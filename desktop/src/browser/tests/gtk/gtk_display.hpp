#pragma once
// The private X server (Xvfb) of the tests that open windows, with GTK's settings kept in memory and
// its own file dialogs rather than a portal's.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "xvfb.hpp"

namespace browser::testing {

class PrivateDisplay {
 public:
  // True when GTK runs on a display of our own.
  static bool ensure() {
    static const bool ready = [] {
      ::setenv("GSETTINGS_BACKEND", "memory", 1);
      ::setenv("GTK_USE_PORTAL", "0", 1);
      std::string why;
      if (testing_support::start_display(&why)) return true;
      std::fprintf(stderr, "%s\n", why.c_str());
      return false;
    }();
    return ready;
  }
};

// Runs the main loop until `done` holds, for as long as that takes: a dialog may take many seconds to
// list a folder on a loaded machine, and a wait that never ends is caught by the test's own time limit.
template <class Done>
bool iterate_until(Done done) {
  while (!done()) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace browser::testing
