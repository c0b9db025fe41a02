#include "zip/zlib_alloc.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kzq/secret.hpp"

namespace kzq {

namespace {

// The prefix keeps the block's length for the wipe; it is as large as malloc's alignment, so the
// address zlib gets is aligned as well as malloc's own.
constexpr size_t kPrefix = alignof(std::max_align_t);

}  // namespace

voidpf wiping_zalloc(voidpf /*opaque*/, uInt items, uInt size) {
  const size_t n = static_cast<size_t>(items) * size;
  if (size != 0 && n / size != items) return Z_NULL;
  if (n > std::numeric_limits<size_t>::max() - kPrefix) return Z_NULL;
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + n));
  if (block == nullptr) return Z_NULL;
  std::memcpy(block, &n, sizeof n);
  return block + kPrefix;
}

void wiping_zfree(voidpf /*opaque*/, voidpf address) {
  if (address == Z_NULL) return;
  auto* block = static_cast<unsigned char*>(address) - kPrefix;
  size_t n = 0;
  std::memcpy(&n, block, sizeof n);
  secure_zero(block, kPrefix + n);
  std::free(block);
}

}  // namespace kzq
