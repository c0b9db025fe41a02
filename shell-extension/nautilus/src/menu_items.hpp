#pragma once
// The extension's menu turned into the file manager's menu items: the top entry with its title, and
// under it each sub-command the extension shows for the selection, with its title and state.
#include <glib.h>

#include "extension_library.hpp"

namespace nautilus_menu {

// The items for the selected files (a list of NautilusFileInfo); null when the extension offers nothing.
GList* menu_items_for(const ExtensionLibrary& library, GList* files);

}  // namespace nautilus_menu
