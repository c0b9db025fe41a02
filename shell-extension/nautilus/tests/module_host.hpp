#pragma once
// The file manager's side of a module, for tests: loading it, registering its types with a type
// module, and asking its menu provider for the items of a selection.
#include <gmodule.h>
#include <nautilus-extension.h>

#include <string>
#include <vector>

namespace nautilus_test {

struct LoadedModule {
  GModule* module = nullptr;
  NautilusMenuProvider* provider = nullptr;  // a new object of the module's provider type
  void (*shutdown)() = nullptr;
  std::string error;  // why loading failed, when it did
};

// Loads the module at path as GNOME Files does (once per process: its types stay registered for the
// life of the process) and makes its menu provider.
LoadedModule load_module(const std::string& path);

// The provider's items for the files, in their order (a list the caller frees).
GList* items_for(NautilusMenuProvider* provider, const std::vector<NautilusFileInfo*>& files);

// The item of the given title in the top entry's submenu; a new reference, or null.
NautilusMenuItem* find_item(GList* items, const std::string& title);

}  // namespace nautilus_test
