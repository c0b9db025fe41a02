#pragma once
// Our stand-in for a desktop web-view framework: one GTK window hosting a WebKitGTK view of the
// embedded page, named commands with JSON arguments, channels to the page and a worker pool. It knows
// no command by name: the list of callable commands and the handler are handed to it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/assets.hpp"
#include "host/call_args.hpp"
#include "host/channel.hpp"
#include "host/wipe.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace host {

// One answer: the success value or the rejection value (a CommandError object or a plain
// sentence), each as JSON text so that its key order reaches the page unchanged. A reply may carry a
// passphrase, so every copy of the text is zeroed when it goes.
struct Answer {
  bool resolved = false;
  std::string json;

  Answer() = default;
  Answer(bool resolved_value, std::string json_text) : resolved(resolved_value), json(std::move(json_text)) {}
  Answer(const Answer&) = default;
  Answer(Answer&& other) noexcept : resolved(other.resolved), json(std::move(other.json)) { wipe(other.json); }
  Answer& operator=(const Answer& other) {
    if (this != &other) {
      wipe(json);
      resolved = other.resolved;
      json = other.json;
    }
    return *this;
  }
  Answer& operator=(Answer&& other) noexcept {
    if (this != &other) {
      wipe(json);
      resolved = other.resolved;
      json = std::move(other.json);
      wipe(other.json);
    }
    return *this;
  }
  ~Answer() { wipe(json); }

  static Answer resolve(std::string json_text) { return {true, std::move(json_text)}; }
  static Answer reject(std::string json_text) { return {false, std::move(json_text)}; }
};

// One call from the page. It is answered exactly once, from any thread; a call destroyed without an
// answer rejects itself with a plain sentence, so the page is never left waiting.
class Call {
 public:
  virtual ~Call() = default;
  virtual const std::string& command() const = 0;
  virtual const Args& args() const = 0;  // always an object, its keys in the order the page wrote them
  // The channel passed as args()[key]; nullptr when that value is not a channel of this page.
  virtual ChannelPtr channel(const std::string& key) const = 0;
  virtual void answer(Answer answer) = 0;
};

// Takes a call and returns true, or returns false (leaving the call untouched) for a name it does
// not handle; the host then rejects the call itself.
using CommandHandler = std::function<bool(std::unique_ptr<Call>&)>;

struct WindowOptions {
  std::string label = "main";
  std::string title;
  int width = 960;  // inner size in logical pixels
  int height = 720;
  bool resizable = true;
};

class App {
 public:
  virtual ~App() = default;
  // The commands the page may call (each behind its allow entry) and the handler that runs them.
  virtual void set_commands(std::vector<std::string> allowed, CommandHandler handler) = 0;
  // Asked on every close request of the window; true lets the window close now.
  virtual void set_close_request_handler(std::function<bool()> allow_close) = 0;
  // Asked before the page is reloaded or replaced by another document of ours (not for its first load,
  // nor for a move to another place in the same document); false keeps the page as it is.
  virtual void set_leave_page_guard(std::function<bool()> may_leave) { (void)may_leave; }
  // Called on the main thread when the page's process has ended and everything the page held is gone.
  // The first time, the host loads the page again and shows the returned text above it; after that it
  // shows the text in place of the page. `reloading` tells which of the two the text is for.
  virtual void on_page_lost(std::function<std::string(bool reloading)> notice) { (void)notice; }
  // Runs once on the main thread when the program is about to exit, after the window is gone.
  virtual void on_exit(std::function<void()> hook) = 0;
  // A text shown only once (a generated passphrase), which the page may have put in the clipboard (by
  // copying it) or in the primary selection (by selecting it): any middle click would paste it. When
  // another text takes its place or none does (nullopt), and when the window goes, the clipboard and
  // the primary selection are cleared if they still hold exactly the text before; what the user put
  // there since is left alone. Main thread only.
  virtual void set_shown_secret(std::optional<WipedText> secret) { (void)secret; }
  // Runs a task on the worker pool (at least 8 threads: a picker blocks its worker).
  virtual void spawn(std::function<void()> task) = 0;
  // Whether a task of the worker pool is running now: one may hang (a read on a stalled mount) or wait
  // on a dialog that no main loop runs any more, so the program ends without waiting for it.
  virtual bool workers_busy() const { return false; }
  // Runs a function on the main thread; may be called from any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Destroys the window from any thread; the program then ends.
  virtual void destroy_window() = 0;
  // The window and its web view, for dialogs, pickers and drag signals (main thread only; null
  // before run() has built the window).
  virtual GtkWindow* window() = 0;
  virtual WebKitWebView* web_view() = 0;
  // Builds the window showing the embedded page and runs the main loop until the window is gone;
  // returns the exit status.
  virtual int run(const WindowOptions& options) = 0;
};

// What the window serves and how it guards the page.
struct AppConfig {
  AssetSet assets;  // served on app://localhost/, the start page is "/index.html"
  std::string content_security_policy;
  bool developer_tools = false;  // the web inspector; never on in release builds
};

// GTK is initialised by the caller before this.
std::unique_ptr<App> make_app(AppConfig config);

}  // namespace host
