/*
 * Runs the file pickers against real GTK file chooser dialogs on the private display, with the
 * test thread playing the user. Each picker call runs on a std::async thread and returns only once
 * its dialog is answered, while the test thread keeps the main loop going. open_chooser waits for
 * the dialog to show, answer or accept_all_in select files and send a response, and wait_for keeps
 * iterating until the picker's future is ready. The fixture files give archives, a plain file, an
 * empty folder and a folder of two files. Names that are not valid UTF-8 must end in a notice and
 * no result.
 */
#include "browser/pickers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "gtk_display.hpp"
#include "fake_app.hpp"
#include "host/host.hpp"
#include "test_support.hpp"

namespace browser {
namespace {

namespace fs = std::filesystem;
using testing::iterate_until;
using testing::PrivateDisplay;
using testing_support::TempDir;
using testing_support::write_file;

GtkFileChooser* open_chooser() {
  // Keeps the last visible file chooser among the toplevels; the wait ends only when one is
  // visible, since the picker's thread may not have shown it yet.
  GtkFileChooser* found = nullptr;
  iterate_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        found = GTK_FILE_CHOOSER(w->data);
      }
    }
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

std::vector<std::string> selected(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  // The list and each filename in it are newly allocated, and g_slist_free_full frees them
  // together.
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* f = files; f; f = f->next) paths.emplace_back(static_cast<char*>(f->data));
  g_slist_free_full(files, g_free);
  // Sorted so comparisons with an expected list don't depend on the order GTK gives.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Selects `paths` in the open dialog one after the other and answers it with `response`.
void answer(GtkFileChooser* chooser, const std::vector<fs::path>& paths, int response) {
  ASSERT_TRUE(chooser);
  bool all = true;
  for (const fs::path& p : paths) {
    gtk_file_chooser_select_filename(chooser, p.c_str());
    // Runs the loop until the chooser lists the path as selected, so the response below never
    // comes before the selection has taken.
    all = all && iterate_until([&] {
            const std::vector<std::string> now = selected(chooser);
            return std::find(now.begin(), now.end(), p.string()) != now.end();
          });
  }
  // Any response closes the dialog and lets the picker's thread return; Cancel is sent when a file
  // did not get selected, so that the thread always ends.
  gtk_dialog_response(GTK_DIALOG(chooser), all ? response : GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(all) << "the dialog did not select the files";
}

// Opens `folder` in the dialog and selects everything in it, as a user does with Ctrl+A, then accepts;
// a dialog that will not select exactly `all` is cancelled, so that the picker's thread always ends.
void accept_all_in(GtkFileChooser* chooser, const fs::path& folder, std::vector<std::string> all) {
  ASSERT_TRUE(chooser);
  // Sorted to match selected(), which sorts too.
  std::sort(all.begin(), all.end());
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  // Select only once the folder's listing is shown: before that the view has no model to select in.
  const gint64 listed = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
  // Half a second of main-loop iterations, counted from when the folder was set.
  iterate_until([&] { return g_get_monotonic_time() > listed; });
  const bool chosen = iterate_until([&] {
    // Select-all is repeated on each pass until the selection is exactly `all`, so files listed
    // late are picked up.
    gtk_file_chooser_select_all(chooser);
    return selected(chooser) == all;
  });
  gtk_dialog_response(GTK_DIALOG(chooser), chosen ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(chosen) << "the dialog did not select the files";
}

// Polls the future without blocking, so GTK events keep being handled while the picker's thread
// waits for its answer.
template <class T>
T wait_for(std::future<T>& result) {
  EXPECT_TRUE(iterate_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return result.get();
}

class Pickers : public ::testing::Test {
 protected:
  // b.ZIP has its extension in capitals, and many holds two files, one with a space in its name.
  void SetUp() override {
    if (!PrivateDisplay::ensure()) GTEST_SKIP() << "no X server (Xvfb) to open windows on";
    write_file(dir_ / "a.kzqz", "a");
    write_file(dir_ / "b.ZIP", "b");
    write_file(dir_ / "c.txt", "c");
    fs::create_directory(dir_ / "sub");
    fs::create_directory(dir_ / "many");
    write_file(dir_ / "many" / "one", "1");
    write_file(dir_ / "many" / "two words", "2");
  }
  TempDir dir_;
  testing_support::FakeApp app_{testing_support::FakeApp::Main::Loop};
};

// The archive dialog opens one file at a time under the named filter; choosing b.ZIP gives back
// its full path.
TEST_F(Pickers, ArchiveDialogOffersEncryptedArchivesAndGivesTheFile) {
  auto result = std::async(std::launch::async, [&] { return pick_archive(app_); });
  GtkFileChooser* chooser = open_chooser();
  ASSERT_TRUE(chooser);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  ASSERT_TRUE(filter);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "Encrypted archives");
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  answer(chooser, {dir_ / "b.ZIP"}, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(wait_for(result), (dir_ / "b.ZIP").string());
}

// A Cancel response and a closed window (DELETE_EVENT) both give nullopt, the second even with a
// file selected.
TEST_F(Pickers, CancellingGivesNone) {
  auto archive = std::async(std::launch::async, [&] { return pick_archive(app_); });
  answer(open_chooser(), {}, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(wait_for(archive), std::nullopt);

  auto inputs = std::async(std::launch::async, [&] { return pick_inputs(app_, false); });
  answer(open_chooser(), {dir_ / "c.txt"}, GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(wait_for(inputs), std::nullopt);
}

// Without folders the dialog takes several files and has no filter; with folders it takes exactly
// one folder, given as a list of one, while pick_folder gives that path alone.
TEST_F(Pickers, InputsAreSeveralFilesOrExactlyOneFolder) {
  auto files = std::async(std::launch::async, [&] { return pick_inputs(app_, false); });
  GtkFileChooser* chooser = open_chooser();
  ASSERT_TRUE(chooser);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_FALSE(gtk_file_chooser_get_filter(chooser));
  // Everything in a folder of two files, chosen the way a user does with Ctrl+A.
  const std::vector<std::string> both{(dir_ / "many" / "one").string(), (dir_ / "many" / "two words").string()};
  gtk_file_chooser_set_current_folder(chooser, (dir_ / "many").c_str());
  // Select only once the folder's listing is shown: before that the view has no model to select in.
  const gint64 listed = g_get_monotonic_time() + G_USEC_PER_SEC / 2;
  // The same wait and select-all loop as accept_all_in, but the picker's result is checked here.
  iterate_until([&] { return g_get_monotonic_time() > listed; });
  const bool chosen = iterate_until([&] {
    gtk_file_chooser_select_all(chooser);
    return selected(chooser) == both;
  });
  gtk_dialog_response(GTK_DIALOG(chooser), chosen ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  std::optional<std::vector<std::string>> got = wait_for(files);
  ASSERT_TRUE(chosen && got);
  // Only the contents of the picker's result are checked, not its order.
  std::sort(got->begin(), got->end());
  EXPECT_EQ(*got, both);

  auto folder = std::async(std::launch::async, [&] { return pick_inputs(app_, true); });
  chooser = open_chooser();
  ASSERT_TRUE(chooser);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  answer(chooser, {dir_ / "sub"}, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(wait_for(folder), std::vector<std::string>{(dir_ / "sub").string()});

  auto one = std::async(std::launch::async, [&] { return pick_folder(app_); });
  answer(open_chooser(), {dir_ / "sub"}, GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(wait_for(one), (dir_ / "sub").string());
}

// The sentence of the notice dialog on screen, which is then closed; empty when none came.
std::string take_notice() {
  std::string text;
  iterate_until([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
      gchar* shown = nullptr;
      g_object_get(w->data, "text", &shown, nullptr);
      text = shown != nullptr ? shown : "";
      g_free(shown);
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
    }
    g_list_free(windows);
    return !text.empty();
  });
  return text;
}

// report\xE9.txt beside report\uFFFD.txt: chosen, the first must never come back as the second's path.
TEST_F(Pickers, ANameThatIsNotUtf8IsRefusedWithANotice) {
  // A choice of several, all of a folder, is refused whole, and the notice says that none was taken.
  const fs::path mixed = dir_ / "mixed";
  fs::create_directory(mixed);
  write_file(mixed / "c.txt", "c");
  // Both the temporary folder and mixed get both report files for .txt and .zip, so mixed holds 5
  // items, c.txt and four report files, of which 2 have names that are not valid text.
  for (const fs::path& folder : {dir_.path(), mixed}) {
    for (const char* extension : {".txt", ".zip"}) {
      write_file(folder / ("report\xE9" + std::string(extension)), "latin-1 name");
      write_file(folder / ("report\xEF\xBF\xBD" + std::string(extension)), "another file");
    }
  }
  // Names in notices are wrapped in U+2068 and U+2069 isolation marks.
  const auto shown = [](const fs::path& path) { return "\u2068" + path.string() + "\u2069"; };
  struct Case {
    const char* what;
    std::function<std::optional<std::vector<std::string>>()> pick;
    std::function<void(GtkFileChooser*)> choose;
    std::string notice;
  };
  const Case cases[] = {
      {"inputs", [&] { return pick_inputs(app_, false); },
       [&](GtkFileChooser* chooser) {
         std::vector<std::string> all;
         for (const auto& entry : fs::directory_iterator(mixed)) all.push_back(entry.path().string());
         accept_all_in(chooser, mixed, all);
       },
       "None of the 5 items were taken, because 2 of their names are not valid text: " +
           shown(mixed / "report\xEF\xBF\xBD.txt") + ", " + shown(mixed / "report\xEF\xBF\xBD.zip") +
           ". Rename them and try again."},
      {"archive",
       [&] {
         auto one = pick_archive(app_);
         // The single path is wrapped in a list so both cases share one result type.
         return one ? std::optional<std::vector<std::string>>({*one}) : std::nullopt;
       },
       [&](GtkFileChooser* chooser) { answer(chooser, {dir_ / "report\xE9.zip"}, GTK_RESPONSE_ACCEPT); },
       "This item was not taken because its name is not valid text: " + shown(dir_ / "report\xEF\xBF\xBD.zip") +
           ". Rename it and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs its picker on its own thread; the notice is read and closed before the
    // picker's result is expected to be nullopt.
    auto result = std::async(std::launch::async, c.pick);
    GtkFileChooser* chooser = open_chooser();
    ASSERT_TRUE(chooser);
    c.choose(chooser);
    EXPECT_EQ(take_notice(), c.notice);
    EXPECT_EQ(wait_for(result), std::nullopt);
  }
}

// Each local GFile gives its path with its bytes kept as they are, even when not UTF-8; one remote
// item makes the whole result nullopt.
TEST(LocalPathsOfFiles, AnyItemThatIsNotLocalGivesNone) {
  GSList* files = nullptr;
  files = g_slist_append(files, g_file_new_for_path("/tmp/x y"));
  files = g_slist_append(files, g_file_new_for_path("/tmp/bad\xFF"));
  EXPECT_EQ(local_paths_of_files(files), (std::vector<std::string>{"/tmp/x y", "/tmp/bad\xFF"}));
  files = g_slist_append(files, g_file_new_for_uri("sftp://host/remote.zip"));
  EXPECT_EQ(local_paths_of_files(files), std::nullopt);
  // The list holds a reference to each GFile, dropped along with the list.
  g_slist_free_full(files, g_object_unref);
}

}  // namespace
}  // namespace browser
