// The real parcelry program, started as a process on a private X server.
#include "window_probe.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "xvfb.hpp"

namespace {

using window_probe::find_window;
using window_probe::Found;
using window_probe::Probe;
namespace fs = std::filesystem;

// The arguments are a path GTK would take for its own display option: GTK must never see them.
TEST(Parcelry, OpensItsWindowAndRendersThePage) {
  std::string why;
  ASSERT_TRUE(testing_support::start_display(&why)) << why;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing_support::add_sanitizer_suppressions_to_environment();
    execl(PARCELRY_PROGRAM, "parcelry", "--display=:4242", static_cast<char*>(nullptr));
    _exit(127);
  }
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  std::filesystem::create_directories(TEST_ARTEFACT_DIR);
  const std::string shot = std::string(TEST_ARTEFACT_DIR) + "/parcelry-main.png";
  Found found;
  int colours = 0;
  // The page has rendered when the window shows more than a plain background (text is antialiased):
  // waited for as long as that takes while the program runs.
  while (colours <= 8) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (found.window == 0) found = find_window(display, "Nebbet");
    if (found.window != 0) colours = testing_support::save_screen(shot, 960, 720);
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
    ASSERT_TRUE(testing_support::start_display(&why)) << why;
  }
};

// The "Not taken" notice, waited for as long as it takes to come.
Found wait_for_notice() {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Found notice;
  window_probe::wait_until([&] { return (notice = find_window(display, "Not taken")).window != 0; });
  return notice;
}

// The page is handed no path and no verb, and a notice says why, in a sentence that begins with
// `opening` and ends with `closing` (the names between are the notice's own test's); then the program is
// ended.
void expect_refused_with_a_notice(Probe& probe, const std::string& opening, const std::string& closing) {
  auto launch = probe.answer_of("launch");
  ASSERT_TRUE(launch) << "the page never asked for the launch intent";
  EXPECT_EQ(launch->second,
            (nlohmann::json{{"action", nullptr}, {"paths", nlohmann::json::array()}, {"classic", false}}));
  EXPECT_NE(wait_for_notice().window, 0u) << "no notice was shown";
  auto notice = probe.answer_of("notice");
  ASSERT_TRUE(notice && notice->second.is_string()) << "the probe saw no notice";
  const std::string sentence = notice->second.get<std::string>();
  EXPECT_TRUE(sentence.starts_with(opening) && sentence.ends_with(closing)) << sentence;
  kill(probe.pid, SIGTERM);
  probe.wait_end();
}

TEST_F(ParcelryStart, EncryptWithAFileReachesThePagesLaunch) {
  Probe probe;
  const std::string file = (probe.dir / "--display=:4242 notes.txt").string();
  testing_support::write_file(file, "notes");
  probe.start({"encrypt", file});
  auto launch = probe.answer_of("launch");
  ASSERT_TRUE(launch) << "the page never asked for the launch intent";
  EXPECT_EQ(launch->first, "resolved");
  EXPECT_EQ(launch->second,
            (nlohmann::json{{"action", "protect"}, {"paths", nlohmann::json::array({file})}, {"classic", false}}));
  kill(probe.pid, SIGTERM);
  const int status = probe.wait_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Its memory holds passphrases: it leaves no core file, and no program of the same user may trace it.
TEST_F(ParcelryStart, CoreDumpsAreOffWhileItRuns) {
  Probe probe;
  probe.start({});
  auto dumpable = probe.answer_of("dumpable");
  ASSERT_TRUE(dumpable) << "the probe never reported";
  EXPECT_EQ(dumpable->second, 0);
  kill(probe.pid, SIGTERM);
  probe.wait_end();
}

TEST_F(ParcelryStart, PathsFromStandardInputReachThePagesLaunch) {
  Probe probe;
  const std::string input = "/tmp/first one.kzqz\r\n\r\n/tmp/second.zip\r\n";
  probe.start({"extract", "--paths-from-stdin"}, &input);
  auto launch = probe.answer_of("launch");
  ASSERT_TRUE(launch) << "the page never asked for the launch intent";
  EXPECT_EQ(launch->second,
            (nlohmann::json{{"action", "open"},
                            {"paths", nlohmann::json::array({"/tmp/first one.kzqz", "/tmp/second.zip"})},
                            {"classic", false}}));
  kill(probe.pid, SIGTERM);
  probe.wait_end();
}

// report\xE9.txt shown as text is report\uFFFD.txt, the file beside it: started on the first, the
// program takes nothing and says why in a notice over its window. Started on it and a good path, it takes
// neither, and the notice says so.
TEST_F(ParcelryStart, APathThatIsNotUtf8IsRefusedWithANotice) {
  for (const bool with_another : {false, true}) {
    SCOPED_TRACE(with_another ? "with another path" : "alone");
    Probe probe;
    const fs::path latin1 = probe.dir / "report\xE9.txt";
    testing_support::write_file(latin1, "latin-1");
    testing_support::write_file(probe.dir / "report\xEF\xBF\xBD.txt", "another file");
    fs::create_directory(probe.dir / "photos");
    std::vector<std::string> args{"encrypt", latin1.string()};
    if (with_another) args.push_back((probe.dir / "photos").string());
    probe.start(args);
    if (with_another) {
      expect_refused_with_a_notice(probe,
                                   "None of the 2 items were taken, because one of their names is not valid text: ",
                                   ". Rename it and try again.");
    } else {
      expect_refused_with_a_notice(
          probe, "This item was not taken because its name is not valid text: ", ". Rename it and try again.");
    }
  }
}

// A list on standard input is refused whole, as one on the command line is, when a line of it can be
// no path; the notice names that line and says that none of the list was taken.
TEST_F(ParcelryStart, AListOnStandardInputWithALineThatIsNotUtf8IsRefusedWithANotice) {
  Probe probe;
  const std::string input = "/tmp/first.txt\n/tmp/bad\xff line\n/tmp/third.txt\n";
  probe.start({"encrypt", "--paths-from-stdin"}, &input);
  expect_refused_with_a_notice(probe, "None of the 3 items were taken, because one of their names is not valid text: ",
                               ". Rename it and try again.");
}

// Started on 3,000 such names, the notice names a few and counts the rest: it fits on the screen (1280 x
// 1024), and so does its OK button.
TEST_F(ParcelryStart, ANoticeOfThousandsOfRefusedNamesFitsOnTheScreen) {
  Probe probe;
  std::vector<std::string> args{"encrypt"};
  for (int i = 0; i < 3000; ++i) args.push_back((probe.dir / ("report\xE9 " + std::to_string(i) + ".txt")).string());
  probe.start(args);
  ASSERT_TRUE(probe.answer_of("launch")) << "the page never asked for the launch intent";
  const Found notice = wait_for_notice();
  ASSERT_NE(notice.window, 0u) << "no notice was shown";
  EXPECT_LE(notice.height, 1024);
  EXPECT_LE(notice.width, 1280);
  kill(probe.pid, SIGTERM);
  probe.wait_end();
}

// A mail holding an archive attachment.
fs::path write_archive_mail(const fs::path& mail) {
  testing_support::write_file(mail,
                              "From: a@example.org\nTo: b@example.org\nSubject: test\nMIME-Version: 1.0\n"
                              "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B\n"
                              "Content-Type: application/octet-stream; name=\"report.zip\"\n"
                              "Content-Disposition: attachment; filename=\"report.zip\"\n"
                              "Content-Transfer-Encoding: base64\n\nUEsDBHRlc3Q=\n--B--\n");
  return mail;
}

// The saved mail folders in a temporary folder.
std::vector<fs::path> mail_folders_in(const fs::path& tmp) {
  std::vector<fs::path> found;
  for (const auto& item : fs::directory_iterator(tmp)) {
    if (item.path().filename().string().starts_with("parcelry-mail-")) found.push_back(item.path());
  }
  return found;
}

// A mail holding an archive attachment, read as a dropped mail is; the saved copy's folder.
fs::path read_mail_into_probe(Probe& probe) {
  const fs::path mail = write_archive_mail(probe.dir / "parcel.eml");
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
  // The file dialog makes GLib outgrow its first table of quarks, which it then drops on purpose; the
  // suppression for that names the dynamic loader, whose frames only the full unwinder reaches
  // (GLib keeps no frame pointers). The sanitizer build's other options stay as they are.
  const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
  std::string full_unwind = sanitizer_options == nullptr ? "" : std::string(sanitizer_options) + ":";
  full_unwind += "fast_unwind_on_malloc=0";
  probe.start({}, nullptr, "",
              {{"HOME", home.string()},
               {"XDG_DATA_HOME", data.string()},
               {"XDG_CACHE_HOME", cache.string()},
               {"XDG_CONFIG_HOME", (home / ".config").string()},
               {"ASAN_OPTIONS", full_unwind},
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

// A read in flight: the first mail's attachment is saved, the second mail (190 MiB of line breaks, a
// pipe being refused as a mail) is most likely still being read when the program is told to stop. Its
// folder goes all the same.
TEST_F(ParcelryStart, SavedMailIsDeletedOnATerminationSignalDuringARead) {
  Probe probe;
  const fs::path tmp = probe.dir / "tmp";
  fs::create_directory(tmp);
  const fs::path first = write_archive_mail(probe.dir / "parcel.eml");
  const fs::path second = probe.dir / "long.eml";
  {
    std::ofstream out(second, std::ios::binary);
    out << "From: a@example.org\nSubject: lines\nContent-Type: text/plain; charset=utf-8\n\n";
    const std::string breaks(size_t{1} << 20, '\n');
    for (int i = 0; i < 190; ++i) out.write(breaks.data(), static_cast<std::streamsize>(breaks.size()));
  }
  probe.start({}, nullptr, first.string() + "\n" + second.string(), {{"TMPDIR", tmp.string()}});
  std::vector<fs::path> saved;
  window_probe::wait_until([&] {
    for (const fs::path& folder : mail_folders_in(tmp)) {
      if (fs::exists(folder / "report.zip")) saved.push_back(folder);
    }
    return !saved.empty();
  });
  ASSERT_EQ(saved.size(), 1u) << "the first mail's attachment was saved twice";
  ASSERT_TRUE(probe.answer_of("launch"));
  kill(probe.pid, SIGTERM);
  const int status = probe.wait_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(mail_folders_in(tmp).empty());
}

// Folders of programs that ended without their exit (killed, or power lost) go at the next start;
// a folder of a window still open stays.
TEST_F(ParcelryStart, StartRemovesOnlyMailFoldersOfProgramsThatAreGone) {
  Probe probe;
  const fs::path tmp = probe.dir / "tmp";
  fs::create_directory(tmp);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string own_start;
  for (int i = 0; i < 20; ++i) fields >> own_start;
  const fs::path abandoned = tmp / ("parcelry-mail-" + std::to_string(gone) + "-1-aB3dE9");
  const fs::path open_window = tmp / ("parcelry-mail-" + std::to_string(getpid()) + "-" + own_start + "-aB3dE9");
  for (const fs::path& folder : {abandoned, open_window}) {
    fs::create_directory(folder);
    testing_support::write_file(folder / "report.zip", "saved");
  }
  probe.start({}, nullptr, "", {{"TMPDIR", tmp.string()}});
  ASSERT_TRUE(probe.answer_of("launch"));
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(open_window / "report.zip"));
  kill(probe.pid, SIGTERM);
  probe.wait_end();
  EXPECT_TRUE(fs::exists(open_window / "report.zip")) << "the exit deleted another program's folder";
}

}  // namespace
