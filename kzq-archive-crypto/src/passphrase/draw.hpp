#pragma once
// One uniformly distributed index, by rejection sampling over 32-bit random values.
#include <cstdint>

#include "kzq/passphrase.hpp"

namespace kzq::detail {

// The first 32-bit value that is rejected when drawing below n: values from here on would make the
// low indexes more likely than the high ones.
constexpr uint32_t rejection_limit(uint32_t n) { return UINT32_MAX - UINT32_MAX % n; }

// An index below n (n > 0); the random bytes are wiped after every draw, kept or rejected.
ArchiveResult<uint32_t> draw_index(uint32_t n, const RandomSource& random);

}  // namespace kzq::detail
