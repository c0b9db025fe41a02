// The real parcelry program, started as a process on a private X server.
#include "window_probe.hpp"

#include "xvfb.hpp"

namespace {

using window_probe::find_window;
using window_probe::Found;
using window_probe::Probe;
namespace fs = std::filesystem;

// The arguments are a path GTK would take for its own display option: GTK must never see them.
TEST(Parcelry, OpensItsWindowAndRendersThePage) {
  std::string why;
  ASSERT_TRUE(host_test::start_display(&why)) << why;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    host_test::add_sanitizer_suppressions_to_environment();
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
  // A clean end on SIGTERM, which in the sanitizer build also means no leak was found at exit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "parcelry ended with status " << status;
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
  window_probe::request_close(display, found.window);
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

// Every file under root, by path relative to it.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    files.push_back(it->path().lexically_relative(root).string());
  }
  return files;
}

// The program remembers nothing: a file chosen in its dialog is not added to the desktop's recent files
// (and the files other programs put there stay), and what the page stores lives in memory only.
TEST_F(ParcelryStart, RemembersNothingOfWhatWasChosenOrStored) {
  Probe probe;
  const fs::path home = probe.dir / "home";
  const fs::path data = home / ".local" / "share";
  const fs::path cache = home / ".cache";
  fs::create_directories(data);
  fs::create_directories(cache);
  const std::string recent =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
      "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
      "  <bookmark href=\"file:///home/someone/letter.odt\" added=\"2030-01-01T00:00:00Z\""
      " modified=\"2030-01-01T00:00:00Z\" visited=\"2030-01-01T00:00:00Z\">\n"
      "    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"text/plain\"/>\n"
      "      <bookmark:applications><bookmark:application name=\"editor\" exec=\"&apos;editor %u&apos;\""
      " modified=\"2030-01-01T00:00:00Z\" count=\"1\"/></bookmark:applications>\n"
      "    </metadata></info>\n  </bookmark>\n</xbel>\n";
  testing_support::write_file(data / "recently-used.xbel", recent);
  const fs::path archive = probe.dir / "chosen.kzqz";
  testing_support::write_file(archive, "not really an archive");
  probe.start({}, nullptr, "",
              {{"HOME", home.string()},
               {"XDG_DATA_HOME", data.string()},
               {"XDG_CACHE_HOME", cache.string()},
               {"XDG_CONFIG_HOME", (home / ".config").string()},
               {"PARCELRY_PROBE_CHOOSE", archive.string()}});
  ASSERT_TRUE(probe.answer_of("launch")) << "the page never asked for the launch intent";
  ASSERT_EQ(probe.eval("(() => { localStorage.setItem('kept', 'a value'); sessionStorage.setItem('kept', 'x');"
                       " indexedDB.open('kept', 1); document.cookie = 'kept=1';"
                       " window.__nebbet.invoke('pick_archive'); return true; })()"),
            nlohmann::json(true));
  auto picked = probe.answer_of("pick_archive");
  ASSERT_TRUE(picked) << "the file dialog was not answered";
  EXPECT_EQ(picked->second, archive.string());
  // GTK writes its list of recent files a moment after a change; give it that moment.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  kill(probe.pid, SIGTERM);
  const int status = probe.wait_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(testing_support::read_file(data / "recently-used.xbel"), recent);
  const std::vector<std::string> stored = files_under(data);
  EXPECT_EQ(stored, std::vector<std::string>{"recently-used.xbel"}) << "written under " << data;
  for (const std::string& name : files_under(cache)) {
    EXPECT_FALSE(name.starts_with("parcelry")) << "the page's cache was kept: " << name;
  }
}

}  // namespace
