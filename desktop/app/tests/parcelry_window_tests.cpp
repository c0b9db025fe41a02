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
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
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

// ---- parcelry's start-up with a tap on its calls (parcelry_probe), driven by the real page.

namespace fs = std::filesystem;

struct Probe {
  pid_t pid = -1;
  testing_support::TempDir dir;
  fs::path log() const { return dir / "calls.log"; }

  // Starts the probe with `args`; `input`, when given, is written to its standard input, then closed.
  void start(const std::vector<std::string>& args, const std::string* input = nullptr, const std::string& mail = "") {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      setenv("PARCELRY_PROBE_LOG", log().c_str(), 1);
      if (!mail.empty()) setenv("PARCELRY_PROBE_MAIL", mail.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>("parcelry")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PARCELRY_PROBE, argv.data());
      _exit(127);
    }
    close(fds[0]);
    if (input != nullptr) {
      ASSERT_EQ(write(fds[1], input->data(), input->size()), static_cast<ssize_t>(input->size()));
    }
    close(fds[1]);
  }

  // The answer of the first call of `command`, waiting up to a minute for it.
  std::optional<std::pair<std::string, nlohmann::json>> answer_of(const std::string& command) {
    for (int i = 0; i < 600; ++i) {
      std::ifstream in(log());
      for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(command + "\t")) continue;
        std::istringstream fields(line);
        std::string name, outcome, json;
        std::getline(fields, name, '\t');
        std::getline(fields, outcome, '\t');
        std::getline(fields, json);
        return std::make_pair(outcome, nlohmann::json::parse(json));
      }
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
  }

  // Waits up to a minute for the program to end; its wait status, or -1.
  int wait_end() {
    for (int i = 0; i < 600 && pid > 0; ++i) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return -1;
  }

  ~Probe() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class ParcelryStart : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(host_test::start_display(&why)) << why;
  }
};

TEST_F(ParcelryStart, EncryptWithAFileReachesThePagesLaunch) {
  Probe probe;
  const std::string file = (probe.dir / "--display=:4242 notes.txt").string();
  testing_support::write_file(file, "notes");
  probe.start({"encrypt", file});
  auto launch = probe.answer_of("launch");
  ASSERT_TRUE(launch) << "the page never asked for the launch intent";
  EXPECT_EQ(launch->first, "resolved");
  EXPECT_EQ(launch->second, (nlohmann::json{{"action", "protect"}, {"paths", nlohmann::json::array({file})}, {"classic", false}}));
  kill(probe.pid, SIGTERM);
  const int status = probe.wait_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ParcelryStart, PathsFromStandardInputReachThePagesLaunch) {
  Probe probe;
  const std::string input = "/tmp/first one.kzqz\r\n\r\n/tmp/second.zip\r\nbad\xff line\n/tmp/never\n";
  probe.start({"extract", "--paths-from-stdin"}, &input);
  auto launch = probe.answer_of("launch");
  ASSERT_TRUE(launch) << "the page never asked for the launch intent";
  EXPECT_EQ(launch->second, (nlohmann::json{{"action", "open"},
                                            {"paths", nlohmann::json::array({"/tmp/first one.kzqz", "/tmp/second.zip"})},
                                            {"classic", false}}));
  kill(probe.pid, SIGTERM);
  probe.wait_end();
}

// A mail holding an archive attachment, read as a dropped mail is; the saved copy's folder.
fs::path read_mail_into_probe(Probe& probe) {
  const fs::path mail = probe.dir / "parcel.eml";
  testing_support::write_file(mail,
                              "From: a@example.org\nTo: b@example.org\nSubject: test\nMIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\n"
                              "Content-Type: application/octet-stream; name=\"report.zip\"\n"
                              "Content-Disposition: attachment; filename=\"report.zip\"\n"
                              "Content-Transfer-Encoding: base64\n\nUEsDBHRlc3Q=\n--B--\n");
  probe.start({}, nullptr, mail.string());
  auto read = probe.answer_of("read_emails");
  if (!read || read->first != "resolved" || !read->second["archive"].is_string()) {
    ADD_FAILURE() << "the mail was not read";
    return {};
  }
  const fs::path saved = read->second["archive"].get<std::string>();
  EXPECT_TRUE(fs::exists(saved));
  // The page has loaded and the window is up before the test asks it to close.
  EXPECT_TRUE(probe.answer_of("launch"));
  return saved.parent_path();
}

TEST_F(ParcelryStart, SavedMailIsDeletedWhenTheWindowCloses) {
  Probe probe;
  const fs::path folder = read_mail_into_probe(probe);
  ASSERT_FALSE(folder.empty());
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Found found = find_window(display, "Nebbet");
  ASSERT_NE(found.window, 0u);
  // The window manager's close button: a WM_DELETE_WINDOW message to the window.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = found.window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, found.window, False, NoEventMask, &event);
  XFlush(display);
  const int status = probe.wait_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ParcelryStart, SavedMailIsDeletedOnATerminationSignal) {
  Probe probe;
  const fs::path folder = read_mail_into_probe(probe);
  ASSERT_FALSE(folder.empty());
  kill(probe.pid, SIGTERM);
  const int status = probe.wait_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
