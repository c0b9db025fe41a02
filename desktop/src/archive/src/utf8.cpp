#include "utf8.hpp"

#include <cstdint>

namespace ops::detail {

Utf8Step utf8_step(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};

  size_t need;                  // continuation bytes
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  char32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;  // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {0xFFFD, 1, false};
  }

  // An invalid sequence ends before the first byte that cannot continue it: one U+FFFD stands for
  // the lead byte and the continuation bytes that were still possible.
  size_t taken = 1;
  for (size_t k = 0; k < need; ++k) {
    if (pos + taken >= text.size()) return {0xFFFD, taken, false};
    uint8_t b = byte(pos + taken);
    uint8_t lo = k == 0 ? low : 0x80;
    uint8_t hi = k == 0 ? high : 0xBF;
    if (b < lo || b > hi) return {0xFFFD, taken, false};
    value = (value << 6) | (b & 0x3F);
    ++taken;
  }
  return {value, taken, true};
}

}  // namespace ops::detail
