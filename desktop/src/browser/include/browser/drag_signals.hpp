#pragma once
// GTK's drag signals on the web view, turned into the window's drag-and-drop events for Drops.
// WebKit's own handlers never run for a drag from outside, so the view never navigates to a dropped
// file. Main thread only.
#include <string>
#include <vector>

#include "browser/drops.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkSelectionData GtkSelectionData;

namespace browser {

// Relays the drags over `view` (the web view) to `drops` for as long as the view lives.
void relay_drags(GtkWidget* view, Drops& drops);

// The local paths among a text/uri-list selection; other URIs are left out.
std::vector<std::string> local_paths_of_uris(const char* const* uris);

}  // namespace browser
