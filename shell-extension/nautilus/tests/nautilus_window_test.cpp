// The module in the real GNOME Files: nautilus runs on a private X server and session bus with the
// module linked into its extension folder, the context menu of a file is opened from the keyboard,
// and the menu's entries are found and chosen through the accessibility tree, as a screen reader would.
// A fake desktop program beside the module records how it was started.
#include <atspi/atspi.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Starts argv in a process group of its own with extra environment; the group is ended when dropped,
// so that whatever it started (services a bus activated) ends with it.
class Child {
 public:
  // out_fd, when given, takes the child's standard output; err_fd its standard error.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, int out_fd = -1,
        int err_fd = -1) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      if (out_fd >= 0) dup2(out_fd, 1);
      if (err_fd >= 0) dup2(err_fd, 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// Our module in the file manager's extension folder for as long as this lives. The folder is shared
// by every build on the machine, so one test at a time holds it (a lock file) and a link left by a
// test that was killed is cleared first.
class ExtensionLink {
 public:
  explicit ExtensionLink(const fs::path& module) {
    lock_ = open("/tmp/nebbet-nautilus-extension.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) {
      error_ = "cannot lock /tmp/nebbet-nautilus-extension.lock";
      return;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(NAUTILUS_EXTENSION_DIR, ec)) {
      if (entry.path().filename().string().starts_with(kPrefix)) fs::remove(entry.path(), ec);
    }
    link_ = fs::path(NAUTILUS_EXTENSION_DIR) / (kPrefix + std::to_string(getpid()) + ".so");
    fs::create_symlink(module, link_, ec);
    if (ec) {
      error_ = "cannot link the module into " NAUTILUS_EXTENSION_DIR ": " + ec.message();
      link_.clear();
    }
  }
  ~ExtensionLink() {
    std::error_code ec;
    if (!link_.empty()) fs::remove(link_, ec);
    if (lock_ >= 0) close(lock_);
  }
  const std::string& error() const { return error_; }

 private:
  static inline const std::string kPrefix = "nebbet-test-module-";
  int lock_ = -1;
  fs::path link_;
  std::string error_;
};

// The first accessible below `root` (depth first) that has the role and name; a new reference or null.
AtspiAccessible* find_accessible(AtspiAccessible* root, AtspiRole role, const std::string& name, int depth = 0) {
  if (root == nullptr || depth > 60) return nullptr;
  GError* error = nullptr;
  if (atspi_accessible_get_role(root, &error) == role) {
    gchar* own = atspi_accessible_get_name(root, nullptr);
    const bool match = own != nullptr && name == own;
    g_free(own);
    if (match) return ATSPI_ACCESSIBLE(g_object_ref(root));
  }
  g_clear_error(&error);
  const gint count = atspi_accessible_get_child_count(root, &error);
  g_clear_error(&error);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, &error);
    g_clear_error(&error);
    if (child == nullptr) continue;
    AtspiAccessible* found = find_accessible(child, role, name, depth + 1);
    g_object_unref(child);
    if (found != nullptr) return found;
  }
  return nullptr;
}

// The file manager's application in the accessibility tree; a new reference or null.
AtspiAccessible* file_manager() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = find_accessible(desktop, ATSPI_ROLE_APPLICATION, "org.gnome.Nautilus", 0);
  g_object_unref(desktop);
  return found;
}

// Polls `find` until it gives something or `seconds` pass; every five seconds without it runs `nudge`.
AtspiAccessible* wait_for(const std::function<AtspiAccessible*()>& find, int seconds,
                          const std::function<void()>& nudge = {}) {
  const auto start = std::chrono::steady_clock::now();
  auto nudged = start;
  while (std::chrono::steady_clock::now() < start + std::chrono::seconds(seconds)) {
    if (AtspiAccessible* found = find()) return found;
    if (nudge && std::chrono::steady_clock::now() > nudged + std::chrono::seconds(5)) {
      nudge();
      nudged = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return nullptr;
}

bool click(AtspiAccessible* item) {
  AtspiAction* action = atspi_accessible_get_action_iface(item);
  if (action == nullptr) return false;
  GError* error = nullptr;
  const bool done = atspi_action_do_action(action, 0, &error);
  g_clear_error(&error);
  g_object_unref(action);
  return done;
}

// Clicks the menu item until a click is taken: a submenu's items exist a moment before it has slid
// in, and a click then does nothing. True once a click was taken.
bool click_when_shown(const std::function<AtspiAccessible*()>& find, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (AtspiAccessible* item = find()) {
      AtspiStateSet* states = atspi_accessible_get_state_set(item);
      const bool visible = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
      if (states != nullptr) g_object_unref(states);
      const bool clicked = visible && click(item);
      g_object_unref(item);
      if (clicked) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return false;
}

TEST(NautilusContextMenu, EncryptToKzqzStartsTheDesktopProgramOnTheFile) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the module must be linked into " NAUTILUS_EXTENSION_DIR ", which only root may write";
  }
  TempDir base;
  const fs::path module_folder = base / "module";
  const fs::path files = base / "files";
  for (const char* dir : {"module", "files", "home", "config", "data", "cache"}) fs::create_directory(base / dir);
  fs::create_directory(base / "run");
  fs::permissions(base / "run", fs::perms::owner_all);
  fs::copy_file(NAUTILUS_MODULE, module_folder / "libparcelry-nautilus.so");
  fs::copy_file(SHELL_EXT_LIBRARY, module_folder / "parcelry_shell_ext.so");
  fs::copy_file(FAKE_PARCELRY, module_folder / "parcelry");
  const fs::path file = files / "quarterly report.txt";
  testing_support::write_file(file, "figures\n");

  ExtensionLink link(module_folder / "libparcelry-nautilus.so");
  ASSERT_EQ(link.error(), "");

  // This program reads the accessibility tree; its own GTK stays out of it. The display comes first: it
  // brings an empty session bus, which the one below, with the accessibility bus, replaces.
  setenv("NO_AT_BRIDGE", "1", 1);
  std::string why;
  ASSERT_TRUE(host_test::start_display(&why)) << why;

  // A session bus of our own; the accessibility bus is started on it when first asked for.
  int address_pipe[2];
  ASSERT_EQ(pipe(address_pipe), 0);
  const int bus_log = open((base / "bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(bus_log, 0);
  Child bus({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, address_pipe[1], bus_log);
  close(bus_log);
  close(address_pipe[1]);
  std::string address;
  char c;
  while (read(address_pipe[0], &c, 1) == 1 && c != '\n') address += c;
  close(address_pipe[0]);
  ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  std::map<std::string, std::string> env = {
      {"DBUS_SESSION_BUS_ADDRESS", address},
      {"HOME", (base / "home").string()},
      {"XDG_RUNTIME_DIR", (base / "run").string()},
      {"XDG_CONFIG_HOME", (base / "config").string()},
      {"XDG_DATA_HOME", (base / "data").string()},
      {"XDG_CACHE_HOME", (base / "cache").string()},
      {"GDK_BACKEND", "x11"},
      {"GSK_RENDERER", "cairo"},
      {"GSETTINGS_BACKEND", "memory"},
      {"NO_AT_BRIDGE", "0"},
  };
  const fs::path log = base / "nautilus.log";
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(log_fd, 0);
  Child nautilus({"nautilus", "--new-window", "--select", file.string()}, env, log_fd, log_fd);
  close(log_fd);
  // What nautilus said, for a failure below.
  auto said = [&] { return "\nnautilus said:\n" + testing_support::read_file(log); };

  // The accessibility connection is let go however the test ends.
  struct AtspiSession {
    bool ok = atspi_init() >= 0;
    ~AtspiSession() { atspi_exit(); }
  } atspi;
  ASSERT_TRUE(atspi.ok);
  AtspiAccessible* app = wait_for(&file_manager, 60);
  ASSERT_NE(app, nullptr) << "nautilus did not show up in the accessibility tree" << said();
  const std::string selected = "\u201c" + file.filename().string() + "\u201d selected";
  AtspiAccessible* status = wait_for([&] { return find_accessible(app, ATSPI_ROLE_LABEL, selected); }, 60);
  ASSERT_NE(status, nullptr) << "nautilus did not select the file" << said();
  g_object_unref(status);

  // The context menu of the selection, as Shift+F10 opens it; the keys go to the focused window.
  const std::string window_name = files.filename().string();
  auto open_menu = [&] {
    testing_support::run(
        {"xdotool", "search", "--name", "^" + window_name + "$", "windowfocus", "sleep", "0.2", "key", "shift+F10"});
  };
  open_menu();
  AtspiAccessible* top = wait_for([&] { return find_accessible(app, ATSPI_ROLE_MENU_ITEM, "Nebbet"); }, 30, open_menu);
  ASSERT_NE(top, nullptr) << "the context menu has no Nebbet entry" << said();
  g_object_unref(top);
  ASSERT_TRUE(click_when_shown([&] { return find_accessible(app, ATSPI_ROLE_MENU_ITEM, "Nebbet"); }, 30));
  auto find_encrypt = [&] { return find_accessible(app, ATSPI_ROLE_MENU_ITEM, "Encrypt to .kzqz"); };
  AtspiAccessible* encrypt = wait_for(find_encrypt, 30);
  ASSERT_NE(encrypt, nullptr) << "the Nebbet submenu has no \"Encrypt to .kzqz\"";
  g_object_unref(encrypt);
  AtspiAccessible* extract = find_accessible(app, ATSPI_ROLE_MENU_ITEM, "Extract...");
  EXPECT_EQ(extract, nullptr) << "a text file is not an archive to extract";
  if (extract != nullptr) g_object_unref(extract);
  ASSERT_TRUE(click_when_shown(find_encrypt, 30)) << "\"Encrypt to .kzqz\" could not be chosen";
  g_object_unref(app);

  for (int i = 0; i < 300 && !fs::exists(module_folder / "done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fs::exists(module_folder / "done")) << "the desktop program was not started";
  const std::vector<std::string> argv =
      testing_support::split_at_nul(testing_support::read_file(module_folder / "argv"));
  EXPECT_EQ(argv,
            (std::vector<std::string>{(fs::canonical(module_folder) / "parcelry").string(), "encrypt", file.string()}));
  EXPECT_TRUE(nautilus.running()) << "nautilus ended";
}

}  // namespace
