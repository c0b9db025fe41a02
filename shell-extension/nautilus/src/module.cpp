// The file manager's entry points (GNOME Files loads every module in its extension folder and calls
// these three): one menu provider whose items come from the context-menu extension beside this module.
#include <gio/gio.h>
#include <glib-object.h>
// The header declares the three entry points without C linkage; the file manager looks them up by
// their C names. (GLib's headers come first: they hold C++ templates.)
extern "C" {
#include <nautilus-extension.h>
}

#include "extension_library.hpp"
#include "menu_items.hpp"

namespace {

nautilus_menu::ExtensionLibrary* library = nullptr;
GType provider_type = 0;

struct MenuProvider {
  GObject parent;
};
struct MenuProviderClass {
  GObjectClass parent;
};

GList* get_file_items(NautilusMenuProvider*, GList* files) {
  return library != nullptr ? nautilus_menu::menu_items_for(*library, files) : nullptr;
}

GList* get_background_items(NautilusMenuProvider*, NautilusFileInfo*) { return nullptr; }

void menu_provider_init(gpointer iface, gpointer) {
  auto* menu = static_cast<NautilusMenuProviderInterface*>(iface);
  menu->get_file_items = &get_file_items;
  menu->get_background_items = &get_background_items;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module) {
  if (library == nullptr) {
    library = new nautilus_menu::ExtensionLibrary();
    // The menu stays empty, and the log says why.
    if (!library->loaded()) g_warning("Nebbet: no context menu: %s", library->error().c_str());
  }
  static const GTypeInfo info = {sizeof(MenuProviderClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                                 sizeof(MenuProvider),      0,       nullptr, nullptr};
  provider_type = g_type_module_register_type(module, G_TYPE_OBJECT, "ParcelryMenuProvider", &info, GTypeFlags(0));
  static const GInterfaceInfo menu_info = {&menu_provider_init, nullptr, nullptr};
  g_type_module_add_interface(module, provider_type, NAUTILUS_TYPE_MENU_PROVIDER, &menu_info);
}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* num_types) {
  static GType list[1];
  list[0] = provider_type;
  *types = list;
  *num_types = provider_type != 0 ? 1 : 0;
}

__attribute__((visibility("default"))) void nautilus_module_shutdown(void) {
  delete library;
  library = nullptr;
}

}  // extern "C"
