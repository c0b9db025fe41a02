// The characters escape_controls writes as codes, held to GLib's Unicode tables for every code point:
// a control, format character or line or paragraph separator that GLib knows is never shown as it is.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "kzq/utf8.hpp"

namespace {

std::string utf8_of(char32_t c) {
  char buf[8];
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

TEST(EscapeControls, EveryControlFormatCharacterAndSeparatorGLibKnowsIsWrittenAsACode) {
  size_t escaped = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no surrogate is UTF-8
    const GUnicodeType type = g_unichar_type(static_cast<gunichar>(c));
    const bool hidden = type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT || type == G_UNICODE_LINE_SEPARATOR ||
                        type == G_UNICODE_PARAGRAPH_SEPARATOR;
    // The whole Tags block is escaped, its unassigned code points too.
    const bool tag = c >= 0xE0000 && c <= 0xE007F;
    const std::string text = utf8_of(c);
    const bool written_as_code = kzq::escape_controls(text) != text;
    EXPECT_EQ(written_as_code, hidden || tag) << std::hex << "U+" << static_cast<uint32_t>(c);
    if (written_as_code) ++escaped;
    if (HasFailure()) break;
  }
  // C0, DEL, C1 and Unicode 15's 170 format characters and two separators, and the tags left unassigned.
  EXPECT_GT(escaped, 65u + 170u);
}
