#include "zip/zlib_alloc.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kzq/secret.hpp"

namespace kzq {

namespace {

// zfree is not told a block's size, so each block carries it in front, padded to keep the block
// aligned as malloc's are.
constexpr size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(size_t));

voidpf wiping_alloc(voidpf /*opaque*/, uInt items, uInt size) {
  const size_t n_items = items;
  const size_t n_size = size;
  if (n_size != 0 && n_items > (SIZE_MAX - kHeader) / n_size) return Z_NULL;
  const size_t n = n_items * n_size;
  auto* block = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (block == nullptr) return Z_NULL;
  std::memcpy(block, &n, sizeof n);
  return block + kHeader;
}

void wiping_free(voidpf /*opaque*/, voidpf address) {
  if (address == Z_NULL) return;
  auto* block = static_cast<unsigned char*>(address) - kHeader;
  size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  secure_zero(block, n + kHeader);
  std::free(block);
}

}  // namespace

void use_wiping_zlib_allocator(z_stream& stream) {
  stream.zalloc = wiping_alloc;
  stream.zfree = wiping_free;
  stream.opaque = Z_NULL;
}

}  // namespace kzq
