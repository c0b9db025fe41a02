#pragma once
// The identity and reference counting that every object of the extension shares. An object has three
// faces: its identity (IInspectable, which also serves IUnknown and IAgileObject), its one class
// interface, and a weak-reference source. The strong count lives in the object until the first weak
// reference is handed out; from then on it lives, with the weak count, in the weak-reference object,
// which outlives the object for as long as weak references to it are held.
#include <atomic>
#include <cstdint>
#include <new>

#include "server_state.hpp"
#include "shell_ext/com.hpp"

namespace shell_ext {

// The weak-reference object. Its own AddRef and Release count weak references; the object it refers to
// holds one of them for as long as it lives.
class WeakReference final : public IWeakReference, private LiveObject {
 public:
  WeakReference(IInspectable* identity, uint32_t strong) : identity_(identity), strong_(strong) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return weak_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override;
  HRESULT Resolve(REFIID riid, IInspectable** object) override;

  uint32_t add_strong() { return strong_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t release_strong() { return strong_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

 private:
  IInspectable* identity_;
  std::atomic<uint32_t> strong_;
  std::atomic<uint32_t> weak_{1};  // the object's own hold
};

// The count word: a strong count shifted left by one (low bit clear), or the address of the
// WeakReference with the low bit set.
class StrongCount {
 public:
  uint32_t add();
  // The new count; the caller frees the object at 0.
  uint32_t release();
  // A new weak reference (one more weak count), made on first use; null when memory ran out.
  WeakReference* weak_reference(IInspectable* identity);
  // Drops the object's hold on its weak reference, if it has one; called as the object is freed.
  void drop_weak_reference();

 private:
  static bool is_weak(uintptr_t word) { return (word & 1u) != 0; }
  static WeakReference* weak_of(uintptr_t word) { return reinterpret_cast<WeakReference*>(word & ~uintptr_t{1}); }
  std::atomic<uintptr_t> word_{2};  // a count of 1
};

// Shared by the four classes: Derived is the class, Interface its class interface.
template <class Derived, class Interface>
class ComObject : public IInspectable, public Interface, public IWeakReferenceSource, private LiveObject {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  IInspectable* identity() { return static_cast<IInspectable*>(this); }
  Interface* class_interface() { return static_cast<Interface*>(this); }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == nullptr || ppv == nullptr) return E_POINTER;
    const IID& id = *riid;
    void* face = nullptr;
    if (id == IID_IUnknown || id == IID_IInspectable || id == IID_IAgileObject) {
      face = identity();
    } else if (id == Derived::class_interface_id()) {
      face = class_interface();
    } else if (id == IID_IWeakReferenceSource) {
      face = static_cast<IWeakReferenceSource*>(this);
    }
    if (face == nullptr) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    count_.add();
    *ppv = face;
    return S_OK;
  }

  ULONG AddRef() override { return count_.add(); }

  ULONG Release() override {
    uint32_t left = count_.release();
    if (left == 0) {
      count_.drop_weak_reference();
      delete static_cast<Derived*>(this);
    }
    return left;
  }

  HRESULT GetIids(ULONG* count, IID** iids) override {
    if (count == nullptr || iids == nullptr) return E_POINTER;
    *count = 0;
    *iids = nullptr;
    return S_OK;
  }

  HRESULT GetRuntimeClassName(HSTRING* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    return S_OK;
  }

  HRESULT GetTrustLevel(TrustLevel* level) override {
    if (level == nullptr) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
  }

  HRESULT GetWeakReference(IWeakReference** weak) override {
    if (weak == nullptr) return E_POINTER;
    *weak = count_.weak_reference(identity());
    return *weak != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 protected:
  ~ComObject() = default;

 private:
  StrongCount count_;
};

// Makes a new object (count 1), queries it for riid into ppv and drops the creator's reference: the
// object lives on only through a successful answer. Memory running out is E_OUTOFMEMORY.
template <class T, class... Args>
HRESULT create_and_query(REFIID riid, void** ppv, Args&&... args) {
  T* object = new (std::nothrow) T(static_cast<Args&&>(args)...);
  if (object == nullptr) {
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace shell_ext
