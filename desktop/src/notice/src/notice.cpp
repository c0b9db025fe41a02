#include "notice/notice.hpp"

#include <gtk/gtk.h>

#include "kzq/utf8.hpp"

namespace notice {

std::vector<std::string> unreadable_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> found;
  for (const std::string& path : paths) {
    if (!kzq::is_utf8(path)) found.push_back(path);
  }
  return found;
}

namespace {

// At most this many names in one notice; the rest are counted. However many items a launch or a drop
// brings, the dialog stays short enough for its button to be on screen.
constexpr size_t kNamesShown = 5;
// A name longer than this (in characters) keeps its start and its end, where the file's own name is.
constexpr long kNameStart = 60;
constexpr long kNameEnd = 100;

// The name with bad bytes as U+FFFD, then by the program's one rule for an outside name: controls,
// format characters, separators and default-ignorable characters written as codes.
std::string escaped_name(std::string_view path) { return kzq::escape_controls(kzq::utf8_lossy(path)); }

// Set apart from the sentence around it (first-strong isolate ... pop directional isolate).
std::string isolated(const std::string& text) { return "\u2068" + text + "\u2069"; }

std::string middle_shortened(const std::string& text) {
  const long length = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
  if (length <= kNameStart + 1 + kNameEnd) return text;
  const char* head_end = g_utf8_offset_to_pointer(text.c_str(), kNameStart);
  const char* tail = g_utf8_offset_to_pointer(text.c_str(), length - kNameEnd);
  return std::string(text.c_str(), head_end) + "\u2026" + std::string(tail);
}

// 2995 as "2,995".
std::string grouped(size_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace

std::string shown_name(std::string_view path) { return isolated(escaped_name(path)); }

std::string unreadable_names_sentence(const std::vector<std::string>& paths) {
  return unreadable_names_sentence(paths, paths.size());
}

std::string unreadable_names_sentence(const std::vector<std::string>& refused, size_t listed) {
  std::string list;
  for (size_t i = 0; i < refused.size() && i < kNamesShown; ++i) {
    list += (list.empty() ? "" : ", ") + isolated(middle_shortened(escaped_name(refused[i])));
  }
  if (refused.size() > kNamesShown) list += " and " + grouped(refused.size() - kNamesShown) + " more";
  const bool one = refused.size() == 1;
  const std::string rename = one ? ". Rename it and try again." : ". Rename them and try again.";
  // Items whose names are fine were left out too: the sentence must not read as if they were taken.
  if (listed > refused.size()) {
    return "None of the " + grouped(listed) + " items were taken, because " +
           (one ? "one of their names is" : grouped(refused.size()) + " of their names are") +
           " not valid text: " + list + rename;
  }
  if (one) return "This item was not taken because its name is not valid text: " + list + rename;
  return "These items were not taken because their names are not valid text: " + list + rename;
}

void show_notice(GtkWindow* owner, const std::string& sentence) {
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(owner, flags, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", sentence.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kNoticeTitle);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

}  // namespace notice
