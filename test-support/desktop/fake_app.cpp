/*
 * Stands in for the host's App in tests: spawned tasks run on threads of their own, and
 * run_on_main either calls at once or queues the function on the default GLib main context. With
 * Window::Gtk a real toplevel window is shown whose delete-event asks the close handler. The
 * destructor waits for every spawned task while turning the loop, joins the threads, destroys a
 * window still standing and drains queued callbacks, so none runs after the object is gone.
 */
#include "fake_app.hpp"

#include <gtk/gtk.h>

#include <chrono>

namespace testing_support {

FakeApp::FakeApp(Main main, Window window) : main_(main) {
  if (window == Window::None) return;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Nebbet");
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* app = static_cast<FakeApp*>(self);
                     // Returning TRUE stops the delete-event and the window stays; with no
                     // handler, or one that allows closing, GTK goes on to destroy it.
                     return app->allow_close_ && !app->allow_close_() ? TRUE : FALSE;
                   }),
                   this);
  g_signal_connect(window_, "destroy",
                   G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<FakeApp*>(self)->gone_ = true; }), this);
  gtk_widget_show(GTK_WIDGET(window_));
}

FakeApp::~FakeApp() {
  // A task may be waiting for the main loop, so the loop keeps turning until every task has ended.
  while (finished_.load() < spawned_) {
    // With Main::Caller nothing turns the loop here; the loop only waits for the tasks, a
    // millisecond at a time.
    if (main_ == Main::Loop) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : workers_) t.join();
  if (window_ != nullptr && !gone_) gtk_widget_destroy(GTK_WIDGET(window_));
  if (main_ == Main::Loop) {
    // A destroy or another function still queued by a thread must not outlive us.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
}

void FakeApp::spawn(std::function<void()> task) {
  // Counted before the thread exists, so the destructor already waits for it.
  ++spawned_;
  std::lock_guard lock(workers_mutex_);
  workers_.emplace_back([this, task = std::move(task)] {
    task();
    ++finished_;
  });
}

void FakeApp::run_on_main(std::function<void()> fn) {
  if (main_ == Main::Caller) {
    fn();
    return;
  }
  g_idle_add(
      +[](gpointer data) -> gboolean {
        // The function was allocated below for this one call; the unique_ptr deletes it after
        // running, and G_SOURCE_REMOVE makes the source fire once.
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
        (*f)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)));
}

void FakeApp::destroy_window() {
  run_on_main([this] {
    // The window is checked when the loop runs this, not when it is queued.
    if (window_ != nullptr && !gone_) gtk_widget_destroy(GTK_WIDGET(window_));
  });
}

void FakeApp::request_close() {
  if (window_ == nullptr || gone_) return;
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window_))));
  event->any.send_event = TRUE;
  // gtk_widget_event returns TRUE when a handler stopped the event; otherwise the window is
  // destroyed, as a window manager's close would do.
  if (!gtk_widget_event(GTK_WIDGET(window_), event)) gtk_widget_destroy(GTK_WIDGET(window_));
  gdk_event_free(event);
}

}  // namespace testing_support
