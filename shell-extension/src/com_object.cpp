#include "com_object.hpp"

namespace shell_ext {

HRESULT WeakReference::QueryInterface(REFIID riid, void** ppv) {
  if (riid == nullptr || ppv == nullptr) return E_POINTER;
  if (*riid == IID_IUnknown || *riid == IID_IWeakReference || *riid == IID_IAgileObject) {
    AddRef();
    *ppv = static_cast<IWeakReference*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG WeakReference::Release() {
  uint32_t left = weak_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT WeakReference::Resolve(REFIID riid, IInspectable** object) {
  if (riid == nullptr || object == nullptr) return E_POINTER;
  *object = nullptr;
  // Only an object that still has a strong reference may gain another: one at 0 is being freed.
  uint32_t strong = strong_.load(std::memory_order_acquire);
  do {
    if (strong == 0) return S_OK;
  } while (!strong_.compare_exchange_weak(strong, strong + 1, std::memory_order_acquire, std::memory_order_acquire));
  HRESULT hr = identity_->QueryInterface(riid, reinterpret_cast<void**>(object));
  identity_->Release();
  return hr;
}

// The word may turn into the address of a weak reference made on another thread at any moment: every
// read of it, a failed compare-exchange included, acquires, so that the weak reference is seen whole
// (its release in weak_reference pairs with these).
uint32_t StrongCount::add() {
  uintptr_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    if (is_weak(word)) return weak_of(word)->add_strong();
    if (word_.compare_exchange_weak(word, word + 2, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return static_cast<uint32_t>(word >> 1) + 1;
    }
  }
}

uint32_t StrongCount::release() {
  uintptr_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    if (is_weak(word)) return weak_of(word)->release_strong();
    if (word_.compare_exchange_weak(word, word - 2, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return static_cast<uint32_t>(word >> 1) - 1;
    }
  }
}

WeakReference* StrongCount::weak_reference(IInspectable* identity) {
  uintptr_t word = word_.load(std::memory_order_acquire);
  for (;;) {
    if (is_weak(word)) {
      WeakReference* weak = weak_of(word);
      weak->AddRef();
      return weak;
    }
    // The caller holds a strong reference, so the count carried over is at least 1.
    auto* weak = new (std::nothrow) WeakReference(identity, static_cast<uint32_t>(word >> 1));
    if (weak == nullptr) return nullptr;
    weak->AddRef();  // the caller's, beside the object's own
    if (word_.compare_exchange_strong(word, reinterpret_cast<uintptr_t>(weak) | 1u, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return weak;
    }
    delete weak;  // the count moved meanwhile; start again from the new word
  }
}

void StrongCount::drop_weak_reference() {
  uintptr_t word = word_.load(std::memory_order_acquire);
  if (is_weak(word)) weak_of(word)->Release();
}

}  // namespace shell_ext
