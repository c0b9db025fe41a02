#pragma once
// The page's right-click menu offers editing and nothing else: no Reload, Back, Forward, Stop, link,
// image or inspector items, which could throw away what the page shows only once.
#include <webkit2/webkit2.h>

namespace host {

// Leaves only Cut, Copy, Paste and Select All (those WebKit offered for what was clicked), in their
// order; false when nothing is left, and then no menu is shown at all.
bool keep_editing_items(WebKitContextMenu* menu);

}  // namespace host
