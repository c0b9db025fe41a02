/*
 * Finds the real folder of this module, loads the extension library from it and gets the class
 * factory for the menu class through the library's two exports. Each step that fails stops the
 * constructor there and leaves its reason in error_, so factory_ is set only when every step
 * worked. create_root asks that factory for a new IExplorerCommand. The destructor releases the
 * factory and closes the library only when DllCanUnloadNow answers S_OK.
 */
#include "extension_library.hpp"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "commands.hpp"

namespace nautilus_menu {

using namespace shell_ext;

namespace {
const char module_marker = 0;  // an address inside this module, for dladdr
}  // namespace

std::string module_folder() {
  Dl_info info{};
  // The address of module_marker makes dladdr report the file of this module, not the program that
  // loaded it.
  if (dladdr(&module_marker, &info) == 0 || info.dli_fname == nullptr) return {};
  // Resolving links gives the folder of the file itself, not of a link pointing at it; realpath
  // allocates the result with malloc, hence std::free.
  char* real = ::realpath(info.dli_fname, nullptr);
  if (real == nullptr) return {};
  std::string path(real);
  std::free(real);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/usr/lib/m.so" gives "/usr/lib"; "/m.so" has its slash at 0 and gives "/".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

ExtensionLibrary::ExtensionLibrary() {
  const std::string folder = module_folder();
  if (folder.empty()) {
    error_ = "the folder of the file-manager module cannot be found";
    return;
  }
  // Avoids a doubled slash when the folder is "/".
  const std::string path = folder + (folder.back() == '/' ? "" : "/") + SHELL_EXT_FILE_NAME;
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : "cannot load " + path;
    return;
  }
  auto get_class_object = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle_, "DllGetClassObject"));
  can_unload_now_ = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle_, "DllCanUnloadNow"));
  // handle_ stays open on this path; the destructor closes it, since can_unload_now_ may be null.
  if (get_class_object == nullptr || can_unload_now_ == nullptr) {
    error_ = path + " does not export DllGetClassObject and DllCanUnloadNow";
    return;
  }
  void* factory = nullptr;
  const HRESULT hr = get_class_object(&kMenuClassId, &IID_IClassFactory, &factory);
  if (hr < 0 || factory == nullptr) {
    error_ = path + " gives no class factory for the menu";
    return;
  }
  factory_ = static_cast<IClassFactory*>(factory);
}

ExtensionLibrary::~ExtensionLibrary() {
  if (factory_ != nullptr) factory_->Release();
  // Menu items still alive hold objects of the library: it stays loaded while the library says so.
  if (handle_ != nullptr && (can_unload_now_ == nullptr || can_unload_now_() == S_OK)) dlclose(handle_);
}

IExplorerCommand* ExtensionLibrary::create_root() const {
  if (factory_ == nullptr) return nullptr;
  void* root = nullptr;
  if (factory_->CreateInstance(nullptr, &IID_IExplorerCommand, &root) < 0) return nullptr;
  return static_cast<IExplorerCommand*>(root);
}

}  // namespace nautilus_menu
