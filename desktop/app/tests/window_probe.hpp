#pragma once
// What the window tests share: finding a top-level window on the private X server, asking it to close
// as a window manager would, and parcelry_probe as a child process whose answered calls are read from
// its log and whose page runs scripts the test sends.
// gtest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// clang-format on
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "xvfb.hpp"

namespace window_probe {

namespace fs = std::filesystem;

struct Found {
  Window window = 0;
  std::string title;
  int width = 0, height = 0;
};

// The top-level window whose title is title, searched among the screen's windows. A window may go
// while it is looked at: the errors that raises are trapped rather than ending the test program.
inline Found find_window(Display* display, const std::string& title) {
  GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
  if (gdk_display != nullptr) gdk_x11_display_error_trap_push(gdk_display);
  Found found;
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  const bool listed = XQueryTree(display, root, &root, &parent, &children, &count);
  for (unsigned i = 0; listed && i < count && found.window == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) && name != nullptr) {
      XWindowAttributes attributes;
      if (title == name && XGetWindowAttributes(display, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        found = {children[i], name, attributes.width, attributes.height};
      }
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  if (gdk_display != nullptr) gdk_x11_display_error_trap_pop_ignored(gdk_display);
  return found;
}

// Asks `done` every `poll` until it says yes, for as long as that takes: what a program does takes
// minutes on a slow, loaded machine, and a wait that never ends is caught by the test's own time limit.
inline void wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(100)) {
  while (!done()) std::this_thread::sleep_for(poll);
}

// The window manager's close button: a WM_DELETE_WINDOW message to the window.
inline void request_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

struct Probe {
  pid_t pid = -1;
  testing_support::TempDir dir;
  int script_fd = -1;  // our end of the pipe the page's scripts travel on
  int next_script = 0;
  fs::path log() const { return dir / "calls.log"; }

  // Starts the probe with `args`; `input`, when given, is written to its standard input, then closed.
  // `env` is set in the child only.
  void start(const std::vector<std::string>& args, const std::string* input = nullptr, const std::string& mail = "",
             const std::map<std::string, std::string>& env = {}) {
    int fds[2], scripts[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(pipe(scripts), 0);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(fds[0], 0);
      close(fds[0]);
      close(fds[1]);
      close(scripts[1]);
      setenv("PARCELRY_PROBE_LOG", log().c_str(), 1);
      setenv("PARCELRY_PROBE_EVAL_FD", std::to_string(scripts[0]).c_str(), 1);
      if (!mail.empty()) setenv("PARCELRY_PROBE_MAIL", mail.c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      testing_support::add_sanitizer_suppressions_to_environment();
      std::vector<char*> argv{const_cast<char*>("parcelry")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PARCELRY_PROBE, argv.data());
      _exit(127);
    }
    close(fds[0]);
    close(scripts[0]);
    script_fd = scripts[1];
    fcntl(script_fd, F_SETFD, FD_CLOEXEC);
    if (input != nullptr) {
      ASSERT_EQ(write(fds[1], input->data(), input->size()), static_cast<ssize_t>(input->size()));
    }
    close(fds[1]);
  }

  // The answer of the first call of `command`, waiting for it as long as the program runs: a loaded
  // machine may take minutes, and an answer that never comes is caught by the test's own time limit.
  std::optional<std::pair<std::string, nlohmann::json>> answer_of(const std::string& command) {
    for (;;) {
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
      if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Runs a script (one expression) in the page; its JSON value, or nullopt when it threw or never came.
  std::optional<nlohmann::json> eval(std::string script) {
    for (char& c : script) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    const std::string id = "eval:" + std::to_string(next_script++);
    const std::string line = id.substr(5) + "\t" + script + "\n";
    if (write(script_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return std::nullopt;
    auto answer = answer_of(id);
    if (!answer) return std::nullopt;
    if (answer->first != "resolved") {
      ADD_FAILURE() << "the script threw: " << answer->second << "\n" << script;
      return std::nullopt;
    }
    return answer->second;
  }

  // Runs the script every 200 ms until it returns something other than null or false (for as long as
  // that takes, or up to `seconds` when given); that value, or nullopt.
  std::optional<nlohmann::json> wait_for(const std::string& script, std::optional<int> seconds = std::nullopt) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds.value_or(0));
    while (!seconds || std::chrono::steady_clock::now() < until) {
      auto value = eval(script);
      if (!value) return std::nullopt;
      if (!value->is_null() && *value != false) return value;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
  }

  // Waits for the program to end, as long as that takes; its wait status, or -1 when it was not running.
  int wait_end() {
    if (pid <= 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) != pid) {
      if (errno != EINTR) return -1;
    }
    pid = -1;
    return status;
  }

  ~Probe() {
    if (script_fd >= 0) close(script_fd);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

}  // namespace window_probe
