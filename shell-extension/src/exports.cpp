// The library's only two entry points.
#include "commands.hpp"

using namespace shell_ext;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (rclsid == nullptr || riid == nullptr || ppv == nullptr) return E_POINTER;
  // Only the menu class is served, and each call makes a new factory.
  if (!(*rclsid == kMenuClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  HRESULT hr = create_and_query<MenuClassFactory>(riid, ppv);
  if (hr == E_OUTOFMEMORY) return hr;
  // Any success becomes S_OK, and any failure other than running out of memory becomes
  // E_NOINTERFACE.
  return hr >= 0 ? S_OK : E_NOINTERFACE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // S_FALSE keeps the library loaded.
  return can_unload_now() ? S_OK : S_FALSE;
}
