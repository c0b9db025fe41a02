#include "shown_secret.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace host {
namespace {

// The two places a text copied or selected in the page lands, and that another program can paste from.
const GdkAtom kSelections[] = {GDK_SELECTION_CLIPBOARD, GDK_SELECTION_PRIMARY};

// Empties a selection, whoever owns it: taking it over first lets it go even when another program
// holds it; released, it has no owner and pastes nothing.
void empty_selection(GtkClipboard* clipboard) {
  gtk_clipboard_set_text(clipboard, "", 0);
  gtk_clipboard_clear(clipboard);
}

bool holds(const gchar* text, const WipedText& secret) { return text != nullptr && secret.str() == text; }

}  // namespace

void empty_selections_holding(WipedText secret) {
  auto shared = std::make_shared<const WipedText>(std::move(secret));
  using Held = std::shared_ptr<const WipedText>;
  for (GdkAtom which : kSelections) {
    gtk_clipboard_request_text(
        gtk_clipboard_get(which),
        +[](GtkClipboard* clipboard, const gchar* text, gpointer data) {
          std::unique_ptr<Held> held(static_cast<Held*>(data));
          if (holds(text, **held)) empty_selection(clipboard);
          wipe_c_string(const_cast<gchar*>(text));  // GTK's copy, freed after this returns
        },
        new Held(shared));
  }
}

void empty_selections_holding_now(const WipedText& secret) {
  for (GdkAtom which : kSelections) {
    GtkClipboard* clipboard = gtk_clipboard_get(which);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (holds(text, secret)) empty_selection(clipboard);
    wipe_c_string(text);
    g_free(text);
  }
}

}  // namespace host
