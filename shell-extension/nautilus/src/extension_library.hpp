#pragma once
// The context-menu extension as this module reaches it: its library, found in the module's own folder
// and loaded there, and its class factory, got through the library's exports alone.
#include <string>

#include "shell_ext/com.hpp"

namespace nautilus_menu {

class ExtensionLibrary {
 public:
  // Loads the library beside this module; `error()` says why when that failed.
  ExtensionLibrary();
  ~ExtensionLibrary();
  ExtensionLibrary(const ExtensionLibrary&) = delete;
  ExtensionLibrary& operator=(const ExtensionLibrary&) = delete;

  bool loaded() const { return factory_ != nullptr; }
  const std::string& error() const { return error_; }
  // A new top entry of the menu (the caller releases it); null when that failed.
  shell_ext::IExplorerCommand* create_root() const;

 private:
  void* handle_ = nullptr;
  shell_ext::DllCanUnloadNowFn can_unload_now_ = nullptr;
  shell_ext::IClassFactory* factory_ = nullptr;
  std::string error_;
};

// The real folder that holds this module (links resolved); empty when it cannot be found.
std::string module_folder();

}  // namespace nautilus_menu
