// Secret memory is zeroed before it goes back to the heap. This program replaces the global
// operator new and delete, so that it can look at a block at the moment it is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "../kzq1_test_util.hpp"
#include "kzq/kzq1.hpp"
#include "kzq/secret.hpp"
#include "memory_io.hpp"

namespace {

// One watched block, or (armed) every freed block searched for a marker. Plain globals: the
// operators below must not allocate.
const void* g_watched = nullptr;
size_t g_watched_size = 0;
bool g_watched_freed = false;
bool g_watched_zero = false;

bool g_armed = false;
const char* g_marker = nullptr;
size_t g_marker_len = 0;
int g_blocks_with_marker = 0;

// The size each block was asked with sits in front of it, so unsized deletes can be searched too.
constexpr size_t kHeader = alignof(std::max_align_t);

void inspect(void* p) {
  if (p == nullptr) return;
  if (p == g_watched) {
    const auto* b = static_cast<const unsigned char*>(p);
    g_watched_zero = true;
    for (size_t i = 0; i < g_watched_size; ++i) g_watched_zero = g_watched_zero && b[i] == 0;
    g_watched_freed = true;
    g_watched = nullptr;
  }
  if (g_armed) {
    const size_t size = *reinterpret_cast<const size_t*>(static_cast<char*>(p) - kHeader);
    if (size >= g_marker_len && ::memmem(p, size, g_marker, g_marker_len) != nullptr) ++g_blocks_with_marker;
  }
}

void* allocate(size_t size) {
  void* raw = std::malloc(size + kHeader);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<size_t*>(raw) = size;
  return static_cast<char*>(raw) + kHeader;
}

void release(void* p) {
  if (p == nullptr) return;
  inspect(p);
  std::free(static_cast<char*>(p) - kHeader);
}

// Over-aligned blocks: the header grows to the alignment, with the size still right before the block.
size_t aligned_header(std::align_val_t align) { return std::max(kHeader, static_cast<size_t>(align)); }

void* allocate_aligned(size_t size, std::align_val_t align) {
  const size_t a = static_cast<size_t>(align);
  const size_t header = aligned_header(align);
  void* raw = std::aligned_alloc(a, (size + header + a - 1) / a * a);
  if (raw == nullptr) throw std::bad_alloc();
  char* block = static_cast<char*>(raw) + header;
  *reinterpret_cast<size_t*>(block - kHeader) = size;
  return block;
}

void release_aligned(void* p, std::align_val_t align) {
  if (p == nullptr) return;
  inspect(p);
  std::free(static_cast<char*>(p) - aligned_header(align));
}

void watch(const void* block, size_t size) {
  g_watched = block;
  g_watched_size = size;
  g_watched_freed = false;
  g_watched_zero = false;
}

}  // namespace

// Every form is replaced, so that no form of a sanitizer's own operators is linked in beside these.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return allocate_aligned(size, align); }
void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return operator new(size, align, tag);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t align) noexcept { release_aligned(p, align); }
void operator delete[](void* p, std::align_val_t align) noexcept { release_aligned(p, align); }
void operator delete(void* p, size_t, std::align_val_t align) noexcept { release_aligned(p, align); }
void operator delete[](void* p, size_t, std::align_val_t align) noexcept { release_aligned(p, align); }
void operator delete(void* p, std::align_val_t align, const std::nothrow_t&) noexcept { release_aligned(p, align); }
void operator delete[](void* p, std::align_val_t align, const std::nothrow_t&) noexcept { release_aligned(p, align); }

using namespace kzq;
using testing_support::MemoryReader;

TEST(FreedSecrets, EveryWayABlockIsGivenBackZeroesItFirst) {
  const std::string secret = "correct horse battery staple, a secret";
  const struct {
    const char* what;
    void (*run)(const std::string& secret);
  } cases[] = {
      {"a secret dropped",
       [](const std::string& s) {
         SecretBytes held(s);
         watch(held.data(), held.capacity());
       }},
      {"a secret grown past its capacity (the old block)",
       [](const std::string& s) {
         SecretBytes held;
         held.reserve(s.size());
         held.append(s);
         watch(held.data(), held.capacity());
         held.append(std::string(held.capacity() + 1, 'x'));
       }},
      {"a secret overwritten by move assignment",
       [](const std::string& s) {
         SecretBytes held(s);
         SecretBytes other(std::string_view("another secret of its own"));
         watch(held.data(), held.capacity());
         held = std::move(other);
       }},
      {"a SecureBuffer released",
       [](const std::string& s) {
         SecureBuffer buffer(s.begin(), s.end());
         watch(buffer.data(), buffer.capacity());
         SecureBuffer().swap(buffer);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.run(secret);
    EXPECT_TRUE(g_watched_freed);
    EXPECT_TRUE(g_watched_zero);
    watch(nullptr, 0);
  }
}

// A container whose final chunk fails after a whole chunk of plaintext was handed out: nothing the
// reader and finish_kzq1_reader free on their way out still holds that plaintext.
TEST(FreedSecrets, AFailedFinishLeavesNoPlaintextInFreedMemory) {
  const std::string marker = "PLAINTEXT-MARKER";
  std::string payload;
  while (payload.size() < 3 * 64) payload += marker;
  std::string file = kzq_test::make_container(payload);
  ASSERT_FALSE(file.empty());
  file.back() = static_cast<char>(file.back() ^ 1);  // the final chunk's tag

  auto reader =
      Kzq1Reader::open(std::make_unique<MemoryReader>(kzq_test::bytes_of(file)), kzq_test::bytes_of("correct horse"));
  ASSERT_TRUE(reader.ok());
  g_marker = marker.c_str();
  g_marker_len = marker.size();
  g_blocks_with_marker = 0;
  g_armed = true;
  auto finished = finish_kzq1_reader(std::move(reader).value());
  g_armed = false;
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().variant_name(), "Damaged(\"a chunk failed authentication\")");
  EXPECT_EQ(g_blocks_with_marker, 0);
}
