#include "kzq/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <utility>

namespace kzq {

Utf8Char utf8_decode(std::string_view bytes, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  size_t need = 0;    // continuation bytes
  uint8_t lo = 0x80;  // the allowed range of the first continuation byte
  uint8_t hi = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {};
  }
  size_t taken = 1;
  for (size_t k = 0; k < need; ++k) {
    if (at + taken >= bytes.size()) return {0xFFFD, taken, false};
    const uint8_t c = byte(at + taken);
    if (c < lo || c > hi) return {0xFFFD, taken, false};
    lo = 0x80;
    hi = 0xBF;
    value = (value << 6) | (c & 0x3F);
    ++taken;
  }
  return {value, taken, true};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Char c = utf8_decode(bytes, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

size_t utf8_prefix_length(std::string_view bytes, size_t max) {
  size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Char c = utf8_decode(bytes, i);
    if (!c.valid || i + c.length > max) break;
    i += c.length;
  }
  return i;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const Utf8Char c = utf8_decode(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += c.length;
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

namespace {

// The characters that are hidden or that change the characters around them: Unicode's format
// characters (category Cf: invisible marks such as U+200B and U+FEFF, the bidirectional marks,
// embeddings, overrides and isolates, the tags), its line and paragraph separators (Zl, Zp) and every
// code point with the Default_Ignorable_Code_Point property (the variation selectors, the combining
// grapheme joiner U+034F, the Hangul fillers, the Mongolian free variation selectors, and the code
// points set aside for more such characters: U+2065, U+FFF0 to U+FFF8, all of U+E0000 to U+E0FFF).
// Generated from Unicode 15.0's UnicodeData.txt and DerivedCoreProperties.txt (Debian's unicode-data);
// a test holds it to those files and to GLib.
constexpr std::pair<char32_t, char32_t> kHiddenCharacters[] = {
    {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
    {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
    {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// Characters that change how a terminal shows what follows them or that cannot be seen at all: the C1
// controls (U+009B is an 8-bit CSI), the bidirectional controls, which can show
// "invoice\u{202e}gnp.exe" as "invoiceexe.png", and the invisible ones, which make "..\u{200b}" and
// "..\u{fe0f}" look like "..".
bool is_hidden_control(char32_t c) {
  if (c >= 0x80 && c <= 0x9F) return true;
  const auto* end = std::end(kHiddenCharacters);
  const auto* at = std::upper_bound(std::begin(kHiddenCharacters), end, c,
                                    [](char32_t value, const auto& range) { return value < range.first; });
  return at != std::begin(kHiddenCharacters) && c <= std::prev(at)->second;
}

}  // namespace

std::string escape_controls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto byte_escape = [&](uint8_t b) {
    out += "\\x";
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  };
  for (size_t i = 0; i < text.size();) {
    const Utf8Char decoded = utf8_decode(text, i);
    if (!decoded.valid) {
      // Not UTF-8: shown byte by byte, since a terminal set to 8 bits would take 0x9b as a CSI.
      for (size_t k = 0; k < decoded.length; ++k) byte_escape(static_cast<uint8_t>(text[i + k]));
      i += decoded.length;
      continue;
    }
    const char32_t c = decoded.value;
    if (c < 0x20 || c == 0x7F) {
      byte_escape(static_cast<uint8_t>(c));
    } else if (is_hidden_control(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.substr(i, decoded.length));
    }
    i += decoded.length;
  }
  return out;
}

}  // namespace kzq
