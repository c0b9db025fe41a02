#pragma once
// The three command classes behind the menu: the top entry, its list of verbs, and one verb.
#include <atomic>
#include <cstdint>

#include "com_object.hpp"

namespace shell_ext {

// {6F1D9C52-3B1E-4F0A-9A57-7C1D2E4B8A31}: the class this library serves, also the top entry's name.
inline constexpr CLSID kMenuClassId = {0x6F1D9C52, 0x3B1E, 0x4F0A, {0x9A, 0x57, 0x7C, 0x1D, 0x2E, 0x4B, 0x8A, 0x31}};
inline constexpr unsigned kVerbCount = 3;

// The class identifier with its last eight bytes, read as one big-endian number, XORed with verb + 1.
GUID verb_canonical_name(unsigned verb);

class RootCommand final : public ComObject<RootCommand, IExplorerCommand> {
 public:
  static const IID& class_interface_id() { return IID_IExplorerCommand; }

  HRESULT GetTitle(IShellItemArray* items, LPWSTR* name) override;
  HRESULT GetIcon(IShellItemArray* items, LPWSTR* icon) override;
  HRESULT GetToolTip(IShellItemArray* items, LPWSTR* tip) override;
  HRESULT GetCanonicalName(GUID* guid) override;
  HRESULT GetState(IShellItemArray* items, BOOL ok_to_be_slow, EXPCMDSTATE* state) override;
  HRESULT Invoke(IShellItemArray* items, IBindCtx* bind_context) override;
  HRESULT GetFlags(EXPCMDFLAGS* flags) override;
  HRESULT EnumSubCommands(IEnumExplorerCommand** enumerator) override;
};

class VerbCommand final : public ComObject<VerbCommand, IExplorerCommand> {
 public:
  explicit VerbCommand(uint8_t verb) : verb_(verb) {}
  static const IID& class_interface_id() { return IID_IExplorerCommand; }

  HRESULT GetTitle(IShellItemArray* items, LPWSTR* name) override;
  HRESULT GetIcon(IShellItemArray* items, LPWSTR* icon) override;
  HRESULT GetToolTip(IShellItemArray* items, LPWSTR* tip) override;
  HRESULT GetCanonicalName(GUID* guid) override;
  HRESULT GetState(IShellItemArray* items, BOOL ok_to_be_slow, EXPCMDSTATE* state) override;
  HRESULT Invoke(IShellItemArray* items, IBindCtx* bind_context) override;
  HRESULT GetFlags(EXPCMDFLAGS* flags) override;
  HRESULT EnumSubCommands(IEnumExplorerCommand** enumerator) override;

 private:
  const uint8_t verb_;
};

// The position is claimed one verb at a time with compare-and-swap, so callers sharing an enumerator
// across threads never receive the same verb twice or step past the end.
class VerbEnumerator final : public ComObject<VerbEnumerator, IEnumExplorerCommand> {
 public:
  explicit VerbEnumerator(uint32_t position = 0) : position_(position) {}
  static const IID& class_interface_id() { return IID_IEnumExplorerCommand; }

  HRESULT Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumExplorerCommand** enumerator) override;

 private:
  std::atomic<uint32_t> position_;
};

class MenuClassFactory final : public ComObject<MenuClassFactory, IClassFactory> {
 public:
  static const IID& class_interface_id() { return IID_IClassFactory; }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
  HRESULT LockServer(BOOL lock) override;
};

}  // namespace shell_ext
