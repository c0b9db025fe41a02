#include "browser/drag_signals.hpp"

#include <gtk/gtk.h>

#include "notice/notice.hpp"

namespace browser {

namespace {

// GTK emits drag-leave just before drag-drop. A leave is therefore held back until the main loop is
// idle again: a drop that follows cancels it, so the page sees enter, then drop, and never a leave
// in between.
struct Relay {
  Drops* drops = nullptr;
  bool inside = false;
  guint pending_leave = 0;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_uris(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

void cancel_pending_leave(Relay* relay) {
  if (relay->pending_leave) g_source_remove(relay->pending_leave);
  relay->pending_leave = 0;
}

gboolean send_leave(gpointer data) {
  auto* relay = static_cast<Relay*>(data);
  relay->pending_leave = 0;
  relay->inside = false;
  relay->drops->forward({WindowDragEvent::Kind::Leave, {}});
  return G_SOURCE_REMOVE;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* relay = static_cast<Relay*>(data);
  if (!offers_uris(context)) {
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (relay->pending_leave) {
    cancel_pending_leave(relay);  // left and came back within one turn of the loop: still inside
  } else if (!relay->inside) {
    relay->inside = true;
    relay->drops->forward({WindowDragEvent::Kind::Enter, {}});
  } else {
    relay->drops->forward({WindowDragEvent::Kind::Over, {}});
  }
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* relay = static_cast<Relay*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (relay->inside && !relay->pending_leave) relay->pending_leave = g_idle_add(send_leave, relay);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* relay = static_cast<Relay*>(data);
  cancel_pending_leave(relay);
  if (!offers_uris(context)) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    if (relay->inside) send_leave(relay);
    return TRUE;
  }
  gtk_drag_get_data(widget, context, uri_list_atom(), time);  // answered by drag-data-received
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* relay = static_cast<Relay*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gchar** uris = selection ? gtk_selection_data_get_uris(selection) : nullptr;
  std::vector<std::string> paths = local_paths_of_uris(uris);
  g_strfreev(uris);
  cancel_pending_leave(relay);
  relay->inside = false;
  const size_t dropped = paths.size();
  const std::vector<std::string> refused = relay->drops->forward({WindowDragEvent::Kind::Drop, std::move(paths)});
  gtk_drag_finish(context, refused.empty(), FALSE, time);
  if (!refused.empty()) {
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    notice::show_notice(gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr,
                        notice::unreadable_names_sentence(refused, dropped));
  }
}

void free_relay(gpointer data) {
  auto* relay = static_cast<Relay*>(data);
  cancel_pending_leave(relay);
  delete relay;
}

}  // namespace

std::vector<std::string> local_paths_of_uris(const char* const* uris) {
  std::vector<std::string> paths;
  for (const char* const* uri = uris; uri && *uri; ++uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);  // none for a non-file or malformed URI
    const bool local = path && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
    if (local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

void relay_drags(GtkWidget* view, Drops& drops) {
  auto* relay = new Relay{&drops};
  g_object_set_data_full(G_OBJECT(view), "nebbet-drag-relay", relay, free_relay);
  // File lists only; the handlers below decide every drag themselves.
  gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(view);
  // Connected before WebKit's class handlers run; each stops the emission there.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), relay);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), relay);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), relay);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), relay);
}

}  // namespace browser
