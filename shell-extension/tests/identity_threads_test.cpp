// The identity of one object used from several threads at once, as a host that shares it between its
// threads does: references, queries and weak references taken and given back concurrently. Run under
// ThreadSanitizer too (scripts/test), which sees a weak reference used before it is visible.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "commands.hpp"
#include "server_state.hpp"

namespace shell_ext {
namespace {

// One thread's work on the shared object: every reference it takes it gives back.
void use_identity(IExplorerCommand* root, IUnknown* identity, const std::atomic<bool>& go, int rounds,
                  std::atomic<int>& faults) {
  while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
  for (int i = 0; i < rounds; ++i) {
    if (root->AddRef() < 2) ++faults;
    void* face = nullptr;
    if (root->QueryInterface(&IID_IWeakReferenceSource, &face) != S_OK) ++faults;
    auto* source = static_cast<IWeakReferenceSource*>(face);
    IWeakReference* weak = nullptr;
    if (source == nullptr || source->GetWeakReference(&weak) != S_OK || weak == nullptr) {
      ++faults;
    } else {
      IInspectable* resolved = nullptr;
      // The object lives (this thread holds references), so the weak reference must resolve to it.
      if (weak->Resolve(&IID_IUnknown, &resolved) != S_OK || static_cast<IUnknown*>(resolved) != identity) ++faults;
      if (resolved != nullptr && resolved->Release() < 1) ++faults;
      weak->Release();
    }
    if (source != nullptr) source->Release();
    if (root->Release() < 1) ++faults;
  }
}

TEST(ComIdentityThreads, ReferencesAndWeakReferencesAgreeAcrossThreads) {
  constexpr int kObjects = 200;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  const uint64_t live_before = live_object_count().load();
  for (int object = 0; object < kObjects; ++object) {
    // A fresh object each time, so that its first weak reference is made while other threads count.
    void* out = nullptr;
    ASSERT_EQ(create_and_query<RootCommand>(&IID_IExplorerCommand, &out), S_OK);
    auto* root = static_cast<IExplorerCommand*>(out);
    void* unknown = nullptr;
    ASSERT_EQ(root->QueryInterface(&IID_IUnknown, &unknown), S_OK);
    auto* identity = static_cast<IUnknown*>(unknown);

    std::atomic<bool> go{false};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back(use_identity, root, identity, std::cref(go), kRounds, std::ref(faults));
    go.store(true, std::memory_order_release);
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(faults.load(), 0);

    // Every reference came back: the two of this test are all that is left.
    IWeakReference* weak = nullptr;
    void* face = nullptr;
    ASSERT_EQ(root->QueryInterface(&IID_IWeakReferenceSource, &face), S_OK);
    ASSERT_EQ(static_cast<IWeakReferenceSource*>(face)->GetWeakReference(&weak), S_OK);
    EXPECT_EQ(static_cast<IWeakReferenceSource*>(face)->Release(), 2u);
    EXPECT_EQ(identity->Release(), 1u);
    EXPECT_EQ(root->Release(), 0u);
    IInspectable* resolved = reinterpret_cast<IInspectable*>(0x1);
    EXPECT_EQ(weak->Resolve(&IID_IUnknown, &resolved), S_OK);
    EXPECT_EQ(resolved, nullptr);
    EXPECT_EQ(weak->Release(), 0u);
  }
  EXPECT_EQ(live_object_count().load(), live_before);
}

}  // namespace
}  // namespace shell_ext
