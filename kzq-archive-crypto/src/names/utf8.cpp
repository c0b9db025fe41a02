#include "kzq/utf8.hpp"

#include <cstdint>
#include <cstdio>

namespace kzq {

namespace {

// The length of the well-formed sequence starting at i (positive), or minus the length of its
// ill-formed part (the lead byte and the continuation bytes that were still acceptable).
int utf8_step(std::string_view s, size_t i) {
  auto b = static_cast<uint8_t>(s[i]);
  if (b < 0x80) return 1;
  int need = 0;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2;
    lo = 0xA0;  // no overlong forms
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2;
    hi = 0x9F;  // no surrogates
  } else if (b == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3;
    hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    if (i + static_cast<size_t>(k) >= s.size()) return -k;
    auto c = static_cast<uint8_t>(s[i + static_cast<size_t>(k)]);
    if (c < lo || c > hi) return -k;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    int n = utf8_step(bytes, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

size_t utf8_prefix_length(std::string_view bytes, size_t max) {
  size_t i = 0;
  while (i < bytes.size()) {
    int n = utf8_step(bytes, i);
    if (n < 0 || i + static_cast<size_t>(n) > max) break;
    i += static_cast<size_t>(n);
  }
  return i;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    int n = utf8_step(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

namespace {

// Characters that change how a terminal shows what follows them: the C1 controls (U+009B is an 8-bit
// CSI) and the marks and overrides of bidirectional text, which can show "invoice\u{202e}gnp.exe" as
// "invoiceexe.png".
bool is_hidden_control(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

uint32_t code_point(std::string_view s, size_t i, int n) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i + k])); };
  switch (n) {
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    case 4: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    default: return b(0);
  }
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
    const int n = utf8_step(text, i);
    if (n < 0) {
      // Not UTF-8: shown byte by byte, since a terminal set to 8 bits would take 0x9b as a CSI.
      for (size_t k = 0; k < static_cast<size_t>(-n); ++k) byte_escape(static_cast<uint8_t>(text[i + k]));
      i += static_cast<size_t>(-n);
      continue;
    }
    const uint32_t c = code_point(text, i, n);
    if (c < 0x20 || c == 0x7F) {
      byte_escape(static_cast<uint8_t>(c));
    } else if (is_hidden_control(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text.substr(i, static_cast<size_t>(n)));
    }
    i += static_cast<size_t>(n);
  }
  return out;
}

}  // namespace kzq
