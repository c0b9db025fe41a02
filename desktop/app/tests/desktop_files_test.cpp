// The files that make Nebbet part of the desktop (desktop entry, MIME type, icons), used as a desktop
// uses them: copied into a data folder of their own, indexed with update-mime-database and
// update-desktop-database, and asked about through xdg-mime and gio. Also the running window's
// identity: the class and icons the window manager sees.
#include "window_probe.hpp"

#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <set>

#include "xvfb.hpp"

namespace {

// The private X server, with this program's GTK kept out of the accessibility bus it does not need.
bool start_display(std::string* why) {
  setenv("NO_AT_BRIDGE", "1", 1);
  return testing_support::start_display(why);
}

using window_probe::find_window;
using window_probe::Found;
using window_probe::Probe;
namespace fs = std::filesystem;
using testing_support::TempDir;

const fs::path kShare = NEBBET_SHARE_DIR;
const std::string kEntryName = fs::path(NEBBET_DESKTOP_ENTRY).filename().string();
const std::string kIconName = fs::path(NEBBET_DESKTOP_ENTRY).stem().string();

// The value of a key of the desktop entry the build wrote.
std::string entry_value(const std::string& key) {
  std::istringstream in(testing_support::read_file(NEBBET_DESKTOP_ENTRY));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

// Copies the build's share/ folder into root, as a user or an administrator would, and indexes it.
void install_into(const fs::path& root) {
  fs::create_directories(root);
  fs::copy(kShare, root, fs::copy_options::recursive);
  const auto mime = testing_support::run({"update-mime-database", (root / "mime").string()});
  ASSERT_EQ(mime.exit_code, 0) << mime.err;
  const auto apps = testing_support::run({"update-desktop-database", (root / "applications").string()});
  ASSERT_EQ(apps.exit_code, 0) << apps.err;
}

// Runs argv with the environment changed as given (an empty value removes the variable).
testing_support::RunResult run_with(const std::map<std::string, std::string>& env,
                                    const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"env"};
  for (const auto& [name, value] : env) full.push_back(value.empty() ? "--unset=" + name : name + "=" + value);
  full.insert(full.end(), argv.begin(), argv.end());
  return testing_support::run(full);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// An archive made by kzq-zip, the real thing a user double-clicks.
fs::path make_archive(const fs::path& dir, const std::string& name) {
  const fs::path source = dir / "letter.txt";
  testing_support::write_file(source, "Dear reader,\n");
  const fs::path archive = dir / name;
  const auto made =
      testing_support::run({KZQ_ZIP_PROGRAM, "encrypt", source.string(), "-o", archive.string(), "--passphrase-stdin"},
                           "correct horse battery staple\n");
  EXPECT_EQ(made.exit_code, 0) << made.err;
  return archive;
}

TEST(DesktopFiles, AssociationWorksPerUserAndSystemWide) {
  TempDir t;
  const fs::path archive = make_archive(t.path(), "holiday photos.kzqz");
  // Renamed, the archive is still known by its first bytes.
  const fs::path renamed = t / "holiday photos.bin";
  fs::copy_file(archive, renamed);
  const fs::path text = t / "notes.kzqz.txt";
  testing_support::write_file(text, "plain text\n");

  struct Case {
    const char* what;
    std::string data_home;
    std::string data_dirs;
  };
  fs::create_directories(t / "empty");
  const Case cases[] = {
      {"per user", (t / "user").string(), (t / "empty").string() + ":/usr/share"},
      {"system-wide", (t / "empty").string(), (t / "system").string() + ":/usr/share"},
  };
  install_into(t / "user");
  install_into(t / "system");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The desktop Debian installs by default; xdg-mime asks GLib there, which reads the magic too.
    const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", c.data_home},
                                                    {"XDG_DATA_DIRS", c.data_dirs},
                                                    {"XDG_CURRENT_DESKTOP", "GNOME"},
                                                    {"HOME", t.path().string()},
                                                    {"XDG_CONFIG_HOME", (t / "config").string()}};
    for (const fs::path& file : {archive, renamed}) {
      const auto type = run_with(env, {"xdg-mime", "query", "filetype", file.string()});
      EXPECT_EQ(type.exit_code, 0) << type.err;
      EXPECT_EQ(first_line(type.out), "application/x-kzqz") << file;
    }
    const auto plain = run_with(env, {"xdg-mime", "query", "filetype", text.string()});
    EXPECT_EQ(first_line(plain.out), "text/plain");
    const auto app = run_with(env, {"xdg-mime", "query", "default", "application/x-kzqz"});
    EXPECT_EQ(app.exit_code, 0) << app.err;
    EXPECT_EQ(first_line(app.out), kEntryName);
  }
}

TEST(DesktopFiles, IconIsFoundInTheHicolorThemeAtEverySize) {
  std::string why;
  ASSERT_TRUE(start_display(&why)) << why;
  GtkIconTheme* theme = gtk_icon_theme_new();
  // The theme's folder layout comes from the system's hicolor index; the icon from ours.
  const std::string ours = (kShare / "icons").string();
  const gchar* path[] = {ours.c_str(), "/usr/share/icons"};
  gtk_icon_theme_set_search_path(theme, path, 2);
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    SCOPED_TRACE(size);
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, kIconName.c_str(), size, GTK_ICON_LOOKUP_FORCE_SIZE);
    ASSERT_NE(info, nullptr);
    const std::string file = gtk_icon_info_get_filename(info);
    EXPECT_TRUE(file.starts_with(ours)) << file;
    GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
    ASSERT_NE(pixbuf, nullptr) << file;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), size);
    g_object_unref(pixbuf);
    g_object_unref(info);
  }
  g_object_unref(theme);
}

// Double-clicking an archive is `gio open` on it: the desktop entry starts the program with the archive
// as its only argument, and the page opens it on the Extract page, where it is inspected.
TEST(DesktopFiles, OpeningAnArchiveStartsParcelryOnItsExtractPage) {
  std::string why;
  ASSERT_TRUE(start_display(&why)) << why;
  TempDir t;
  install_into(t / "user");
  fs::create_directories(t / "bin");
  const fs::path pid_file = t / "parcelry.pid";
  // The program as the entry's Exec finds it on PATH; it notes its process id, then becomes the probe
  // (whose output must not hold gio's pipes open).
  testing_support::write_file(t / "bin" / NEBBET_PROGRAM_NAME, "#!/bin/sh\necho $$ > '" + pid_file.string() +
                                                                   "'\nexec '" PARCELRY_PROBE "' \"$@\" > '" +
                                                                   (t / "parcelry.log").string() + "' 2>&1\n");
  fs::permissions(t / "bin" / NEBBET_PROGRAM_NAME, fs::perms::owner_all);
  const fs::path archive = make_archive(t.path(), "tax return 2024.kzqz");

  Probe probe;  // only its log: gio starts the program
  const char* path_env = std::getenv("PATH");
  const auto opened = run_with({{"XDG_DATA_HOME", (t / "user").string()},
                                {"XDG_DATA_DIRS", "/usr/share"},
                                {"XDG_CURRENT_DESKTOP", "GNOME"},
                                {"XDG_CONFIG_HOME", (t / "config").string()},
                                {"PATH", (t / "bin").string() + ":" + (path_env ? path_env : "/usr/bin:/bin")},
                                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "no-bus").string()},
                                {"PARCELRY_PROBE_LOG", probe.log().string()}},
                               {"gio", "open", archive.string()});
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  auto launch = probe.answer_of("launch");
  auto inspected = probe.answer_of("inspect_archive");
  pid_t pid = 0;
  window_probe::wait_until([&] {
    if (fs::exists(pid_file)) pid = std::atoi(testing_support::read_file(pid_file).c_str());
    return pid > 0;
  });
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const Found window = find_window(display, "Nebbet");
  kill(pid, SIGTERM);
  ASSERT_TRUE(launch) << "the page never asked for the launch intent";
  EXPECT_EQ(
      launch->second,
      (nlohmann::json{{"action", "open"}, {"paths", nlohmann::json::array({archive.string()})}, {"classic", false}}));
  ASSERT_TRUE(inspected) << "the Extract page did not inspect the archive";
  EXPECT_EQ(inspected->first, "resolved");
  EXPECT_EQ(inspected->second["format"], "KZQ1 version 1") << inspected->second;
  EXPECT_NE(window.window, 0u);
}

// Open With on several archives at once launches the entry once per archive, each start with its one
// archive: the program extracts one archive per window and would take a list as files to encrypt.
TEST(DesktopFiles, LaunchingTheEntryOnTwoArchivesStartsTheProgramTwice) {
  TempDir t;
  fs::create_directories(t / "bin");
  const fs::path log = t / "starts.log";
  // The program as the entry's Exec finds it on PATH: it writes one line per start, its arguments in
  // brackets, and ends.
  testing_support::write_file(t / "bin" / NEBBET_PROGRAM_NAME,
                              "#!/bin/sh\nline=start\nfor a in \"$@\"; do line=\"$line [$a]\"; done\n"
                              "printf '%s\\n' \"$line\" >> '" +
                                  log.string() + "'\n");
  fs::permissions(t / "bin" / NEBBET_PROGRAM_NAME, fs::perms::owner_all);
  const fs::path first = make_archive(t.path(), "first.kzqz");
  const fs::path second = make_archive(t.path(), "second one.kzqz");

  const char* path_env = std::getenv("PATH");
  const auto launched = run_with({{"XDG_DATA_HOME", (t / "user").string()},
                                  {"XDG_DATA_DIRS", "/usr/share"},
                                  {"XDG_CONFIG_HOME", (t / "config").string()},
                                  {"PATH", (t / "bin").string() + ":" + (path_env ? path_env : "/usr/bin:/bin")},
                                  {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (t / "no-bus").string()}},
                                 {"gio", "launch", NEBBET_DESKTOP_ENTRY, first.string(), second.string()});
  ASSERT_EQ(launched.exit_code, 0) << launched.err;
  // gio does not wait for what it starts: the two lines are awaited, as long as they take.
  std::multiset<std::string> starts;
  window_probe::wait_until(
      [&] {
        starts.clear();
        if (fs::exists(log)) {
          std::istringstream lines(testing_support::read_file(log));
          for (std::string line; std::getline(lines, line);) starts.insert(line);
        }
        return starts.size() >= 2;
      },
      std::chrono::milliseconds(50));
  EXPECT_EQ(starts, (std::multiset<std::string>{"start [" + first.string() + "]", "start [" + second.string() + "]"}));
}

// The window manager sees the desktop entry's name as the window's class, and the program's icons.
TEST(DesktopFiles, WindowCarriesTheEntrysClassAndTheIcon) {
  std::string why;
  ASSERT_TRUE(start_display(&why)) << why;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the window is looked at here; what the program leaves at exit is the other window tests' affair.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    execl(PARCELRY_PROGRAM, "parcelry", static_cast<char*>(nullptr));
    _exit(127);
  }
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Found found;
  window_probe::wait_until([&] { return (found = find_window(display, "Nebbet")).window != 0; },
                           std::chrono::milliseconds(250));
  std::string res_name, res_class;
  std::set<std::pair<long, long>> sizes;
  std::set<unsigned long> colours_of_16;
  if (found.window != 0) {
    XClassHint hint{};
    if (XGetClassHint(display, found.window, &hint)) {
      res_name = hint.res_name;
      res_class = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, found.window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 22, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      // Width, height, then width x height ARGB pixels, for each image; 32-bit items arrive as longs.
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      for (unsigned long i = 0; i + 2 <= count;) {
        const long w = static_cast<long>(items[i]), h = static_cast<long>(items[i + 1]);
        if (w <= 0 || h <= 0 || i + 2 + static_cast<unsigned long>(w * h) > count) break;
        sizes.insert({w, h});
        if (w == 16) {
          for (long p = 0; p < w * h; ++p) colours_of_16.insert(items[i + 2 + p] & 0xFFFFFFFFul);
        }
        i += 2 + static_cast<unsigned long>(w * h);
      }
      XFree(data);
    }
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  ASSERT_NE(found.window, 0u) << "no window titled Nebbet appeared";
  const std::string wm_class = entry_value("StartupWMClass");
  EXPECT_EQ(wm_class, kIconName);
  EXPECT_EQ(res_name, wm_class);
  EXPECT_EQ(res_class, wm_class);
  EXPECT_EQ(sizes, (std::set<std::pair<long, long>>{
                       {16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
  EXPECT_GT(colours_of_16.size(), 4u) << "the 16 pixel icon is blank";
}

}  // namespace
