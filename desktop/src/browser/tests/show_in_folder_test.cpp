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
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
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

// Answers org.freedesktop.FileManager1 on the bus and records each call as "Method uri...".
class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& address) : context_(g_main_context_new()) {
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
    static const GDBusInterfaceVTable vtable = {&FakeFileManager::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", info_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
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
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeFileManager*>(data);
    GVariantIter* uris = nullptr;
    const char* startup = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup);
    std::string call = method;
    const char* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call += std::string(" ") + uri;
    g_variant_iter_free(uris);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(call);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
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

std::string path_of(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string out = path ? path : "<not a file uri>";
  g_free(path);
  return out;
}

class ShowInFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PATH", "DBUS_SESSION_BUS_ADDRESS"}) {
      saved_.emplace_back(name, std::getenv(name) ? std::optional<std::string>(std::getenv(name)) : std::nullopt);
    }
    fs::create_directory(dir_ / "bin");
    const fs::path script = dir_ / "bin" / "xdg-open";
    write_file(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + (dir_ / "args.tmp").string() + "\"\nmv \"" +
                           (dir_ / "args.tmp").string() + "\" \"" + (dir_ / "args").string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + std::getenv("PATH")).c_str(), 1);
    // No bus at all unless a test starts one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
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
  std::string items_uri() const { return "file://" + dir_.path().string() + "/it%27s%20%22here%22%20-x"; }
  // The arguments xdg-open was started with; none when it has not run within `wait`.
  std::optional<std::vector<std::string>> opener_arguments(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!fs::exists(dir_ / "args") && std::chrono::steady_clock::now() < until) {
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

const char* const kHostileNames[] = {"plain", "two  spaces", "quote\"d 'single'", "new\nline", "-leading",
                                     "%41 per$(cent)`x`;&", "bad\xFF"};

TEST_F(ShowInFolder, AsksTheFileManagerWithTheExactUris) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  FakeFileManager manager(bus.address());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  std::vector<std::string> expected;
  for (const char* name : kHostileNames) {
    const fs::path file = items() / name;
    const fs::path folder = items() / (std::string(name) + ".d");
    write_file(file, "x");
    fs::create_directory(folder);
    ASSERT_TRUE(show_in_folder(file.string()).ok()) << name;
    ASSERT_TRUE(show_in_folder(folder.string()).ok()) << name;
    expected.push_back("ShowItems " + file.string());
    expected.push_back("ShowFolders " + folder.string());
  }
  // Each URI names the item exactly and holds nothing a shell or a parser would split on.
  std::vector<std::string> calls = manager.calls();
  ASSERT_EQ(calls.size(), expected.size());
  for (std::string& call : calls) {
    const size_t space = call.find(' ');
    const std::string uri = call.substr(space + 1);
    EXPECT_TRUE(is_strict_file_uri(uri)) << uri;
    call = call.substr(0, space + 1) + path_of(uri);
  }
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(manager.calls()[0], "ShowItems file://" + dir_.path().string() + "/it%27s%20%22here%22%20-x/plain");
  EXPECT_EQ(manager.calls()[8], "ShowItems file://" + dir_.path().string() +
                                    "/it%27s%20%22here%22%20-x/-leading");
  EXPECT_NE(manager.calls()[6].find("/new%0Aline"), std::string::npos);
  EXPECT_NE(manager.calls()[10].find("/%2541%20per%24%28cent%29%60x%60%3B%26"), std::string::npos);
  EXPECT_FALSE(opener_arguments(std::chrono::milliseconds(200)));  // the file manager answered
}

TEST_F(ShowInFolder, WithoutAFileManagerOpensTheFolder) {
  PrivateBus bus;  // a bus where nobody owns the file manager's name
  for (const std::string& address : {bus.address(), std::string("unix:path=") + (dir_ / "no-bus").string()}) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    for (const char* name : kHostileNames) {
      const fs::path file = items() / name;
      const fs::path folder = items() / (std::string(name) + ".d");
      write_file(file, "x");
      fs::create_directories(folder);
      ASSERT_TRUE(show_in_folder(file.string()).ok());
      EXPECT_EQ(opener_arguments(), std::vector<std::string>{items_uri()}) << name;
      ASSERT_TRUE(show_in_folder(folder.string()).ok());
      auto args = opener_arguments();
      ASSERT_TRUE(args);
      ASSERT_EQ(args->size(), 1u);
      EXPECT_TRUE(is_strict_file_uri(args->front())) << args->front();
      EXPECT_EQ(path_of(args->front()), folder.string());
    }
  }
}

TEST_F(ShowInFolder, RelativePathsAreMadeAbsoluteFirst) {
  write_file(items() / "-rel", "x");
  const fs::path before = fs::current_path();
  fs::current_path(items());
  auto shown = show_in_folder("-rel");
  fs::current_path(before);
  ASSERT_TRUE(shown.ok());
  EXPECT_EQ(opener_arguments(), std::vector<std::string>{items_uri()});
}

TEST_F(ShowInFolder, AGoneItemOrNoOpenerIsTheSentence) {
  auto gone = show_in_folder((items() / "deleted").string());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().message, "That file or folder is no longer there.");
  EXPECT_EQ(gone.error().kind, ops::FailureKind::Other);
  fs::create_symlink(items() / "deleted", items() / "dangling");
  EXPECT_EQ(show_in_folder((items() / "dangling").string()).error().message, "That file or folder is no longer there.");
  EXPECT_FALSE(opener_arguments(std::chrono::milliseconds(300)));  // nothing was started

  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto no_opener = show_in_folder(items().string());
  ASSERT_FALSE(no_opener.ok());
  EXPECT_EQ(no_opener.error().message, "Could not open the file manager.");
}

}  // namespace
}  // namespace browser
