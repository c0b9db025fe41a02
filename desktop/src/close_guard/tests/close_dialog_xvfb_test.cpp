// The close guard on a real GTK window under Xvfb: a close request during a job shows the dialog,
// "Close" cancels the job and the window goes, "Keep open" keeps both.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "close_guard/close_guard.hpp"
#include "fake_app.hpp"
#include "host/host.hpp"
#include "jobs/job_commands.hpp"
#include "recording_channel.hpp"
#include "test_support.hpp"
#include "xvfb.hpp"

namespace close_guard {
namespace {

namespace ts = testing_support;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Pred>
bool spin_until(Pred pred, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  const auto end = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
  while (!pred()) {
    if (limit && std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

GtkWidget* find_dialog() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// The dialog's question (its primary text) or its body (the secondary text).
std::string dialog_text(GtkWidget* dialog, const char* which = "secondary-text") {
  gchar* text = nullptr;
  g_object_get(dialog, which, &text, nullptr);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

GtkWidget* button_labelled(GtkWidget* dialog, const char* label) {
  for (int response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL}) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    if (button != nullptr && std::string(gtk_button_get_label(GTK_BUTTON(button))) == label) return button;
  }
  return nullptr;
}

class CloseDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ready_ = testing_support::start_display(&display_failure_); }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no X server: " << display_failure_;
    fs::create_directories(dir / "in");
    ts::write_file(dir / "in/data.bin", ts::pseudo_random_bytes(1 << 20, 1));
  }

  // Starts a protect job held in its first progress report, so it runs until the test lets it go.
  uint64_t start_held_job() {
    contract::ProtectRequest request;
    request.inputs = {(dir / "in/data.bin").string()};
    request.passphrase = kzq::SecretBytes(std::string_view("a good long passphrase"));
    auto reply = jobs::start_protect(jobs, request, channel);
    EXPECT_TRUE(reply.ok());
    EXPECT_TRUE(channel->wait_for(1));
    return reply ? reply->job : 0;
  }

  std::vector<std::string> folder() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir / "in")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  static inline bool ready_ = false;
  static inline std::string display_failure_;
  ts::TempDir dir;
  jobs::JobsPtr jobs = std::make_shared<jobs::Jobs>();
  CloseGuardPtr guard = std::make_shared<CloseGuard>();
  std::shared_ptr<testing_support::RecordingChannel> channel =
      std::make_shared<testing_support::RecordingChannel>(true);
};

TEST_F(CloseDialog, CloseCancelsTheJobAndTheWindowGoes) {
  testing_support::FakeApp app(testing_support::FakeApp::Main::Loop, testing_support::FakeApp::Window::Gtk);
  install_close_guard(app, guard, jobs);
  start_held_job();

  app.request_close();
  ASSERT_TRUE(spin_until([] { return find_dialog() != nullptr; }));
  GtkWidget* dialog = find_dialog();
  // The question is the title, the primary text and the name a screen reader gives the dialog; the
  // body is the secondary text.
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Close Nebbet?");
  EXPECT_EQ(dialog_text(dialog, "text"), "Close Nebbet?");
  EXPECT_EQ(std::string(atk_object_get_name(gtk_widget_get_accessible(dialog))), "Close Nebbet?");
  EXPECT_EQ(dialog_text(dialog), "A job is still running. Closing cancels it.");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), app.window());
  EXPECT_FALSE(app.gone());
  app.request_close();  // a second request while asking: no second dialog
  spin_until([] { return false; }, 100ms);
  int dialogs = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) dialogs += GTK_IS_MESSAGE_DIALOG(l->data) ? 1 : 0;
  g_list_free(all);
  EXPECT_EQ(dialogs, 1);

  GtkWidget* close = button_labelled(dialog, "Close");
  ASSERT_NE(close, nullptr);
  ASSERT_NE(button_labelled(dialog, "Keep open"), nullptr);
  gtk_button_clicked(GTK_BUTTON(close));
  channel->release();  // the job sees its flag at its next check
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(spin_until([&] { return app.gone(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto events = channel->wait_for_end();
  EXPECT_EQ(events.back(),
            R"({"kind":"failed","failure":{"kind":"cancelled","message":"Cancelled. Nothing was written."}})");
  EXPECT_EQ(folder(), std::vector<std::string>{"data.bin"});  // no archive, no temporary file
}

TEST_F(CloseDialog, KeepOpenKeepsTheWindowAndTheJob) {
  testing_support::FakeApp app(testing_support::FakeApp::Main::Loop, testing_support::FakeApp::Window::Gtk);
  install_close_guard(app, guard, jobs);
  const uint64_t id = start_held_job();
  guard->unsaved = true;

  app.request_close();
  ASSERT_TRUE(spin_until([] { return find_dialog() != nullptr; }));
  GtkWidget* dialog = find_dialog();
  EXPECT_EQ(dialog_text(dialog),
            "A job is still running, and closing cancels it. The passphrase on screen is shown only here.");
  GtkWidget* keep = button_labelled(dialog, "Keep open");
  ASSERT_NE(keep, nullptr);
  gtk_button_clicked(GTK_BUTTON(keep));
  EXPECT_FALSE(spin_until([&] { return app.gone(); }, 300ms));
  EXPECT_EQ(find_dialog(), nullptr);
  EXPECT_FALSE(guard->prompting);

  // Nothing was cancelled: the job finishes its archive.
  channel->release();
  auto events = channel->wait_for_end();
  EXPECT_EQ(events.back().rfind(R"({"kind":"done")", 0), 0u) << events.back();
  EXPECT_FALSE(jobs::cancel_job(*jobs, id));
  // The passphrase is still on screen, so the next request asks again; Escape counts as "Keep open".
  app.request_close();
  ASSERT_TRUE(spin_until([] { return find_dialog() != nullptr; }));
  EXPECT_EQ(dialog_text(find_dialog()),
            "The passphrase on screen is shown only here. Without it the archive cannot be opened. Close only if you "
            "have saved it.");
  gtk_dialog_response(GTK_DIALOG(find_dialog()), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_FALSE(spin_until([&] { return app.gone(); }, 300ms));
  guard->unsaved = false;
  app.request_close();
  EXPECT_TRUE(spin_until([&] { return app.gone(); }));  // nothing at stake: closes
}

}  // namespace
}  // namespace close_guard
