#pragma once
// Stepping through UTF-8 one character at a time.
#include <cstddef>
#include <string_view>

namespace ops::detail {

struct Utf8Step {
  char32_t scalar = 0;  // U+FFFD when not valid
  size_t length = 1;    // bytes taken: the character, or the maximal invalid sequence (at least 1)
  bool valid = false;
};

// The character that starts at `pos` (pos < text.size()).
Utf8Step utf8_step(std::string_view text, size_t pos);

}  // namespace ops::detail
