#pragma once
// Our own stand-in for the small part of the component object model that the context-menu extension
// speaks: the types, HRESULT values, interface identifiers and interfaces, with their methods in the
// order a host calls them through. Hosts (and the tests, which act as one) include this header too.
// Interfaces are abstract classes without virtual destructors, so every vtable holds exactly its
// methods; objects are freed through Release, never through delete on an interface pointer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace shell_ext {

using HRESULT = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
// Identifiers travel by address, so that a null one can be told apart and refused.
using REFIID = const IID*;
using REFCLSID = const CLSID*;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IWeakReference = {0x00000037, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IWeakReferenceSource = {0x00000038, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IInspectable = {0xAF86E2E0, 0xB12D, 0x4C6A, {0x9C, 0x5A, 0xD7, 0xAA, 0x65, 0x10, 0x1E, 0x90}};
inline constexpr IID IID_IAgileObject = {0x94EA2B94, 0xE9CC, 0x49E0, {0xC0, 0xFF, 0xEE, 0x64, 0xCA, 0x8F, 0x5B, 0x90}};
inline constexpr IID IID_IExplorerCommand = {
    0xA08CE4D0, 0xFA25, 0x44AB, {0xB5, 0x7C, 0xC7, 0xB1, 0xC3, 0x23, 0xE0, 0xB9}};
inline constexpr IID IID_IEnumExplorerCommand = {
    0xA88826F8, 0x186F, 0x4987, {0xAA, 0xDE, 0xEA, 0x0C, 0xEF, 0x8F, 0xBF, 0xE8}};
inline constexpr IID IID_IShellItemArray = {
    0xB63EA76D, 0x1F85, 0x456F, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};
inline constexpr IID IID_IShellItem = {0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};

// Types that appear in method signatures but that nothing here looks into.
struct IBindCtx;
struct IPropertyStore;
struct IPropertyDescriptionList;
struct IEnumShellItems;
struct HSTRING__;
using HSTRING = HSTRING__*;
using PROPERTYKEY_REF = const void*;

enum TrustLevel : int32_t { BaseTrust = 0, PartialTrust = 1, FullTrust = 2 };

using EXPCMDSTATE = uint32_t;
inline constexpr EXPCMDSTATE ECS_ENABLED = 0;
inline constexpr EXPCMDSTATE ECS_DISABLED = 1;
inline constexpr EXPCMDSTATE ECS_HIDDEN = 2;
using EXPCMDFLAGS = uint32_t;
inline constexpr EXPCMDFLAGS ECF_DEFAULT = 0;
inline constexpr EXPCMDFLAGS ECF_HASSUBCOMMANDS = 1;

using SIGDN = int32_t;
inline constexpr SIGDN SIGDN_FILESYSPATH = static_cast<SIGDN>(0x80058000u);
using SFGAOF = uint32_t;
using SICHINTF = uint32_t;
using SIATTRIBFLAGS = int32_t;

// The task allocator: memory handed between host and extension comes from here and goes back here.
inline void* CoTaskMemAlloc(size_t size) { return std::malloc(size); }
inline void CoTaskMemFree(void* p) { std::free(p); }

// Copies a terminated UTF-16 string into task memory, the way the shell's helper does.
inline HRESULT SHStrDupW(LPCWSTR source, LPWSTR* out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (source == nullptr) return E_INVALIDARG;
  size_t n = 0;
  while (source[n] != 0) ++n;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, source, (n + 1) * sizeof(WCHAR));
  *out = copy;
  return S_OK;
}

class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

class IInspectable : public IUnknown {
 public:
  virtual HRESULT GetIids(ULONG* count, IID** iids) = 0;
  virtual HRESULT GetRuntimeClassName(HSTRING* name) = 0;
  virtual HRESULT GetTrustLevel(TrustLevel* level) = 0;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

class IWeakReference : public IUnknown {
 public:
  virtual HRESULT Resolve(REFIID riid, IInspectable** object) = 0;
};

class IWeakReferenceSource : public IUnknown {
 public:
  virtual HRESULT GetWeakReference(IWeakReference** weak) = 0;
};

class IShellItem : public IUnknown {
 public:
  virtual HRESULT BindToHandler(IBindCtx* bc, const GUID* handler, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetParent(IShellItem** parent) = 0;
  virtual HRESULT GetDisplayName(SIGDN form, LPWSTR* name) = 0;
  virtual HRESULT GetAttributes(SFGAOF mask, SFGAOF* attributes) = 0;
  virtual HRESULT Compare(IShellItem* other, SICHINTF hint, int* order) = 0;
};

class IShellItemArray : public IUnknown {
 public:
  virtual HRESULT BindToHandler(IBindCtx* bc, const GUID* handler, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetPropertyStore(int32_t flags, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetPropertyDescriptionList(PROPERTYKEY_REF type, REFIID riid, void** ppv) = 0;
  virtual HRESULT GetAttributes(SIATTRIBFLAGS flags, SFGAOF mask, SFGAOF* attributes) = 0;
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual HRESULT GetItemAt(uint32_t index, IShellItem** item) = 0;
  virtual HRESULT EnumItems(IEnumShellItems** items) = 0;
};

class IEnumExplorerCommand;

class IExplorerCommand : public IUnknown {
 public:
  virtual HRESULT GetTitle(IShellItemArray* items, LPWSTR* name) = 0;
  virtual HRESULT GetIcon(IShellItemArray* items, LPWSTR* icon) = 0;
  virtual HRESULT GetToolTip(IShellItemArray* items, LPWSTR* tip) = 0;
  virtual HRESULT GetCanonicalName(GUID* guid) = 0;
  virtual HRESULT GetState(IShellItemArray* items, BOOL ok_to_be_slow, EXPCMDSTATE* state) = 0;
  virtual HRESULT Invoke(IShellItemArray* items, IBindCtx* bind_context) = 0;
  virtual HRESULT GetFlags(EXPCMDFLAGS* flags) = 0;
  virtual HRESULT EnumSubCommands(IEnumExplorerCommand** enumerator) = 0;
};

class IEnumExplorerCommand : public IUnknown {
 public:
  virtual HRESULT Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumExplorerCommand** enumerator) = 0;
};

// The entry points a host looks up in the loaded library.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();

}  // namespace shell_ext
