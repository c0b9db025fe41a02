#pragma once
// An object that answers for IUnknown and one interface, counting its references: what the menu module
// hands the extension (a selection and its items) and the tests' stand-ins for the shell's.
#include <atomic>

#include "shell_ext/com.hpp"

namespace shell_ext {

// Who frees the object: its last Release, or whoever made it (a test that then checks every count).
enum class FreedBy { LastRelease, Owner };

// Derived declares `friend RefCounted::Base;` when its destructor is private, so that the last Release can
// delete it. The count starts at 1, the creator's reference.
template <class Derived, class Interface, const IID& kInterfaceId, FreedBy kFreedBy = FreedBy::LastRelease>
class RefCounted : public Interface {
 public:
  using Base = RefCounted;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == nullptr || ppv == nullptr) return E_POINTER;
    if (*riid == IID_IUnknown || *riid == kInterfaceId) {
      AddRef();
      *ppv = static_cast<Interface*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if constexpr (kFreedBy == FreedBy::LastRelease) {
      if (left == 0) delete static_cast<Derived*>(this);
    }
    return left;
  }

  // The references held now (for the tests that check every one was released).
  ULONG refs() const { return refs_.load(); }

 protected:
  RefCounted() = default;
  ~RefCounted() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace shell_ext
