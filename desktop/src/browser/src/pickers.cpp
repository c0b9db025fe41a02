/*
 * Runs the system file chooser for a worker thread. run_dialog makes a heap Pending holding a
 * promise and posts work to the main thread that records the window and opens the dialog.
 * on_response turns the chosen GFiles into local paths, refuses the whole choice if any name is
 * not UTF-8, fulfils the promise and frees Pending. Meanwhile the worker waits on the future. The
 * public pickers only shape the Request and reduce the result to one item where needed.
 */
#include "browser/pickers.hpp"

#include <gtk/gtk.h>

#include <future>

#include "notice/notice.hpp"
#include "host/host.hpp"

namespace browser {

namespace {

using Choice = std::optional<std::vector<std::string>>;

// The dialog kind, whether several items may be chosen, and whether the archive filter is added.
struct Request {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool multiple = false;
  bool archives_only = false;
};

// Lives on the heap from run_dialog until on_response deletes it, since it must outlive the call
// that posts the dialog.
struct Pending {
  std::promise<Choice> done;
  GtkWindow* owner = nullptr;  // the window a notice is shown over
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  Choice choice;
  // Cancel, close or any other response leaves the choice empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    choice = local_paths_of_files(files);
    g_slist_free_full(files, g_object_unref);
    // An accepted dialog with no files counts as no choice.
    if (choice && choice->empty()) choice.reset();
  }
  gtk_native_dialog_destroy(dialog);
  // Drops the reference taken by gtk_file_chooser_native_new once the dialog is destroyed.
  g_object_unref(dialog);
  // Shown as text such a name would name another file (or none): the whole choice is refused.
  if (choice) {
    const std::vector<std::string> refused = notice::unreadable_paths(*choice);
    if (!refused.empty()) {
      notice::show_notice(pending->owner, notice::unreadable_names_sentence(refused, choice->size()));
      choice.reset();
    }
  }
  // This wakes the worker waiting in run_dialog. Pending is freed right after and nothing else
  // holds it.
  pending->done.set_value(std::move(choice));
  delete pending;
}

void open_dialog(const Request& request, Pending* pending) {
  // No transient parent is passed, so the dialog is not tied to the window.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, nullptr, request.action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.archives_only) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Encrypted archives");
    // Either case, as the extensions are matched when an archive is opened.
    gtk_file_filter_add_pattern(filter, "*.[kK][zZ][qQ][zZ]");
    gtk_file_filter_add_pattern(filter, "*.[zZ][iI][pP]");
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

Choice run_dialog(host::App& app, Request request) {
  auto* pending = new Pending;
  std::future<Choice> result = pending->done.get_future();
  // Capturing app by reference holds because on_response is connected only inside this lambda, so
  // run_dialog cannot return before the lambda has run.
  app.run_on_main([request, pending, &app] {
    pending->owner = app.window();
    open_dialog(request, pending);
  });
  // Blocks until the dialog answers, which is why the header limits callers to worker threads.
  return result.get();
}

std::optional<std::string> single(Choice choice) {
  // Only the first path is kept.
  if (!choice || choice->empty()) return std::nullopt;
  return std::move(choice->front());
}

}  // namespace

std::optional<std::vector<std::string>> local_paths_of_files(GSList* files) {
  std::vector<std::string> paths;
  for (GSList* item = files; item; item = item->next) {
    gchar* path = g_file_get_path(G_FILE(item->data));  // none for a file that is not local
    // A single non-local file makes the whole list none. An empty GSList gives an empty vector.
    if (!path) return std::nullopt;
    paths.emplace_back(path);
    g_free(path);
  }
  return paths;
}

std::optional<std::vector<std::string>> pick_inputs(host::App& app, bool folder) {
  if (folder) {
    // A folder choice is wrapped as a one-item list so both branches return the same shape.
    std::optional<std::string> chosen = single(run_dialog(app, {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, false}));
    if (!chosen) return std::nullopt;
    return std::vector<std::string>{std::move(*chosen)};
  }
  return run_dialog(app, {GTK_FILE_CHOOSER_ACTION_OPEN, true, false});
}

std::optional<std::string> pick_archive(host::App& app) {
  return single(run_dialog(app, {GTK_FILE_CHOOSER_ACTION_OPEN, false, true}));
}

std::optional<std::string> pick_folder(host::App& app) {
  return single(run_dialog(app, {GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, false}));
}

}  // namespace browser
