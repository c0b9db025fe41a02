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
#include <memory>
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

// The names of the labels below `root`, for a failure message.
void collect_labels(AtspiAccessible* root, std::string& out, int depth = 0) {
  if (root == nullptr || depth > 60) return;
  GError* error = nullptr;
  if (atspi_accessible_get_role(root, &error) == ATSPI_ROLE_LABEL) {
    gchar* own = atspi_accessible_get_name(root, nullptr);
    if (own != nullptr && *own != 0) out += std::string(" [") + own + "]";
    g_free(own);
  }
  g_clear_error(&error);
  const gint count = atspi_accessible_get_child_count(root, &error);
  g_clear_error(&error);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, &error);
    g_clear_error(&error);
    if (child == nullptr) continue;
    collect_labels(child, out, depth + 1);
    g_object_unref(child);
  }
}

// The file manager's application in the accessibility tree; a new reference or null.
AtspiAccessible* file_manager() {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* found = find_accessible(desktop, ATSPI_ROLE_APPLICATION, "org.gnome.Nautilus", 0);
  g_object_unref(desktop);
  return found;
}

// Seconds to wait for what GNOME Files or the program it starts does.
constexpr int kPatience = 240;

// Polls `find` until it gives something or `seconds` pass; every five seconds without it runs `nudge`.
// The callers give far more time than GNOME Files takes even on a slow, loaded machine, yet less than the
// test's own limit, so that what never comes is still reported with GNOME Files' own output.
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

// GNOME Files on a private X server and session bus, with the module (beside the extension and a fake
// desktop program, in `module_folder`) linked into its extension folder, showing `select` in a window.
// Needs root (the extension folder); `start` says why it could not.
class FileManagerSession {
 public:
  FileManagerSession() {
    for (const char* dir : {"module", "files", "home", "config", "data", "cache"}) fs::create_directory(base_ / dir);
    fs::create_directory(base_ / "run");
    fs::permissions(base_ / "run", fs::perms::owner_all);
    fs::copy_file(NAUTILUS_MODULE, module_folder / "libparcelry-nautilus.so");
    fs::copy_file(SHELL_EXT_LIBRARY, module_folder / "parcelry_shell_ext.so");
    fs::copy_file(FAKE_PARCELRY, module_folder / "parcelry");
  }
  ~FileManagerSession() {
    if (app != nullptr) g_object_unref(app);
    if (atspi_ready_) atspi_exit();
  }

  // Starts the file manager showing the files (in `files`) selected; "" once they are shown selected.
  std::string start(const std::vector<fs::path>& select, const std::string& selected_status) {
    link_ = std::make_unique<ExtensionLink>(module_folder / "libparcelry-nautilus.so");
    if (!link_->error().empty()) return link_->error();
    // This program reads the accessibility tree; its own GTK stays out of it. The display comes first: it
    // brings an empty session bus, which the one below, with the accessibility bus, replaces.
    setenv("NO_AT_BRIDGE", "1", 1);
    std::string why;
    if (!testing_support::start_display(&why)) return why;

    // A session bus of our own; the accessibility bus is started on it when first asked for.
    int address_pipe[2];
    if (pipe(address_pipe) != 0) return "no pipe";
    const int bus_log = open((base_ / "bus.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (bus_log < 0) return "no bus log";
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
        std::map<std::string, std::string>{}, address_pipe[1], bus_log);
    close(bus_log);
    close(address_pipe[1]);
    std::string address;
    char c;
    while (read(address_pipe[0], &c, 1) == 1 && c != '\n') address += c;
    close(address_pipe[0]);
    if (address.empty()) return "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    std::map<std::string, std::string> env = {
        {"DBUS_SESSION_BUS_ADDRESS", address},
        {"HOME", (base_ / "home").string()},
        {"XDG_RUNTIME_DIR", (base_ / "run").string()},
        {"XDG_CONFIG_HOME", (base_ / "config").string()},
        {"XDG_DATA_HOME", (base_ / "data").string()},
        {"XDG_CACHE_HOME", (base_ / "cache").string()},
        {"GDK_BACKEND", "x11"},
        {"GSK_RENDERER", "cairo"},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "0"},
    };
    const int log_fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) return "no log";
    std::vector<std::string> argv = {"nautilus", "--new-window", "--select"};
    // As URIs: a name that is not UTF-8 does not pass the file manager's reading of its command line.
    for (const fs::path& file : select) {
      char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      if (uri == nullptr) return "no URI for " + file.string();
      argv.push_back(uri);
      g_free(uri);
    }
    nautilus_ = std::make_unique<Child>(argv, env, log_fd, log_fd);
    close(log_fd);

    atspi_ready_ = atspi_init() >= 0;
    if (!atspi_ready_) return "no accessibility connection";
    app = wait_for(&file_manager, kPatience);
    if (app == nullptr) return "nautilus did not show up in the accessibility tree" + said();
    AtspiAccessible* status =
        wait_for([&] { return find_accessible(app, ATSPI_ROLE_LABEL, selected_status); }, kPatience);
    if (status == nullptr) {
      std::string labels;
      collect_labels(app, labels);
      return "nautilus did not select the files; its labels:" + labels + said();
    }
    g_object_unref(status);
    return "";
  }

  // Keys pressed in the window of `files`, focused first.
  void press(const std::string& keys) const {
    testing_support::run({"xdotool", "search", "--name", "^" + files.filename().string() + "$", "windowfocus", "sleep",
                          "0.2", "key", keys});
  }
  // The context menu of the selection, as Shift+F10 opens it.
  void open_menu() const { press("shift+F10"); }
  // The first menu item of that name; a new reference or null.
  AtspiAccessible* menu_item(const std::string& name) const { return find_accessible(app, ATSPI_ROLE_MENU_ITEM, name); }
  // What nautilus said, for a failure.
  std::string said() const { return "\nnautilus said:\n" + testing_support::read_file(log_); }
  bool running() const { return nautilus_ != nullptr && nautilus_->running(); }

 private:
  TempDir base_;

 public:
  const fs::path module_folder = base_ / "module";
  const fs::path files = base_ / "files";
  AtspiAccessible* app = nullptr;

 private:
  const fs::path log_ = base_ / "nautilus.log";
  std::unique_ptr<ExtensionLink> link_;
  std::unique_ptr<Child> bus_;
  std::unique_ptr<Child> nautilus_;
  bool atspi_ready_ = false;
};

TEST(NautilusContextMenu, EncryptToKzqzStartsTheDesktopProgramOnTheFile) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the module must be linked into " NAUTILUS_EXTENSION_DIR ", which only root may write";
  }
  FileManagerSession session;
  const fs::path file = session.files / "quarterly report.txt";
  testing_support::write_file(file, "figures\n");
  const std::string started = session.start({file}, "\u201c" + file.filename().string() + "\u201d selected");
  ASSERT_EQ(started, "");

  auto open_menu = [&] { session.open_menu(); };
  open_menu();
  AtspiAccessible* top = wait_for([&] { return session.menu_item("Nebbet"); }, kPatience, open_menu);
  ASSERT_NE(top, nullptr) << "the context menu has no Nebbet entry" << session.said();
  g_object_unref(top);
  ASSERT_TRUE(click_when_shown([&] { return session.menu_item("Nebbet"); }, kPatience));
  auto find_encrypt = [&] { return session.menu_item("Encrypt to .kzqz"); };
  AtspiAccessible* encrypt = wait_for(find_encrypt, kPatience);
  ASSERT_NE(encrypt, nullptr) << "the Nebbet submenu has no \"Encrypt to .kzqz\"";
  g_object_unref(encrypt);
  AtspiAccessible* extract = session.menu_item("Extract...");
  EXPECT_EQ(extract, nullptr) << "a text file is not an archive to extract";
  if (extract != nullptr) g_object_unref(extract);
  ASSERT_TRUE(click_when_shown(find_encrypt, kPatience)) << "\"Encrypt to .kzqz\" could not be chosen";

  const fs::path& module_folder = session.module_folder;
  for (int i = 0; i < kPatience * 10 && !fs::exists(module_folder / "done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(fs::exists(module_folder / "done")) << "the desktop program was not started";
  const std::vector<std::string> argv =
      testing_support::split_at_nul(testing_support::read_file(module_folder / "argv"));
  EXPECT_EQ(argv,
            (std::vector<std::string>{(fs::canonical(module_folder) / "parcelry").string(), "encrypt", file.string()}));
  EXPECT_TRUE(session.running()) << "nautilus ended";
}

// A file whose name is not UTF-8 has no path the extension can hand on: with it in the selection the
// menu offers nothing, rather than a verb that would leave it out without a word.
TEST(NautilusContextMenu, ASelectionWithANameThatIsNotUtf8OffersNoEntry) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the module must be linked into " NAUTILUS_EXTENSION_DIR ", which only root may write";
  }
  FileManagerSession session;
  const fs::path latin1 = session.files / "caf\xE9.txt";
  const fs::path plain = session.files / "notes.kzqz";
  testing_support::write_file(latin1, "latin-1 name\n");
  testing_support::write_file(plain, "KZQZ");
  // The file manager opens a window for each file it is asked to select: one is selected, then all.
  const std::string started = session.start({plain}, "\u201c" + plain.filename().string() + "\u201d selected");
  ASSERT_EQ(started, "");
  auto select_all = [&] { session.press("ctrl+a"); };
  select_all();
  AtspiAccessible* both = wait_for([&] { return find_accessible(session.app, ATSPI_ROLE_LABEL, "2 items selected"); },
                                   kPatience, select_all);
  ASSERT_NE(both, nullptr) << "the file manager did not select both files" << session.said();
  g_object_unref(both);

  // The menu is complete once the file manager's own last entry is there; ours would be beside it.
  auto open_menu = [&] { session.open_menu(); };
  open_menu();
  AtspiAccessible* properties = wait_for([&] { return session.menu_item("Properties"); }, kPatience, open_menu);
  ASSERT_NE(properties, nullptr) << "the context menu did not open" << session.said();
  g_object_unref(properties);
  AtspiAccessible* top = session.menu_item("Nebbet");
  EXPECT_EQ(top, nullptr) << "the menu offers Nebbet for a selection it cannot hand on whole";
  if (top != nullptr) g_object_unref(top);
  EXPECT_FALSE(fs::exists(session.module_folder / "argv"));
  EXPECT_TRUE(session.running()) << "nautilus ended";
}

}  // namespace
