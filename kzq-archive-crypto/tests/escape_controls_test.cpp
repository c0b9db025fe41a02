// How escape_controls shows a name: the shared table of names (the notice's and the page's tests read it
// too), and for every code point, the characters Unicode's own tables say are controls, format
// characters, separators or default-ignorable are written as codes and no others.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kzq/utf8.hpp"
#include "shown_names.hpp"

namespace {

// Debian's unicode-data package (scripts/packages.txt); the table in the library was made from it.
constexpr const char* kDerivedCoreProperties = "/usr/share/unicode/DerivedCoreProperties.txt";

std::string utf8_of(char32_t c) {
  char buf[8];
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  return std::string(buf, static_cast<size_t>(n));
}

// Which code points have the Default_Ignorable_Code_Point property, by the file's lines
// "E0100..E01EF  ; Default_Ignorable_Code_Point # ...".
std::vector<bool> default_ignorable() {
  std::vector<bool> is(0x110000, false);
  std::ifstream in(kDerivedCoreProperties);
  if (!in) {
    ADD_FAILURE() << "cannot read " << kDerivedCoreProperties << " (Debian's unicode-data; scripts/install-deps)";
    return is;
  }
  size_t found = 0;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    const size_t semicolon = line.find(';');
    if (semicolon == std::string::npos) continue;
    std::istringstream property(line.substr(semicolon + 1));
    std::string name;
    property >> name;
    if (name != "Default_Ignorable_Code_Point") continue;
    const std::string range = line.substr(0, semicolon);
    const size_t dots = range.find("..");
    const unsigned long first = std::stoul(range.substr(0, dots), nullptr, 16);
    const unsigned long last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
    for (unsigned long c = first; c <= last && c < is.size(); ++c) is[c] = true;
    ++found;
  }
  EXPECT_GT(found, 10u) << kDerivedCoreProperties;
  return is;
}

}  // namespace

TEST(EscapeControls, EveryNameOfTheSharedTableIsShownAsItSays) {
  for (const testing_support::ShownName& row : testing_support::shown_names()) {
    EXPECT_EQ(kzq::escape_controls(row.name), row.shown) << row.why;
  }
}

TEST(EscapeControls, EveryControlFormatCharacterSeparatorAndDefaultIgnorableCodePointIsWrittenAsACode) {
  const std::vector<bool> ignorable = default_ignorable();
  size_t escaped = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;  // no surrogate is UTF-8
    const GUnicodeType type = g_unichar_type(static_cast<gunichar>(c));
    const bool hidden = type == G_UNICODE_CONTROL || type == G_UNICODE_FORMAT || type == G_UNICODE_LINE_SEPARATOR ||
                        type == G_UNICODE_PARAGRAPH_SEPARATOR || ignorable[c];
    const std::string text = utf8_of(c);
    const bool written_as_code = kzq::escape_controls(text) != text;
    EXPECT_EQ(written_as_code, hidden) << std::hex << "U+" << static_cast<uint32_t>(c);
    if (written_as_code) ++escaped;
    if (HasFailure()) break;
  }
  // C0, DEL, C1, Unicode 15's 170 format characters and two separators, and the 4,000-odd default-ignorable
  // code points (most of them set aside, from U+E0000 to U+E0FFF).
  EXPECT_GT(escaped, 65u + 170u + 4000u);
}
