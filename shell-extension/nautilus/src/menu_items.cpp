#include "menu_items.hpp"

#include <nautilus-extension.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "selection_items.hpp"

namespace nautilus_menu {

using namespace shell_ext;

namespace {

// Holds one reference of a COM object and gives it back however a path leaves.
template <typename T>
class Ref {
 public:
  explicit Ref(T* p = nullptr) : p_(p) {}
  ~Ref() {
    if (p_ != nullptr) p_->Release();
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_;
};

// The path of a file on this machine; nothing for any other item (the extension then offers nothing
// for the selection). A file:// URI may name another host ("file://server/x"), whose "/x" is not the
// local "/x".
std::optional<std::u16string> local_path(NautilusFileInfo* file) {
  char* uri = nautilus_file_info_get_uri(file);
  if (uri == nullptr) return std::nullopt;
  char* host = nullptr;
  char* path = g_filename_from_uri(uri, &host, nullptr);
  g_free(uri);
  const bool here = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
  g_free(host);
  std::optional<std::u16string> text = here ? path_to_utf16(path) : std::nullopt;
  g_free(path);
  return text;
}

// A text the extension handed over in task memory, as UTF-8; nothing when it gave none.
std::optional<std::string> take_text(HRESULT hr, LPWSTR text) {
  if (hr < 0 || text == nullptr) {
    CoTaskMemFree(text);
    return std::nullopt;
  }
  size_t units = 0;
  while (text[units] != 0) ++units;
  char* utf8 =
      g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text), static_cast<glong>(units), nullptr, nullptr, nullptr);
  CoTaskMemFree(text);
  if (utf8 == nullptr) return std::nullopt;
  std::string out(utf8);
  g_free(utf8);
  return out;
}

std::string guid_text(const GUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// What an item runs when chosen: the command and the selection it was offered for.
struct Invocation {
  IExplorerCommand* command;
  IShellItemArray* items;
};

void invoke(NautilusMenuItem*, gpointer data) {
  auto* invocation = static_cast<Invocation*>(data);
  const HRESULT hr = invocation->command->Invoke(invocation->items, nullptr);
  if (hr < 0) g_warning("Nebbet: the menu command failed (0x%08X)", static_cast<unsigned>(hr));
}

void free_invocation(gpointer data, GClosure*) {
  auto* invocation = static_cast<Invocation*>(data);
  invocation->command->Release();
  invocation->items->Release();
  delete invocation;
}

// A menu item for the command as it stands for the selection; null when it is hidden or says nothing
// of itself.
NautilusMenuItem* item_for(IExplorerCommand* command, IShellItemArray* items) {
  EXPCMDSTATE state = ECS_HIDDEN;
  if (command->GetState(items, 1, &state) < 0 || (state & ECS_HIDDEN) != 0) return nullptr;
  LPWSTR text = nullptr;
  HRESULT hr = command->GetTitle(items, &text);
  std::optional<std::string> title = take_text(hr, text);
  if (!title) return nullptr;
  text = nullptr;
  hr = command->GetToolTip(items, &text);
  std::optional<std::string> tip = take_text(hr, text);
  GUID name{};
  if (command->GetCanonicalName(&name) < 0) return nullptr;
  const std::string id = "ParcelryShellExtension::" + guid_text(name);
  NautilusMenuItem* item = nautilus_menu_item_new(id.c_str(), title->c_str(), tip ? tip->c_str() : nullptr, nullptr);
  if ((state & ECS_DISABLED) != 0) g_object_set(item, "sensitive", FALSE, nullptr);
  return item;
}

void on_activate(NautilusMenuItem* item, IExplorerCommand* command, IShellItemArray* items) {
  command->AddRef();
  items->AddRef();
  g_signal_connect_data(item, "activate", G_CALLBACK(&invoke), new Invocation{command, items}, &free_invocation,
                        GConnectFlags(0));
}

}  // namespace

GList* menu_items_for(const ExtensionLibrary& library, GList* files) {
  if (files == nullptr || !library.loaded()) return nullptr;
  std::vector<std::optional<std::u16string>> paths;
  for (GList* l = files; l != nullptr; l = l->next) paths.push_back(local_path(NAUTILUS_FILE_INFO(l->data)));
  Ref<IShellItemArray> items(make_selection(std::move(paths)));
  Ref<IExplorerCommand> root(library.create_root());
  if (!root) return nullptr;
  NautilusMenuItem* top = item_for(root.get(), items.get());
  if (top == nullptr) return nullptr;

  EXPCMDFLAGS flags = ECF_DEFAULT;
  if (root->GetFlags(&flags) < 0 || (flags & ECF_HASSUBCOMMANDS) == 0) {
    on_activate(top, root.get(), items.get());
    return g_list_append(nullptr, top);
  }
  Ref<IEnumExplorerCommand> verbs;
  if (root->EnumSubCommands(verbs.out()) < 0 || !verbs) {
    g_object_unref(top);
    return nullptr;
  }
  NautilusMenu* submenu = nautilus_menu_new();
  bool any = false;
  for (;;) {
    Ref<IExplorerCommand> verb;
    ULONG fetched = 0;
    if (verbs->Next(1, verb.out(), &fetched) != S_OK || fetched != 1 || !verb) break;
    NautilusMenuItem* item = item_for(verb.get(), items.get());
    if (item == nullptr) continue;
    on_activate(item, verb.get(), items.get());
    nautilus_menu_append_item(submenu, item);
    g_object_unref(item);
    any = true;
  }
  if (!any) {
    g_object_unref(submenu);
    g_object_unref(top);
    return nullptr;
  }
  nautilus_menu_item_set_submenu(top, submenu);
  g_object_unref(submenu);
  return g_list_append(nullptr, top);
}

}  // namespace nautilus_menu
