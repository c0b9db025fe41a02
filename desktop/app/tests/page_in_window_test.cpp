// The page in parcelry's real window, driven as a user would: encrypt a folder with a generated
// passphrase and open the result with kzq-zip, extract an archive made by kzq-zip, and the close
// dialog while a passphrase is on screen. Screenshots of each page are kept in the build folder.
#include "window_probe.hpp"

// clang-format off
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include <gtk/gtk.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

#include "web_process.hpp"
#include "xvfb.hpp"

namespace {

using window_probe::find_window;
using window_probe::Found;
using window_probe::Probe;
using window_probe::wait_until;
namespace fs = std::filesystem;

// ---- scripts run in the page

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// Presses the enabled button of the main area labelled `label`: true once pressed, false while there is none.
std::string press(const std::string& label) {
  return "(() => { const b = [...document.querySelectorAll('#main-content button')].find("
         "b => b.textContent === " +
         quoted(label) +
         " && !b.disabled);"
         " if (!b) return false; b.click(); return true; })()";
}

// Types into the field with this id, replacing what it holds, through the editor as a keyboard would.
std::string type_into(const std::string& id, const std::string& text) {
  return "(() => { const e = document.getElementById(" + quoted(id) +
         "); if (!e) return false;"
         " e.focus(); e.select(); document.execCommand('insertText', false, " +
         quoted(text) +
         ");"
         " return e.value === " +
         quoted(text) + "; })()";
}

std::string shows(const std::string& text) {
  return "(document.querySelector('#main-content')?.innerText ?? '').includes(" + quoted(text) + ")";
}

// How many calls of command the program has answered so far.
int answered(const window_probe::Probe& probe, const std::string& command) {
  std::ifstream in(probe.log());
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.starts_with(command + "\t") ? 1 : 0;
  return count;
}

// The messages sent so far on the channels of `command`'s calls.
std::vector<nlohmann::json> events_of(const window_probe::Probe& probe, const std::string& command) {
  std::ifstream in(probe.log());
  std::vector<nlohmann::json> events;
  const std::string prefix = "event:" + command + "\tresolved\t";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(prefix)) events.push_back(nlohmann::json::parse(line.substr(prefix.size())));
  }
  return events;
}

// Menus and other pop-ups drawn on the screen now (windows the window manager is not asked about).
int popups_shown(Display* display) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  int shown = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
          attributes.override_redirect) {
        ++shown;
      }
    }
  }
  if (children != nullptr) XFree(children);
  return shown;
}

// A right click at (x, y) of the window, through the X server as a mouse gives it.
void right_click(Display* display, Window window, int x, int y) {
  int root_x = 0, root_y = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 3, True, CurrentTime);
  XTestFakeButtonEvent(display, 3, False, CurrentTime);
  XFlush(display);
}

// A left click at (x, y) of the window.
void left_click(Display* display, Window window, int x, int y) {
  int root_x = 0, root_y = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(display, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// The text of a selection as another program pastes it (nullopt: none), read through the X server.
std::optional<std::string> selection_text(GdkAtom which) {
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(which));
  if (text == nullptr) return std::nullopt;
  std::string copy(text);
  g_free(text);
  return copy;
}

// Reads the selection every 100 ms, serving what this program owns meanwhile, until `wanted` holds (for
// as long as that takes); the last text read.
std::optional<std::string> wait_for_selection(GdkAtom which,
                                              const std::function<bool(const std::optional<std::string>&)>& wanted) {
  std::optional<std::string> text;
  for (;;) {
    text = selection_text(which);
    if (wanted(text)) break;
    for (int j = 0; j < 10; ++j) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return text;
}

// The user's own text in a selection, served by this process as another program would serve it. It
// notes the requests of other programs for it, and the moment another program takes the selection over.
struct OwnSelection {
  std::string text;
  bool reading_here = false;  // this process is reading it itself
  int asked = 0;
  bool taken_over = false;
  std::optional<GdkAtom> held;  // the selection it serves, until it goes

  ~OwnSelection() {
    if (held && !taken_over) gtk_clipboard_clear(gtk_clipboard_get(*held));
  }
};

void own_selection(GdkAtom which, OwnSelection* own) {
  own->held = which;
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0},
                                     {const_cast<gchar*>("STRING"), 0, 0},
                                     {const_cast<gchar*>("TEXT"), 0, 0},
                                     {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 0}};
  gtk_clipboard_set_with_data(
      gtk_clipboard_get(which), targets, G_N_ELEMENTS(targets),
      +[](GtkClipboard*, GtkSelectionData* data, guint, gpointer self) {
        auto* own = static_cast<OwnSelection*>(self);
        if (!own->reading_here) ++own->asked;
        gtk_selection_data_set_text(data, own->text.c_str(), -1);
      },
      +[](GtkClipboard*, gpointer self) { static_cast<OwnSelection*>(self)->taken_over = true; }, own);
}

void press_key(Display* display, KeySym key) {
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
  XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), False, CurrentTime);
  XFlush(display);
}

// ---- files

// Every file and folder under root by relative path, with a file's bytes (folders map to "/").
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    tree[name] = entry.is_directory() ? "/" : testing_support::read_file(entry.path());
  }
  return tree;
}

void fill(const fs::path& folder) {
  fs::create_directories(folder / "inner" / "empty folder");
  testing_support::write_file(folder / "notes.txt", "meet at the station at nine\n");
  testing_support::write_file(folder / "empty", "");
  // Over one 1 MiB chunk, so the archive holds more than one.
  testing_support::write_file(folder / "inner" / "photo.raw",
                              testing_support::pseudo_random_bytes(1536 * 1024 + 7, 18));
}

class PageInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(testing_support::start_display(&why)) << why;
    display_ = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    fs::create_directories(TEST_ARTEFACT_DIR);
    // "Show in folder" finds no file manager on the bus and falls back to this opener, which notes its URI.
    fs::create_directories(probe_.dir / "bin");
    const fs::path opener = probe_.dir / "bin" / "xdg-open";
    testing_support::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    fs::permissions(opener, fs::perms::owner_all);
    env_ = {{"PATH", (probe_.dir / "bin").string() + ":" + std::getenv("PATH")},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (probe_.dir / "no-bus").string()}};
  }

  // Saves the screen under the artefact folder once the window has drawn the latest change.
  void screenshot(const std::string& name, int width = 960, int height = 720) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string shot = std::string(TEST_ARTEFACT_DIR) + "/" + name;
    EXPECT_GT(testing_support::save_screen(shot, width, height), 8) << "nothing drawn; see " << shot;
  }

  void stop() {
    kill(probe_.pid, SIGTERM);
    const int status = probe_.wait_end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // Encrypts a small folder with a generated passphrase; the passphrase the page then shows.
  std::string show_a_generated_passphrase() {
    const fs::path folder = probe_.dir / "trip notes";
    fill(folder);
    probe_.start({"encrypt", folder.string()}, nullptr, "", env_);
    if (!probe_.answer_of("launch")) {
      ADD_FAILURE() << "the page never asked for the launch intent";
      return "";
    }
    if (!probe_.wait_for(press("Encrypt")) || !probe_.wait_for(shows("Encrypt more"))) {
      ADD_FAILURE() << "the job did not finish";
      return "";
    }
    const auto shown = probe_.eval("document.getElementById('shown-passphrase').value");
    if (!shown || !shown->is_string() || shown->get<std::string>().empty()) {
      ADD_FAILURE() << "no passphrase on screen";
      return "";
    }
    return shown->get<std::string>();
  }

  // Asks the window to close and waits for the dialog; true when it came. The dialog is then closed by
  // its close box, which keeps the window open.
  bool close_asks() {
    const Found window = find_window(display_, "Nebbet");
    if (window.window == 0) return false;
    window_probe::request_close(display_, window.window);
    Found dialog;
    wait_until([&] { return (dialog = find_window(display_, "Close Nebbet?")).window != 0; });
    window_probe::request_close(display_, dialog.window);
    wait_until([&] { return find_window(display_, "Close Nebbet?").window == 0; });
    return true;
  }

  // Presses Copy, then gives the passphrase box the focus, which selects all it holds. What the clipboard
  // and the primary selection hold then, each read until it is `passphrase` (or it never comes).
  std::pair<std::optional<std::string>, std::optional<std::string>> copy_and_select(const std::string& passphrase) {
    const Found window = find_window(display_, "Nebbet");
    const auto copy = probe_.eval(
        "(() => { const r = document.querySelector('button[aria-label=\"Copy passphrase\"]').getBoundingClientRect();"
        " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
    if (window.window == 0 || !copy || !copy->is_array()) return {};
    left_click(display_, window.window, (*copy)[0].get<int>(), (*copy)[1].get<int>());
    const auto is_passphrase = [&](const std::optional<std::string>& text) { return text == passphrase; };
    auto clipboard = wait_for_selection(GDK_SELECTION_CLIPBOARD, is_passphrase);
    if (!probe_.eval("(document.getElementById('shown-passphrase').focus(), true)")) return {clipboard, {}};
    return {clipboard, wait_for_selection(GDK_SELECTION_PRIMARY, is_passphrase)};
  }

  // "Encrypt more", then "I have saved it": true once the passphrase has left the screen.
  bool take_it_off_the_screen() {
    return probe_.wait_for(press("Encrypt more")) &&
           probe_.wait_for(
               "(() => { const b = [...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent === "
               "'I have saved it'); if (!b) return false; b.click(); return true; })()") &&
           probe_.wait_for("document.getElementById('shown-passphrase') === null");
  }

  // The process ids a fake opener noted in bin/running, one a line.
  std::vector<pid_t> running_openers() {
    std::vector<pid_t> ids;
    std::istringstream lines(testing_support::read_file(probe_.dir / "bin" / "running"));
    for (pid_t id; lines >> id;) ids.push_back(id);
    return ids;
  }

  Display* display_ = nullptr;
  Probe probe_;
  std::map<std::string, std::string> env_;
};

TEST_F(PageInWindow, EncryptsAFolderWithAGeneratedPassphraseThatKzqZipOpens) {
  const fs::path folder = probe_.dir / "trip notes";
  fill(folder);
  probe_.start({"encrypt", folder.string()}, nullptr, "", env_);
  ASSERT_TRUE(probe_.answer_of("launch")) << "the page never asked for the launch intent";

  ASSERT_TRUE(probe_.wait_for(press("Encrypt"))) << "no Encrypt button to press";
  ASSERT_TRUE(probe_.wait_for(shows("Encrypt more"))) << "the job did not finish";
  auto started = probe_.answer_of("start_protect");
  ASSERT_TRUE(started && started->first == "resolved");
  const fs::path archive = started->second["output"].get<std::string>();
  EXPECT_EQ(archive, probe_.dir / "trip notes.kzqz");
  const auto shown = probe_.eval("document.getElementById('shown-passphrase').value");
  ASSERT_TRUE(shown && shown->is_string());
  const std::string passphrase = shown->get<std::string>();
  EXPECT_GE(passphrase.size(), 20u) << passphrase;
  screenshot("parcelry-encrypt.png");

  // Closing now would lose the passphrase: the window asks first, and keeping it open keeps it.
  const Found window = find_window(display_, "Nebbet");
  ASSERT_NE(window.window, 0u);
  window_probe::request_close(display_, window.window);
  Found dialog;
  wait_until([&] { return (dialog = find_window(display_, "Close Nebbet?")).window != 0; });
  screenshot("parcelry-close-dialog.png", 1280, 1024);
  window_probe::request_close(display_, dialog.window);  // the dialog's close box: "Keep open"
  wait_until([&] { return find_window(display_, "Close Nebbet?").window == 0; });
  EXPECT_NE(find_window(display_, "Nebbet").window, 0u);
  EXPECT_EQ(probe_.eval("document.getElementById('shown-passphrase').value"), nlohmann::json(passphrase));

  const fs::path out = probe_.dir / "out";
  fs::create_directories(out);
  const auto opened = testing_support::run(
      {KZQ_ZIP_PROGRAM, "extract", archive.string(), "-o", out.string(), "--passphrase-stdin"}, passphrase + "\n");
  ASSERT_EQ(opened.exit_code, 0) << opened.err;
  EXPECT_EQ(tree_of(out / "trip notes"), tree_of(folder));
  stop();
}

TEST_F(PageInWindow, ExtractsAnArchiveMadeByKzqZip) {
  const fs::path source = probe_.dir / "made" / "letters";
  fill(source);
  const fs::path archive = probe_.dir / "letters.kzqz";
  const auto made =
      testing_support::run({KZQ_ZIP_PROGRAM, "encrypt", source.string(), "-o", archive.string(), "--passphrase-stdin"},
                           "correct horse battery\n");
  ASSERT_EQ(made.exit_code, 0) << made.err;

  probe_.start({"extract", archive.string()}, nullptr, "", env_);
  ASSERT_TRUE(probe_.answer_of("launch")) << "the page never asked for the launch intent";
  ASSERT_TRUE(probe_.wait_for(type_into("open-passphrase", "wrong horse")));
  ASSERT_TRUE(probe_.wait_for(press("Extract")));
  EXPECT_TRUE(probe_.wait_for(shows("Wrong passphrase"))) << "a wrong passphrase was not reported";
  EXPECT_FALSE(fs::exists(probe_.dir / "letters"));

  screenshot("parcelry-extract-wrong.png");
  ASSERT_TRUE(probe_.wait_for(type_into("open-passphrase", "correct horse battery")));
  ASSERT_TRUE(probe_.wait_for(press("Extract")));
  ASSERT_TRUE(probe_.wait_for(shows("Extract another"))) << "the job did not finish";
  screenshot("parcelry-extract.png");
  EXPECT_EQ(tree_of(probe_.dir / "letters"), tree_of(source));

  // The folder extracted into is shown in the file manager: here, the opener it falls back to.
  std::string opened;
  wait_until([&] {
    if (fs::exists(probe_.dir / "bin" / "opened")) opened = testing_support::read_file(probe_.dir / "bin" / "opened");
    return !opened.empty();
  });
  EXPECT_EQ(opened, "file://" + probe_.dir.path().string() + "\n");
  stop();
}

// A forged archive whose header asks for a long key derivation (256 MiB over 64 passes, far longer than
// the close flow waits for jobs). Stopping the program while its open job derives the key ends the job
// at once, so the program exits at once too, and nothing was made beside the archive. Had the job not
// stopped, the close flow would have given up on it and the program ended with the job cut off unheard;
// here the job's own end (cancelled) is sent before the program ends.
TEST_F(PageInWindow, StoppingDuringALongKeyDerivationExitsAtOnceAndLeavesNothing) {
  std::string forged = "KZQZ";
  forged += std::string("\x01\x01\x01\x00", 4);
  for (const uint32_t value : {262144u, 64u, 1u, 1048576u}) {
    for (int shift = 0; shift < 32; shift += 8) forged.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  forged += std::string(79 - forged.size() + 16, '\0');
  const fs::path archive = probe_.dir / "forged.kzqz";
  testing_support::write_file(archive, forged);

  probe_.start({"extract", archive.string()}, nullptr, "", env_);
  ASSERT_TRUE(probe_.answer_of("launch")) << "the page never asked for the launch intent";
  ASSERT_TRUE(probe_.wait_for(type_into("open-passphrase", "correct horse battery")));
  ASSERT_TRUE(probe_.wait_for(press("Extract")));
  auto started = probe_.answer_of("start_open");
  ASSERT_TRUE(started && started->first == "resolved");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  kill(probe_.pid, SIGTERM);
  const int status = probe_.wait_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<nlohmann::json> events = events_of(probe_, "start_open");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "failed") << events.back();
  EXPECT_EQ(events.back()["failure"]["kind"], "cancelled") << events.back();
  for (const auto& entry : fs::directory_iterator(probe_.dir.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".kzq-zip-", 0), std::string::npos) << entry.path();
  }
}

// The passphrase is shown only once: a right click offers no Reload (on the page's text, no menu at all),
// and the page refuses to be reloaded while it shows the passphrase. It stays on screen and closing asks.
TEST_F(PageInWindow, APassphraseOnScreenOutlivesARightClickAndAReload) {
  const std::string passphrase = show_a_generated_passphrase();
  ASSERT_FALSE(passphrase.empty());
  const Found window = find_window(display_, "Nebbet");
  ASSERT_NE(window.window, 0u);
  const auto spot = probe_.eval(
      "(() => { const r = document.querySelector('#main-content h1, #main-content h2').getBoundingClientRect();"
      " return [Math.round(r.left + 4), Math.round(r.top + r.height / 2)]; })()");
  ASSERT_TRUE(spot && spot->is_array());
  const int before = popups_shown(display_);
  right_click(display_, window.window, (*spot)[0].get<int>(), (*spot)[1].get<int>());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(popups_shown(display_), before) << "a menu opened on the page's text";
  screenshot("parcelry-right-click.png");
  press_key(display_, XK_Escape);

  ASSERT_TRUE(probe_.eval("(location.reload(), true)"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(probe_.eval("document.getElementById('shown-passphrase')?.value ?? null"), nlohmann::json(passphrase));
  EXPECT_EQ(answered(probe_, "launch"), 1) << "the page was loaded again";
  EXPECT_TRUE(close_asks()) << "closing did not ask while the passphrase is on screen";
  EXPECT_EQ(probe_.eval("document.getElementById('shown-passphrase')?.value ?? null"), nlohmann::json(passphrase));
  stop();
}

// Under the C locale the web engine's default locale is English in its POSIX variant, whose collation puts
// capitals before small letters and accented letters last. The built-in browser still lists names as
// people read them, ignoring case and accents, folders first.
TEST_F(PageInWindow, TheBrowserListsNamesIgnoringCaseAndAccentsUnderTheCLocale) {
  const fs::path home = probe_.dir / "home";
  for (const char* name : {"Zebra folder", "photos", "Projects"}) fs::create_directories(home / name);
  for (const char* name : {"\xC3\x89t\xC3\xA9 r\xC3\xA9sum\xC3\xA9.zip", "damaged.kzqz", "Notes.txt"}) {
    testing_support::write_file(home / name, "x");
  }
  env_["HOME"] = home.string();
  env_["LANG"] = "C.UTF-8";
  env_["LC_ALL"] = "C.UTF-8";
  probe_.start({}, nullptr, "", env_);
  ASSERT_TRUE(probe_.answer_of("launch")) << "the page never asked for the launch intent";
  ASSERT_TRUE(probe_.wait_for(press("Browse files here")));
  const auto names = probe_.wait_for(
      "(() => { const rows = [...document.querySelectorAll('#main-content [role=\"grid\"] [role=\"row\"]')]"
      ".filter(r => r.getAttribute('aria-rowindex') !== '1')"
      ".sort((a, b) => Number(a.getAttribute('aria-rowindex')) - Number(b.getAttribute('aria-rowindex')))"
      ".map(r => r.querySelector('[role=\"gridcell\"]').getAttribute('aria-label'));"
      " return rows.length === 6 ? rows : null; })()");
  ASSERT_TRUE(names) << "the listing of the home folder never showed";
  const auto locale = probe_.eval("new Intl.Collator().resolvedOptions().locale");
  EXPECT_EQ(*names, nlohmann::json({"photos", "Projects", "Zebra folder", "damaged.kzqz",
                                    "\xC3\x89t\xC3\xA9 r\xC3\xA9sum\xC3\xA9.zip", "Notes.txt"}))
      << "the page's default locale: " << (locale ? locale->dump() : "unknown");
  stop();
}

// With no mail program set up, xdg-open takes the mailto link and exits with 3: no draft was made, and
// the page says the mail app could not be opened rather than that two drafts opened. Until the opener has
// answered, "Email it" is busy: pressed again, it hands no other link over. (The probe gives the opener
// all the time it takes to fail, so that the test can hold it.)
TEST_F(PageInWindow, AMailtoLinkNoProgramTookMadeNoDrafts) {
  // Each mailto opener waits until the file "release" is there (or its folder is gone), then fails.
  const fs::path opener = probe_.dir / "bin" / "xdg-open";
  testing_support::write_file(
      opener,
      "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$1\" >> \"$d/opened\"\n"
      "case \"$1\" in mailto:*) while [ ! -e \"$d/release\" ] && [ -d \"$d\" ]; do sleep 0.05; done; exit 3 ;; esac\n");
  env_["PARCELRY_PROBE_OPENER_GRACE_MS"] = "86400000";
  ASSERT_FALSE(show_a_generated_passphrase().empty());
  ASSERT_TRUE(probe_.wait_for(press("Email it (2 messages)")));
  EXPECT_TRUE(probe_.wait_for("document.querySelector('[data-pending]')?.textContent === 'Email it (2 messages)'"))
      << "the button is not busy while the opener runs";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(probe_.eval(press("Email it (2 messages)")), nlohmann::json(true));
  testing_support::write_file(probe_.dir / "bin" / "release", "");
  EXPECT_TRUE(probe_.wait_for(shows("Couldn\u2019t open your mail app."), 20)) << "the failure was not shown";
  EXPECT_EQ(probe_.eval(shows("Two drafts opened in your mail app.")), false);
  // Only the first link was tried, and the archive's folder is shown still, for the file to be sent by hand.
  std::string opened;
  for (int i = 0; i < 100 && opened.find("file://") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    opened = testing_support::read_file(probe_.dir / "bin" / "opened");
  }
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 2) << opened;
  EXPECT_TRUE(opened.starts_with("mailto:?subject=Encrypted%20file")) << opened;
  stop();
}

// Copied with Copy, and selected by its box on focus, the passphrase is in the clipboard and the primary
// selection, where any middle click pastes it. Once "I have saved it" takes it off the screen both are
// emptied, but a selection the user has made since, in another program, is theirs and stays.
class SelectionsInWindow : public PageInWindow, public ::testing::WithParamInterface<bool> {};

TEST_P(SelectionsInWindow, APassphraseTakenOffTheScreenIsNotLeftToPaste) {
  const bool replaced_primary = GetParam();
  const std::string passphrase = show_a_generated_passphrase();
  ASSERT_FALSE(passphrase.empty());
  const Found window = find_window(display_, "Nebbet");
  ASSERT_NE(window.window, 0u);
  const auto copy = probe_.eval(
      "(() => { const r = document.querySelector('button[aria-label=\"Copy passphrase\"]').getBoundingClientRect();"
      " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()");
  ASSERT_TRUE(copy && copy->is_array());
  left_click(display_, window.window, (*copy)[0].get<int>(), (*copy)[1].get<int>());
  const auto is_passphrase = [&](const std::optional<std::string>& text) { return text == passphrase; };
  ASSERT_EQ(wait_for_selection(GDK_SELECTION_CLIPBOARD, is_passphrase), passphrase) << "Copy did not copy";
  ASSERT_TRUE(probe_.eval("(document.getElementById('shown-passphrase').focus(), true)"));
  ASSERT_EQ(wait_for_selection(GDK_SELECTION_PRIMARY, is_passphrase), passphrase) << "the box selected nothing";

  OwnSelection mine;
  mine.text = "a line of my own";
  if (replaced_primary) own_selection(GDK_SELECTION_PRIMARY, &mine);

  ASSERT_TRUE(probe_.wait_for(press("Encrypt more")));
  ASSERT_TRUE(probe_.wait_for(
      "(() => { const b = [...document.querySelectorAll('[role=dialog] button')].find(b => b.textContent === "
      "'I have saved it'); if (!b) return false; b.click(); return true; })()"));
  ASSERT_TRUE(probe_.wait_for("document.getElementById('shown-passphrase') === null"));

  const auto emptied = [](const std::optional<std::string>& text) { return !text || text->empty(); };
  EXPECT_TRUE(emptied(wait_for_selection(GDK_SELECTION_CLIPBOARD, emptied))) << "the clipboard kept the passphrase";
  if (replaced_primary) {
    // The program asks what the primary selection holds (this process answers) and leaves the user's text
    // alone. Read until it has asked and a settle time more (a few seconds at most when its request is
    // answered by this process's own read instead): the user's text is there throughout, never taken over.
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> asked_at;
    for (;;) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      const auto now = std::chrono::steady_clock::now();
      if (!asked_at && mine.asked > 0) asked_at = now;
      mine.reading_here = true;
      const std::optional<std::string> text = selection_text(GDK_SELECTION_PRIMARY);
      mine.reading_here = false;
      EXPECT_EQ(text, mine.text);
      EXPECT_FALSE(mine.taken_over) << "the program took the primary selection from the user";
      if (text != mine.text || mine.taken_over) break;
      if (asked_at ? now - *asked_at > std::chrono::seconds(1) : now - start > std::chrono::seconds(5)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } else {
    EXPECT_TRUE(emptied(wait_for_selection(GDK_SELECTION_PRIMARY, emptied))) << "the primary selection kept it";
  }
  stop();
}

INSTANTIATE_TEST_SUITE_P(UserSelection, SelectionsInWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "PrimaryReplacedSince" : "LeftAsTheyWere";
                         });

// A FUSE view (bindfs) of `from` at `at` whose process is then stopped: every look at an item below `at`
// waits for as long as the process stays stopped. The mount lives in a mount namespace of this test's
// own, so nothing of it is left on the machine whatever becomes of the test, and bindfs ends with the
// test. Killed and detached when the object goes.
class StalledMount {
 public:
  StalledMount(const fs::path& from, const fs::path& at) : at_(at) {
    if (!testing_support::have_program("bindfs")) {
      why_ = "bindfs is not installed (Debian package bindfs)";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "this machine offers no /dev/fuse to mount a FUSE file system with";
      return;
    }
    // The programs this test starts are forked from this thread and see the mount; nobody else does.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why_ = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execlp("bindfs", "bindfs", "-f", from.c_str(), at.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Mounted once the mount table lists it; bindfs ends at once when it cannot mount.
    while (!mounted()) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        why_ = "bindfs could not mount here (wait status " + std::to_string(status) + ")";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGSTOP);
    int status = 0;
    waitpid(pid_, &status, WUNTRACED);
    stalled_ = WIFSTOPPED(status);
    if (!stalled_) why_ = "bindfs did not stop";
  }
  StalledMount(const StalledMount&) = delete;
  StalledMount& operator=(const StalledMount&) = delete;
  ~StalledMount() {
    // Its end fails every look still waiting on it; then the mount point is let go.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    ::umount2(at_.c_str(), MNT_DETACH);
  }

  bool stalled() const { return stalled_; }
  const std::string& why() const { return why_; }

 private:
  // Whether this namespace's mount table has a mount at `at_` (read from /proc: the mount itself is not
  // looked at).
  bool mounted() const {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 5 && fields >> field; ++i) {
      }
      if (field == at_.string()) return true;
    }
    return false;
  }

  fs::path at_;
  pid_t pid_ = -1;
  bool stalled_ = false;
  std::string why_;
};

// A read that never ends (a file or folder on a mount whose FUSE process is stopped) holds up neither the
// window nor its end: the commands that read or look at files run off the window's thread, which goes on
// answering, and closing the window or a stop signal ends the program while the read still waits.
TEST_F(PageInWindow, AReadThatHangsHoldsUpNeitherTheWindowNorItsEnd) {
  testing_support::TempDir dir;
  fs::create_directories(dir / "source/folder");
  testing_support::write_file(dir / "source/parcel.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  fs::create_directory(dir / "stalled");
  const StalledMount mount(dir / "source", dir / "stalled");
  if (!mount.stalled()) GTEST_SKIP() << mount.why();
  const std::string file = (dir / "stalled/parcel.zip").string();
  const std::string folder = (dir / "stalled/folder").string();

  struct Case {
    std::string command;
    nlohmann::json args;
    bool channel;    // an onEvent channel goes with the arguments
    bool by_signal;  // ended by SIGTERM, else by the window's close button
  };
  const Case cases[] = {
      {"start_open", {{"request", {{"archive", file}, {"passphrase", ""}, {"into", nullptr}}}}, true, false},
      {"list_folder", {{"path", folder}}, false, true},
      {"stat_path", {{"path", file}}, false, false},
      {"inspect_archive", {{"archive", file}}, false, true},
      {"start_protect",
       {{"request", {{"inputs", nlohmann::json::array({file})}, {"format", "default"}, {"passphrase", nullptr}}}},
       true,
       false},
      {"show_in_folder", {{"path", file}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + (c.by_signal ? ", then SIGTERM" : ", then the close button"));
    Probe probe;
    probe.start({}, nullptr, "", env_);
    ASSERT_TRUE(probe.answer_of("launch")) << "the page never asked for the launch intent";
    const std::string call = "(() => { const n = window.__nebbet; const args = " + c.args.dump() + ";" +
                             (c.channel ? " args.onEvent = new n.Channel(() => {});" : "") + " n.invoke(" +
                             quoted(c.command) + ", args).then(() => {}, () => {}); return true; })()";
    ASSERT_EQ(probe.eval(call), nlohmann::json(true));
    // The window's thread is free: the page's next script is answered while the read waits.
    EXPECT_EQ(probe.eval("6 * 7"), nlohmann::json(42));
    if (c.by_signal) {
      kill(probe.pid, SIGTERM);
    } else {
      const Found window = find_window(display_, "Nebbet");
      ASSERT_NE(window.window, 0u);
      window_probe::request_close(display_, window.window);
    }
    const int status = probe.wait_end();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // It ended while the read still waited: the call was never answered.
    EXPECT_EQ(answered(probe, c.command), 0);
  }
}

// The generator's words with a hyphen of their own, each forced at the start, in the middle and at the end
// of a passphrase. The box holds the passphrase exactly as it is: what Copy puts in the clipboard and
// what its selection puts in the primary selection (a middle click's paste) open the archive, and both
// are emptied once "I have saved it" takes the passphrase off the screen.
class HyphenatedWordsInWindow : public PageInWindow, public ::testing::WithParamInterface<int> {};

TEST_P(HyphenatedWordsInWindow, TheBoxHoldsThePassphraseAsItIs) {
  static const char* const kWords[] = {"drop-down", "felt-tip", "t-shirt", "yo-yo"};
  const int first = GetParam();
  const std::string forced = std::string(kWords[first]) + "-handiwork-unplanned-" + kWords[(first + 1) % 4] +
                             "-reimburse-stagnancy-" + kWords[(first + 2) % 4];
  env_["PARCELRY_PROBE_PASSPHRASE"] = forced;
  EXPECT_EQ(show_a_generated_passphrase(), forced) << "the box does not hold the passphrase as it is";
  const auto [clipboard, primary] = copy_and_select(forced);
  EXPECT_EQ(clipboard, forced) << "Copy did not copy the passphrase";
  EXPECT_EQ(primary, forced) << "the box did not select the passphrase";

  const fs::path out = probe_.dir / "out";
  fs::create_directories(out);
  const auto opened = testing_support::run(
      {KZQ_ZIP_PROGRAM, "extract", (probe_.dir / "trip notes.kzqz").string(), "-o", out.string(), "--passphrase-stdin"},
      primary.value_or("") + "\n");
  EXPECT_EQ(opened.exit_code, 0) << opened.err;

  ASSERT_TRUE(take_it_off_the_screen());
  const auto emptied = [](const std::optional<std::string>& text) { return !text || text->empty(); };
  EXPECT_TRUE(emptied(wait_for_selection(GDK_SELECTION_CLIPBOARD, emptied))) << "the clipboard kept the passphrase";
  EXPECT_TRUE(emptied(wait_for_selection(GDK_SELECTION_PRIMARY, emptied))) << "the primary selection kept it";
  stop();
}

std::string first_word_name(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"DropDownFirst", "FeltTipFirst", "TShirtFirst", "YoYoFirst"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(GeneratedWords, HyphenatedWordsInWindow, ::testing::Range(0, 4), first_word_name);

// Without a desktop it knows, xdg-open runs the mail program itself, which ends only when the user quits
// it. Still running after a short grace, it has taken the link: the passphrase's draft is handed over
// next, and the page says that both drafts opened. The openers are ended here, as the user would quit
// the mail program.
TEST_F(PageInWindow, AMailProgramThatStaysOpenGetsBothDrafts) {
  testing_support::write_file(probe_.dir / "bin" / "xdg-open",
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n"
                              "case \"$1\" in mailto:*) echo $$ >> \"$(dirname \"$0\")/running\"; "
                              "exec sleep 100000 ;; esac\n");
  ASSERT_FALSE(show_a_generated_passphrase().empty());
  ASSERT_TRUE(probe_.wait_for(press("Email it (2 messages)")));
  EXPECT_TRUE(probe_.wait_for(shows("Two drafts opened in your mail app."))) << "the drafts were not reported";
  std::string opened;
  for (int i = 0; i < 100 && opened.find("file://") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    opened = testing_support::read_file(probe_.dir / "bin" / "opened");
  }
  const std::vector<pid_t> running = running_openers();
  for (const pid_t id : running) kill(id, SIGTERM);
  EXPECT_EQ(running.size(), 2u);
  std::istringstream lines(opened);
  std::vector<std::string> links;
  for (std::string line; std::getline(lines, line);) links.push_back(line.substr(0, line.find("&body=")));
  ASSERT_EQ(links.size(), 3u) << opened;
  EXPECT_EQ(links[0], "mailto:?subject=Encrypted%20file%3A%20trip%20notes.kzqz");
  EXPECT_EQ(links[1], "mailto:?subject=Passphrase%20for%20trip%20notes.kzqz");
  EXPECT_TRUE(links[2].starts_with("file://")) << links[2];
  stop();
}

// The page's process dies while it shows the passphrase: the page is loaded again (it asks for the launch
// intent once more), and as the passphrase is gone with it, closing no longer asks about it.
TEST_F(PageInWindow, AKilledPageComesBackAndTheLostPassphraseHoldsNothingUp) {
  ASSERT_FALSE(show_a_generated_passphrase().empty());
  EXPECT_GE(testing_support::kill_web_processes_of(probe_.pid), 1);
  wait_until([&] { return answered(probe_, "launch") >= 2; });
  ASSERT_EQ(answered(probe_, "launch"), 2) << "the page was not loaded again";
  ASSERT_TRUE(probe_.wait_for(shows("Encrypt")));
  screenshot("parcelry-page-lost.png");
  const Found window = find_window(display_, "Nebbet");
  ASSERT_NE(window.window, 0u);
  window_probe::request_close(display_, window.window);
  const int status = probe_.wait_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
