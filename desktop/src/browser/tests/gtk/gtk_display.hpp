#pragma once
// A private X server (Xvfb) for the tests that open windows, started on first use and ended with the
// test program; GTK is initialised on it.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop_session.hpp"

namespace browser::testing {

class PrivateDisplay {
 public:
  // True when GTK runs on a display of our own.
  static bool ensure() {
    static PrivateDisplay display;
    return display.ready_;
  }

 private:
  PrivateDisplay() {
    if (std::string why; !testing_support::start_desktop_session(&why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ready_ = gtk_init_check(nullptr, nullptr);
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid_ = -1;
  bool ready_ = false;
};

// Runs the main loop until `done` holds or about five seconds have passed.
template <class Done>
bool iterate_until(Done done) {
  const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

}  // namespace browser::testing
