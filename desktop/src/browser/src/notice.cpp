/*
 * Finds paths that are not UTF-8, turns names into a display form that cannot disguise itself, and
 * builds the warning sentence shown in a modal dialog.
 */
#include "browser/notice.hpp"

#include <gtk/gtk.h>

#include <cstdio>

#include "kzq/utf8.hpp"

namespace browser {

std::vector<std::string> unreadable_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  for (const std::string& path : paths) {
    // Offending paths keep their original bytes and input order.
    if (!kzq::is_utf8(path)) found.push_back(path);
  }
  return found;
}

std::string shown_name(std::string_view path) {
  const std::string text = kzq::utf8_lossy(path);
  // FSI and PDI wrap the name so right-to-left text inside it cannot reorder the rest of the
  // sentence.
  std::string shown = "\u2068";  // first-strong isolate
  const char* const end = text.c_str() + text.size();
  for (const char* at = text.c_str(); at < end;) {
    const gunichar c = g_utf8_get_char(at);
    const char* next = g_utf8_next_char(at);
    char escaped[16];
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
      shown += escaped;
    } else if ((c >= 0x80 && c <= 0x9F) || g_unichar_type(c) == G_UNICODE_FORMAT) {
      std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      shown += escaped;
    } else {
      shown.append(at, next);
    }
    at = next;
  }
  return shown + "\u2069";  // pop directional isolate
}

std::string unreadable_names_sentence(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) list += (list.empty() ? "" : ", ") + shown_name(path);
  // Exactly one path gets the singular wording; any other count, zero included, gets the plural.
  if (paths.size() == 1) {
    return "This item was not taken because its name is not valid text: " + list + ". Rename it and try again.";
  }
  return "These items were not taken because their names are not valid text: " + list + ". Rename them and try again.";
}

void show_notice(GtkWindow* owner, const std::string& sentence) {
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(owner, flags, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", sentence.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kNoticeTitle);
  // The dialog is not waited on; any response destroys it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace browser
