/*
 * Tests show_in_folder end to end against a private dbus-daemon, a fake
 * org.freedesktop.FileManager1 service and a fake xdg-open placed first on PATH. PrivateBus starts
 * a daemon for one test. FakeFileManager serves the interface on its own thread and main context,
 * recording each call and answering at once, late or never. show drives one request on the calling
 * thread's default main context until its callback runs, timing the return and the answer. The
 * fixture saves and restores PATH and the bus address, and reads back the arguments the fake
 * opener wrote.
 */
#include "browser/show_in_folder.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "test_support.hpp"

namespace browser {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// A session bus of our own (dbus-daemon), ended with the test.
class PrivateBus {
 public:
  // Forks a dbus-daemon whose stdout is the pipe and reads its first line, the address printed
  // because of --print-address=1. If pipe, fork or exec fails, the write ends close, the read sees
  // end of file and the address stays empty, which the tests check before using it.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Reads one byte at a time up to the newline, so nothing past the address line is consumed;
    // end of file also stops it.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  // Only a started daemon (pid_ > 0) is signalled and reaped: kill with -1 would signal every
  // process the test may reach.
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// Answers org.freedesktop.FileManager1 on the bus and records each call as "Method uri...": at once, after
// a delay, or never (a file manager that hangs).
class FakeFileManager {
 public:
  static constexpr std::chrono::milliseconds kNever{-1};

  // Everything is built with context_ pushed as the thread-default context, so the connection and
  // the registered object dispatch on context_; after the pop, thread_ runs context_'s loop, and
  // on_call runs there. RequestName is a synchronous call, so the name is owned before the
  // constructor returns.
  explicit FakeFileManager(const std::string& address, std::chrono::milliseconds delay = {})
      : context_(g_main_context_new()), delay_(delay) {
    loop_ = g_main_loop_new(context_, FALSE);
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    EXPECT_TRUE(bus_) << (error ? error->message : "");
    static const char* kXml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    // No property getter or setter: the interface has only the two methods.
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    EXPECT_TRUE(reply);
    if (reply) g_variant_unref(reply);
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }
  // Quits and joins the loop's thread first, so on_call can no longer touch unanswered_ while it
  // is released. Invocations never answered still hold their reference, dropped here; answered
  // ones were consumed by g_dbus_method_invocation_return_value.
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    for (GDBusMethodInvocation* invocation : unanswered_) g_object_unref(invocation);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  // Returns a copy under the lock, as calls_ grows on the loop's thread while the test thread
  // reads it.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    // "as" yields a new iterator that must be freed; "&s" borrows the strings from parameters, so
    // none is freed here.
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::string call = method;
    const char* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call += std::string(" ") + uri;
    g_variant_iter_free(uris);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
    }
    // kNever keeps the invocation, so the caller's call stays open; a positive delay answers from
    // a timeout source; zero answers now.
    if (self->delay_ == kNever) {
      self->unanswered_.push_back(invocation);  // the loop's thread only
    } else if (self->delay_.count() > 0) {
      // The source carries the invocation as its data, and returning the value consumes it, so no
      // destroy function is needed.
      GSource* later = g_timeout_source_new(static_cast<guint>(self->delay_.count()));
      g_source_set_callback(
          later,
          +[](gpointer data) -> gboolean {
            g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(data), nullptr);
            return G_SOURCE_REMOVE;
          },
          invocation, nullptr);
      // Attached to context_, not the global default, so the late answer is sent on the loop's
      // thread.
      g_source_attach(later, self->context_);
      g_source_unref(later);
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GMainContext* context_;
  std::chrono::milliseconds delay_;
  // Touched only on the loop's thread, and after the join by the destructor.
  std::vector<GDBusMethodInvocation*> unanswered_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
  // Guards calls_ only.
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// The URI as the file manager must receive it: only unreserved characters, "/" and "%XX".
bool is_strict_file_uri(const std::string& uri) {
  if (!uri.starts_with("file:///")) return false;
  for (char c : uri.substr(7)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("-._~/%").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Decodes the URI so tests compare it with the item's exact path; a URI g_filename_from_uri
// rejects becomes a marker that matches no path.
std::string path_of(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string out = path ? path : "<not a file uri>";
  g_free(path);
  return out;
}

// What one show_in_folder request came to, run on this thread's main loop as the window runs it.
struct Shown {
  // Set by the time show returns, as show keeps iterating until the callback has run.
  std::optional<ShowOutcome> outcome;
  std::chrono::milliseconds returned_after{};  // how long show_in_folder itself took
  std::chrono::milliseconds answered_after{};  // how long until the outcome came
  int ticks = 0;                               // turns of a 10 ms timer meanwhile
};

// The 10 ms timer sits on the global default context, the one iterated below with nullptr, so
// ticks show whether that loop kept turning during the wait. If the callback already ran inside
// show_in_folder, done is true and the loop is never iterated.
Shown show(const std::string& path, std::chrono::milliseconds wait = kFileManagerWait) {
  Shown shown;
  guint timer = g_timeout_add(
      10,
      +[](gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
      },
      &shown.ticks);
  const auto start = std::chrono::steady_clock::now();
  auto since_start = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  };
  bool done = false;
  show_in_folder(
      path,
      [&](ShowOutcome outcome) {
        EXPECT_FALSE(done) << "answered twice";
        done = true;
        shown.outcome = std::move(outcome);
        shown.answered_after = since_start();
      },
      wait);
  shown.returned_after = since_start();
  // The outcome comes by itself, at the latest once the wait is over (however slow the machine).
  while (!done) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(timer);
  return shown;
}

bool shown_ok(const std::string& path) {
  const Shown shown = show(path);
  return shown.outcome && shown.outcome->ok();
}

class ShowInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "DBUS_SESSION_BUS_ADDRESS"}) {
      saved_.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    }
    fs::create_directory(dir_ / "bin");
    // The script writes each argument followed by a NUL, keeping arguments with spaces or newlines
    // apart, into args.tmp and then moves it to args, so the args file exists only once complete.
    const fs::path script = dir_ / "bin" / "xdg-open";
    write_file(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + (dir_ / "args.tmp").string() + "\"\nmv \"" +
                           (dir_ / "args.tmp").string() + "\" \"" + (dir_ / "args").string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    // No bus at all unless a test starts one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
    // Every item lives under a folder whose name holds a quote, double quotes, spaces and a
    // leading "-x" word, so each path passed on must survive quoting and option parsing.
    fs::create_directory(items());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  fs::path items() const { return dir_ / "it's \"here\" -x"; }
  // The folder's URI as the opener must receive it: ' becomes %27, a space %20 and " %22.
  std::string items_uri() const { return "file://" + dir_.path().string() + "/it%27s%20%22here%22%20-x"; }
  // The arguments xdg-open was started with, waited for as long as it takes to run; with `wait`, none
  // when it has not run within it (for an opener that must not run).
  std::optional<std::vector<std::string>> opener_arguments(
      std::optional<std::chrono::milliseconds> wait = std::nullopt) {
    // Without `wait` there is no deadline: it polls every 20 ms until the file appears. The file
    // is removed after reading so the next request's arguments are not taken for this one's.
    const auto until = std::chrono::steady_clock::now() + wait.value_or(std::chrono::milliseconds(0));
    while (!fs::exists(dir_ / "args") && (!wait || std::chrono::steady_clock::now() < until)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!fs::exists(dir_ / "args")) return std::nullopt;
    std::vector<std::string> args = testing_support::split_at_nul(testing_support::read_file(dir_ / "args"));
    fs::remove(dir_ / "args");
    return args;
  }

  TempDir dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Doubled spaces, quotes, a newline, a leading dash, shell metacharacters, a literal "%41" that
// must not be read as an escape, and a raw high byte.
const char* const kHostileNames[] = {
    "plain", "two  spaces", "quote\"d 'single'", "new\nline", "-leading", "%41 per$(cent)`x`;&", "bad\xFF"};

// The manager is declared after the bus, so it is destroyed first, while its daemon still runs.
TEST_F(ShowInFolder, AsksTheFileManagerWithTheExactUris) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeFileManager manager(bus.address());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  // Each name adds two calls in order, ShowItems for the file then ShowFolders for its ".d"
  // folder, so call 2k belongs to name k: index 6 is "new\nline", 8 "-leading", 10 the "%41" name.
  std::vector<std::string> expected;
  for (const char* name : kHostileNames) {
    const fs::path file = items() / name;
    const fs::path folder = items() / (std::string(name) + ".d");
    write_file(file, "x");
    fs::create_directory(folder);
    ASSERT_TRUE(shown_ok(file.string())) << name;
    ASSERT_TRUE(shown_ok(folder.string())) << name;
    expected.push_back("ShowItems " + file.string());
    expected.push_back("ShowFolders " + folder.string());
  }
  // Each URI names the item exactly and holds nothing a shell or a parser would split on.
  std::vector<std::string> calls = manager.calls();
  ASSERT_EQ(calls.size(), expected.size());
  for (std::string& call : calls) {
    // Each recorded call holds one URI, everything after the first space; it is replaced by its
    // decoded path to compare with expected.
    const size_t space = call.find(' ');
    const std::string uri = call.substr(space + 1);
    EXPECT_TRUE(is_strict_file_uri(uri)) << uri;
    call = call.substr(0, space + 1) + path_of(uri);
  }
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(manager.calls()[0], "ShowItems file://" + dir_.path().string() + "/it%27s%20%22here%22%20-x/plain");
  EXPECT_EQ(manager.calls()[8], "ShowItems file://" + dir_.path().string() + "/it%27s%20%22here%22%20-x/-leading");
  EXPECT_NE(manager.calls()[6].find("/new%0Aline"), std::string::npos);
  // The literal "%" travels as %25, so "%41" arrives as "%2541" and decodes back to those three
  // characters.
  EXPECT_NE(manager.calls()[10].find("/%2541%20per%24%28cent%29%60x%60%3B%26"), std::string::npos);
  // No args file within 200 ms means the opener was never started.
  EXPECT_FALSE(opener_arguments(std::chrono::milliseconds(200)));  // the file manager answered
}

// The same checks run twice: on a live bus where nobody owns the name, and against a socket that
// does not exist. A file's request opens its containing folder (items_uri); a folder's opens the
// folder itself.
TEST_F(ShowInFolder, WithoutAFileManagerOpensTheFolder) {
  PrivateBus bus;  // a bus where nobody owns the file manager's name
  for (const std::string& address : {bus.address(), std::string("unix:path=") + (dir_ / "no-bus").string()}) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    for (const char* name : kHostileNames) {
      const fs::path file = items() / name;
      const fs::path folder = items() / (std::string(name) + ".d");
      write_file(file, "x");
      fs::create_directories(folder);
      ASSERT_TRUE(shown_ok(file.string()));
      // Without a wait this blocks until the opener has written, so each request's arguments are
      // read before the next request starts.
      EXPECT_EQ(opener_arguments(), std::vector<std::string>{items_uri()}) << name;
      ASSERT_TRUE(shown_ok(folder.string()));
      auto args = opener_arguments();
      ASSERT_TRUE(args);
      ASSERT_EQ(args->size(), 1u);
      EXPECT_TRUE(is_strict_file_uri(args->front())) << args->front();
      EXPECT_EQ(path_of(args->front()), folder.string());
    }
  }
}

// The working directory is restored before the ASSERT, so a failure cannot leave later tests
// inside items(). With no bus, the opener must receive the folder's absolute URI, whatever the
// name's leading "-".
TEST_F(ShowInFolder, RelativePathsAreMadeAbsoluteFirst) {
  write_file(items() / "-rel", "x");
  const fs::path before = fs::current_path();
  fs::current_path(items());
  const bool shown = shown_ok("-rel");
  fs::current_path(before);
  ASSERT_TRUE(shown);
  EXPECT_EQ(opener_arguments(), std::vector<std::string>{items_uri()});
}

// A missing path and a symlink to it give the same sentence and start nothing; then PATH names a
// directory never created, so no xdg-open can be found.
TEST_F(ShowInFolder, AGoneItemOrNoOpenerIsTheSentence) {
  const Shown gone = show((items() / "deleted").string());
  ASSERT_TRUE(gone.outcome && !gone.outcome->ok());
  EXPECT_EQ(gone.outcome->error().message, "That file or folder is no longer there.");
  EXPECT_EQ(gone.outcome->error().kind, ops::FailureKind::Other);
  fs::create_symlink(items() / "deleted", items() / "dangling");
  const Shown dangling = show((items() / "dangling").string());
  ASSERT_TRUE(dangling.outcome && !dangling.outcome->ok());
  EXPECT_EQ(dangling.outcome->error().message, "That file or folder is no longer there.");
  EXPECT_FALSE(opener_arguments(std::chrono::milliseconds(300)));  // nothing was started

  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  const Shown no_opener = show(items().string());
  ASSERT_TRUE(no_opener.outcome && !no_opener.outcome->ok());
  EXPECT_EQ(no_opener.outcome->error().message, "Could not open the file manager.");
}

// A file manager that is slow to answer, or never does, holds up nothing: the request returns at once
// and the main loop turns while it waits. One that answers late is not followed by a second window
// from the opener; only one that never answers is, once the wait is over.
TEST_F(ShowInFolder, ASlowOrSilentFileManagerNeverStopsTheMainLoop) {
  // delay is how long the fake manager waits before answering, wait what show_in_folder is given,
  // opener whether the fallback must run.
  struct Case {
    const char* what;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds wait;
    bool opener;
  };
  const Case cases[] = {
      // A wait far above the answer's time, whatever the machine's speed.
      {"answers late", std::chrono::milliseconds(1500), std::chrono::milliseconds(120000), false},
      {"never answers", FakeFileManager::kNever, std::chrono::milliseconds(1500), true},
  };
  const fs::path file = items() / "report.txt";
  write_file(file, "x");
  // Bus and manager are made anew for each case; the manager, declared second, is torn down first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    FakeFileManager manager(bus.address(), c.delay);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    const Shown shown = show(file.string(), c.wait);
    ASSERT_TRUE(shown.outcome && shown.outcome->ok());
    // The request must return well before either case's 1500 ms.
    EXPECT_LT(shown.returned_after, std::chrono::milliseconds(500));
    // "answers late" comes after at least its 1500 ms delay, "never answers" after the 1500 ms
    // wait. At one tick per 100 ms at worst, an answer after 1500 ms needs at least 15 ticks.
    EXPECT_GE(shown.answered_after, c.opener ? c.wait : c.delay);
    // The 10 ms timer kept firing all along (at least every 100 ms on a busy machine).
    EXPECT_GE(shown.ticks, shown.answered_after.count() / 100);
    EXPECT_EQ(manager.calls(), std::vector<std::string>{"ShowItems file://" + dir_.path().string() +
                                                        "/it%27s%20%22here%22%20-x/report.txt"});
    if (c.opener) {
      EXPECT_EQ(opener_arguments(), std::vector<std::string>{items_uri()});
    } else {
      // The reply came at about 1.5 s, far inside the 120 s wait, so no opener may follow within
      // 500 ms.
      EXPECT_FALSE(opener_arguments(std::chrono::milliseconds(500)));
    }
  }
}

}  // namespace
}  // namespace browser
