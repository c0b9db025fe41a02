/*
 * Converts between UTF-16 and UTF-8 by hand. The strict direction gives nothing at the first
 * unpaired surrogate. The lossy direction accepts only the well-formed byte ranges and puts one
 * U+FFFD for each maximal ill-formed part.
 */
#include "utf16.hpp"

#include <cstdint>

namespace shell_ext {

namespace {

// Takes a scalar value up to U+10FFFF; for example U+00E9 gives C3 A9 and U+1F600 gives F0 9F 98
// 80.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::optional<std::string> utf16_to_utf8_strict(const char16_t* text) {
  std::string out;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t u = text[i];
    if (is_high_surrogate(u)) {
      uint32_t next = text[i + 1];  // the terminator is never a low surrogate
      if (!is_low_surrogate(next)) return std::nullopt;
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00));
      ++i;
    } else if (is_low_surrogate(u)) {
      return std::nullopt;
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16_lossy(std::string_view bytes) {
  std::u16string out;
  size_t i = 0;
  const size_t n = bytes.size();
  auto byte = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  while (i < n) {
    uint8_t b = byte(i);
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    // Well-formed sequences as Unicode's table defines them: the second byte's range depends on the lead.
    size_t need = 0;
    // lo and hi bound only the first continuation byte. The leads E0, ED, F0 and F4 narrow that
    // byte to exclude overlong forms, encoded surrogates and values past U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    uint32_t c = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2, c = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3, c = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // taken counts the lead plus every continuation accepted so far and stops before a bad or
    // missing byte. So "\xED\xA0\x80" yields three U+FFFD (the lead refused, then two stray
    // continuations), while "\xE2\x82" is consumed whole for one.
    size_t taken = 1;
    bool whole = true;
    for (size_t k = 0; k < need; ++k) {
      if (i + taken >= n) {
        whole = false;
        break;
      }
      uint8_t t = byte(i + taken);
      uint8_t first_lo = k == 0 ? lo : 0x80, first_hi = k == 0 ? hi : 0xBF;
      if (t < first_lo || t > first_hi) {
        whole = false;
        break;
      }
      c = (c << 6) | (t & 0x3F);
      ++taken;
    }
    i += taken;
    if (!whole) {
      out += u'\uFFFD';
    } else if (c >= 0x10000) {
      // Values above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving D83D
      // and then DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace shell_ext
