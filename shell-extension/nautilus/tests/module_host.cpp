/*
 * Plays the file manager's part for tests. It opens a module's library, resolves its three entry
 * points and registers the module's types with a host type module. It then makes an object of the
 * single menu provider type the module lists. items_for passes a selection to that provider, and
 * find_item searches the submenus of the returned items by label. Failures end up in
 * LoadedModule::error instead of aborting.
 */
#include "module_host.hpp"

namespace nautilus_test {

namespace {

// The type module a file manager registers a module's types with; loading is done by the test.
struct HostModule {
  GTypeModule parent;
};
struct HostModuleClass {
  GTypeModuleClass parent;
};
gboolean host_load(GTypeModule*) { return TRUE; }
void host_unload(GTypeModule*) {}
// load and unload do nothing because load_module opens the library itself; the type module only
// has to succeed when it is used.
void host_class_init(gpointer klass, gpointer) {
  G_TYPE_MODULE_CLASS(klass)->load = &host_load;
  G_TYPE_MODULE_CLASS(klass)->unload = &host_unload;
}
// The function-local statics register the type once per process, so later calls return the same
// GType.
GType host_module_type() {
  static const GTypeInfo info = {sizeof(HostModuleClass), nullptr, nullptr, &host_class_init, nullptr, nullptr,
                                 sizeof(HostModule),      0,       nullptr, nullptr};
  static const GType type = g_type_register_static(G_TYPE_TYPE_MODULE, "NebbetHostModule", &info, GTypeFlags(0));
  return type;
}

}  // namespace

LoadedModule load_module(const std::string& path) {
  LoadedModule loaded;
  loaded.module = g_module_open(path.c_str(), static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
  if (loaded.module == nullptr) {
    loaded.error = g_module_error();
    return loaded;
  }
  gpointer initialize = nullptr, list_types = nullptr, shutdown = nullptr;
  if (!g_module_symbol(loaded.module, "nautilus_module_initialize", &initialize) ||
      !g_module_symbol(loaded.module, "nautilus_module_list_types", &list_types) ||
      !g_module_symbol(loaded.module, "nautilus_module_shutdown", &shutdown)) {
    loaded.error = "the module lacks an entry point";
    return loaded;
  }
  loaded.shutdown = reinterpret_cast<void (*)()>(shutdown);
  // The type module and the module stay: registered types cannot go while the process lives.
  GTypeModule* type_module = G_TYPE_MODULE(g_object_new(host_module_type(), nullptr));
  // Using the type module runs host_load, which always succeeds; this must happen before
  // initialize registers the module's types against it.
  if (!g_type_module_use(type_module)) {
    loaded.error = "the type module cannot be used";
    return loaded;
  }
  reinterpret_cast<void (*)(GTypeModule*)>(initialize)(type_module);
  const GType* types = nullptr;
  int count = 0;
  reinterpret_cast<void (*)(const GType**, int*)>(list_types)(&types, &count);
  // Exactly one listed type is accepted, and it must implement the menu provider interface; a
  // module listing two types fails here.
  if (count != 1 || !g_type_is_a(types[0], NAUTILUS_TYPE_MENU_PROVIDER)) {
    loaded.error = "the module lists no menu provider";
    return loaded;
  }
  loaded.provider = NAUTILUS_MENU_PROVIDER(g_object_new(types[0], nullptr));
  return loaded;
}

GList* items_for(NautilusMenuProvider* provider, const std::vector<NautilusFileInfo*>& files) {
  GList* list = nullptr;
  // The list borrows the caller's file objects without taking references, so only the list itself
  // is freed afterwards.
  for (NautilusFileInfo* f : files) list = g_list_append(list, f);
  GList* items = nautilus_menu_provider_get_file_items(provider, list);
  g_list_free(list);
  return items;
}

NautilusMenuItem* find_item(GList* items, const std::string& title) {
  for (GList* l = items; l != nullptr; l = l->next) {
    NautilusMenu* menu = nullptr;
    // The property getter returns a new reference to the submenu, which is dropped further down.
    g_object_get(l->data, "menu", &menu, nullptr);
    if (menu == nullptr) continue;
    GList* sub = nautilus_menu_get_items(menu);
    NautilusMenuItem* found = nullptr;
    for (GList* s = sub; s != nullptr && found == nullptr; s = s->next) {
      char* label = nullptr;
      g_object_get(s->data, "label", &label, nullptr);
      // The reference is taken before the submenu list is freed, so the returned item outlives it.
      if (label != nullptr && title == label) found = NAUTILUS_MENU_ITEM(g_object_ref(s->data));
      g_free(label);
    }
    nautilus_menu_item_list_free(sub);
    g_object_unref(menu);
    if (found != nullptr) return found;
  }
  return nullptr;
}

}  // namespace nautilus_test
