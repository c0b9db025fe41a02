#pragma once
// The host's window as the tests of the command handlers, the pickers and the close guard see it: no
// web view and no page. Spawned tasks run on threads of their own and are waited for before it goes.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host.hpp"

namespace testing_support {

class FakeApp final : public host::App {
 public:
  // Where run_on_main runs a function: at once on the calling thread, or from the GLib main loop that
  // the test turns on its own thread (for dialogs and windows, which live on that loop).
  enum class Main { Caller, Loop };
  // With a window: a real GTK window (Main::Loop only) whose close requests ask the close handler, as
  // the host's own window does.
  enum class Window { None, Gtk };

  explicit FakeApp(Main main = Main::Caller, Window window = Window::None);
  ~FakeApp() override;
  FakeApp(const FakeApp&) = delete;
  FakeApp& operator=(const FakeApp&) = delete;

  void set_commands(std::vector<std::string>, host::CommandHandler) override {}
  void set_close_request_handler(std::function<bool()> allow_close) override { allow_close_ = std::move(allow_close); }
  void on_exit(std::function<void()>) override {}
  void spawn(std::function<void()> task) override;
  void run_on_main(std::function<void()> fn) override;
  void destroy_window() override;
  GtkWindow* window() override { return gone_ ? nullptr : window_; }
  WebKitWebView* web_view() override { return nullptr; }
  int run(const host::WindowOptions&) override { return 0; }
  // Notes each text handed over, nullopt for none.
  void set_shown_secret(std::optional<host::WipedText> secret) override {
    if (before_shown_secret) before_shown_secret();
    shown_secrets.push_back(secret ? std::optional<std::string>(secret->str()) : std::nullopt);
  }

  // Every set_shown_secret, in order.
  std::vector<std::optional<std::string>> shown_secrets;
  // Runs first in every set_shown_secret: a test makes it throw, as memory running out there would.
  std::function<void()> before_shown_secret;

  // How many tasks were given to spawn.
  int spawned() const { return spawned_.load(); }
  // The window was there and has been destroyed.
  bool gone() const { return gone_; }
  // Asks the window manager's way: a delete-event, as the title bar's close button sends.
  void request_close();

 private:
  Main main_;
  GtkWindow* window_ = nullptr;
  std::function<bool()> allow_close_;
  bool gone_ = false;
  std::atomic<int> spawned_{0};
  std::atomic<int> finished_{0};
  std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
};

}  // namespace testing_support
