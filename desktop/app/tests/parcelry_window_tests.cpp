// The real parcelry program, started as a process on a private X server.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// clang-format on
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "xvfb.hpp"

namespace {

struct Found {
  Window window = 0;
  std::string title;
  int width = 0, height = 0;
};

// The top-level window whose title is title, searched among the screen's windows.
Found find_window(Display* display, const std::string& title) {
  Found found;
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count && found.window == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      if (title == name) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, children[i], &attributes);
        found = {children[i], name, attributes.width, attributes.height};
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The arguments are a path GTK would take for its own display option: GTK must never see them.
TEST(Parcelry, OpensItsWindowAndRendersThePage) {
  std::string why;
  ASSERT_TRUE(host_test::start_display(&why)) << why;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(PARCELRY_PROGRAM, "parcelry", "--display=:4242", static_cast<char*>(nullptr));
    _exit(127);
  }
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  std::filesystem::create_directories(TEST_ARTEFACT_DIR);
  const std::string shot = std::string(TEST_ARTEFACT_DIR) + "/parcelry-main.png";
  Found found;
  int colours = 0;
  // The page has rendered when the window shows more than a plain background (text is antialiased).
  for (int i = 0; i < 240 && colours <= 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (found.window == 0) found = find_window(display, "Nebbet");
    if (found.window != 0) colours = host_test::save_screen(shot, 960, 720);
    int status;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "parcelry ended early, status " << status;
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_NE(found.window, 0u) << "no window titled Nebbet appeared";
  EXPECT_EQ(found.width, 960);
  EXPECT_EQ(found.height, 720);
  EXPECT_GT(colours, 8) << "the page did not render; see " << shot;
}

TEST(Parcelry, SaysSoWithoutAGraphicalSession) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], 2);
    close(out[0]);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    execl(PARCELRY_PROGRAM, "parcelry", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string err;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(err.find("parcelry needs a graphical session, and none was found.\n"), std::string::npos) << err;
}

}  // namespace
