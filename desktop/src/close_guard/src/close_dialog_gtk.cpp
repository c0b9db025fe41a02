// The guard on a GTK window: a message dialog that does not block the event loop.
#include <gtk/gtk.h>

#include <mutex>

#include "close_guard/close_guard.hpp"
#include "host/host.hpp"

namespace close_guard {

namespace {

// Whether the window is gone, shared with its "destroy" handler: a waiting thread that finishes after
// the window has gone (and the app with it) must not reach the app any more.
struct WindowState {
  std::recursive_mutex mutex;  // the destroy handler may run inside destroy_window on the main thread
  bool gone = false;
  bool watching = false;
};

class GtkGuardedWindow final : public GuardedWindow {
 public:
  explicit GtkGuardedWindow(host::App& app) : app_(app), state_(std::make_shared<WindowState>()) {}

  void show_dialog(const char* title, const char* body, std::function<void(bool)> answer) override {
    GtkWindow* owner = app_.window();
    watch_destroy(owner);
    const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
    // The question is the dialog's primary text as well as its title (many desktops show no title on a
    // dialog), and its name for screen readers, which would otherwise hear only the kind: "Information".
    GtkWidget* dialog = gtk_message_dialog_new(owner, flags, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", title);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body);
    gtk_window_set_title(GTK_WINDOW(dialog), title);
    atk_object_set_name(gtk_widget_get_accessible(dialog), title);
    gtk_dialog_add_button(GTK_DIALOG(dialog), kKeepOpenButton, GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), kCloseButton, GTK_RESPONSE_OK);
    auto* handler = new std::function<void(bool)>(std::move(answer));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(&GtkGuardedWindow::on_response), handler,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); }, GConnectFlags(0));
    gtk_widget_show(dialog);
  }

  void destroy_window() override {
    std::lock_guard lock(state_->mutex);
    if (!state_->gone) app_.destroy_window();
  }

 private:
  static void on_response(GtkDialog* dialog, gint response, gpointer data) {
    // Escape and the close box answer GTK_RESPONSE_DELETE_EVENT: not a confirmation.
    auto answer = std::move(*static_cast<std::function<void(bool)>*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));  // frees `data`
    if (answer) answer(response == GTK_RESPONSE_OK);
  }

  void watch_destroy(GtkWindow* owner) {
    if (owner == nullptr) return;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->watching) return;
      state_->watching = true;
    }
    auto* held = new std::shared_ptr<WindowState>(state_);
    g_signal_connect_data(
        owner, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
          auto& state = *static_cast<std::shared_ptr<WindowState>*>(data);
          std::lock_guard lock(state->mutex);
          state->gone = true;
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<WindowState>*>(data); },
        GConnectFlags(0));
  }

  host::App& app_;
  std::shared_ptr<WindowState> state_;
};

}  // namespace

void install_close_guard(host::App& app, CloseGuardPtr guard, jobs::JobsPtr jobs) {
  auto window = std::make_shared<GtkGuardedWindow>(app);
  app.set_leave_page_guard([guard, jobs] { return may_leave_page(*guard, *jobs); });
  app.on_page_lost([guard, jobs](bool reloading) { return page_lost(*guard, *jobs, reloading); });
  app.set_close_request_handler(
      [guard = std::move(guard), jobs = std::move(jobs), window] { return on_close_requested(guard, jobs, window); });
}

}  // namespace close_guard
