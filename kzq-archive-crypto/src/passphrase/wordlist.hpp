#pragma once
// The EFF large wordlist, compiled in from a source file generated at build time.
#include <cstddef>
#include <string_view>

namespace kzq::detail {

constexpr size_t kEffWordlistBytes = 62144;
constexpr size_t kEffWordlistWords = 7776;

std::string_view eff_wordlist_text();

}  // namespace kzq::detail
