#pragma once
// The buffers that WriteBehind and ReadAhead pass between the caller and their thread: a small fixed
// set going round, so memory stays bounded and the bytes keep their order.
#include <cstddef>
#include <vector>

#include "kzq/secret.hpp"

namespace ops::detail {

// Buffers in rotation behind one thread, each the size of a KZQ1 chunk, so that a whole chunk is
// written or read while the next one is sealed or opened.
constexpr size_t kRotationBuffers = 3;
constexpr size_t kRotationBufferSize = 1024 * 1024;

// The set, each buffer `size` bytes and zeroed.
inline std::vector<kzq::SecureBuffer> make_buffers(size_t size) {
  std::vector<kzq::SecureBuffer> buffers;
  buffers.reserve(kRotationBuffers);
  for (size_t i = 0; i < kRotationBuffers; ++i) buffers.emplace_back(size, 0);
  return buffers;
}

// Every buffer free, the first taken first.
inline std::vector<size_t> all_indexes() {
  std::vector<size_t> indexes;
  for (size_t i = kRotationBuffers; i > 0; --i) indexes.push_back(i - 1);
  return indexes;
}

}  // namespace ops::detail
