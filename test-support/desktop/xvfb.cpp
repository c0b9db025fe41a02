/*
 * Starts a private Xvfb display once per test program, after the session bus, reading the display
 * number that Xvfb writes on a pipe and pointing the environment and GTK at it. The outcome is
 * kept in a static, so later calls only report it. It also hands the UndefinedBehaviorSanitizer
 * suppressions to this program and to the environment of children, and save_screen grabs the root
 * window to a PNG and counts its colours.
 */
#include "xvfb.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "desktop_session.hpp"

// This test program's own UndefinedBehaviorSanitizer options (UBSAN_OPTIONS adds to them).
extern "C" const char* __ubsan_default_options() { return "suppressions=" NEBBET_UBSAN_SUPPRESSIONS; }

namespace testing_support {

void add_sanitizer_suppressions_to_environment() {
  const char* set = std::getenv("UBSAN_OPTIONS");
  // Existing options are kept with a ':' after them: "halt_on_error=1" becomes
  // "halt_on_error=1:suppressions=" followed by the file.
  std::string options = set != nullptr && *set != '\0' ? std::string(set) + ":" : std::string();
  options += "suppressions=" NEBBET_UBSAN_SUPPRESSIONS;
  setenv("UBSAN_OPTIONS", options.c_str(), 1);
}

namespace {
pid_t server = -1;
// Registered with atexit only once Xvfb has reported its display, so it never signals a server
// that did not start.
void stop_server() {
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
}
}  // namespace

bool start_display(std::string* why) {
  // A static initialised by a lambda runs once, even with several threads calling; an empty string
  // means success.
  static std::string failure = []() -> std::string {
    // The bus comes first, so GTK and every program started later see its address.
    if (std::string bus_failure; !start_desktop_session(&bus_failure)) return bus_failure;
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    server = fork();
    if (server < 0) return "fork failed";
    if (server == 0) {
      // Xvfb gets SIGTERM if the test program dies without its exit handlers.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      // -displayfd makes Xvfb pick a free display and write its number and a newline to that
      // descriptor.
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // Nothing read means the pipe closed before a number came, as when exec failed and the child
    // exited with 127.
    if (number.empty()) return "Xvfb did not start (is the xvfb package installed?)";
    std::atexit(stop_server);
    setenv("DISPLAY", (":" + number).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // The environment is set before gtk_init_check below, because GTK reads DISPLAY and
    // GDK_BACKEND when it initialises; forcing x11 keeps it off a Wayland session.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) return "GTK could not open the display :" + number;
    return "";
  }();
  if (why != nullptr) *why = failure;
  return failure.empty();
}

int save_screen(const std::string& png_path, int width, int height) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  if (pixbuf == nullptr) return -1;
  // Colours are packed as 24-bit RGB; any alpha channel is ignored.
  std::set<unsigned> colours;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A row may be longer than width times channels, so each row starts at y times the
      // rowstride.
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]);
    }
  }
  const bool saved = gdk_pixbuf_save(pixbuf, png_path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  // Colours are counted even when saving fails, but then -1 is returned.
  return saved ? static_cast<int>(colours.size()) : -1;
}

}  // namespace testing_support
