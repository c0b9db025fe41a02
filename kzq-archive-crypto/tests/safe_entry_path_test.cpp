#include <gtest/gtest.h>

#include <string>

#include "kzq/staging.hpp"
#include "kzq/utf8.hpp"

using namespace kzq;
using namespace std::string_literals;

namespace {

struct NameCase {
  std::string name;
  const char* path;  // nullptr: refused
};

}  // namespace

TEST(SafeEntryPath, TableOfNames) {
  const NameCase cases[] = {
      // folder marker and plain nesting
      {"a", "a"},
      {"a/b/", "a/b"},
      {"a/b/c.txt", "a/b/c.txt"},
      {"dir/", "dir"},
      // empty parts, dots, roots
      {"", nullptr},
      {"/", nullptr},
      {"/a", nullptr},
      {"a//b", nullptr},
      {"dir//", nullptr},
      {"./a", nullptr},
      {"a/./b", nullptr},
      {"a/../b", nullptr},
      {"a/.", nullptr},
      {"..", nullptr},
      {"a/..", nullptr},
      {".", nullptr},
      // characters that mean something else elsewhere
      {"C:x", nullptr},
      {"a:b/c", nullptr},
      {"a\\b", nullptr},
      {"a\0b"s, nullptr},
      {"\0"s, nullptr},
      // device names, any letter case and any extension
      {"con", nullptr},
      {"CON", nullptr},
      {"Con.txt", nullptr},
      {"nul.tar.gz", nullptr},
      {"prn", nullptr},
      {"aux/readme", nullptr},
      {"x/AUX", nullptr},
      {"com1", nullptr},
      {"COM0.log", nullptr},
      {"LPT9.log", nullptr},
      {"lpt0", nullptr},
      {"ok/com9/", nullptr},
      // near misses that are fine
      {"com10", "com10"},
      {"lpt", "lpt"},
      {"console", "console"},
      {"CON_", "CON_"},
      {"x/.con", "x/.con"},
      {".hidden", ".hidden"},
      {"comx", "comx"},
      {"com\xC2\xB9", "com\xC2\xB9"},  // a superscript digit is not one of 0-9
      {"a..b", "a..b"},
      {"...", "..."},
      {"<?*>", "<?*>"},
      {"caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC"},
      // control characters: escape sequences, line breaks, DEL
      {"\x1b[2Jsmile", nullptr},
      {"line\nbreak", nullptr},
      {"ends\r", nullptr},
      {"tab\there", nullptr},
      {"del\x7f", nullptr},
      {"\x01", nullptr},
      {"ok/\x1f/x", nullptr},
      {"folder\n/", nullptr},
      {"space ok~", "space ok~"},
      // bytes that are not UTF-8
      {"bad\xFF", nullptr},
      {"\xC3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    auto r = safe_entry_path(c.name);
    if (c.path == nullptr) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(ArchiveError::Case::Damaged));
      EXPECT_EQ(r.error().text(), "an entry name is unsafe to write to disk");
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->native(), c.path);
      EXPECT_TRUE(r->is_relative());
    }
  }
}

TEST(EscapeControls, ControlAndBidirectionalCharactersAreWrittenAsCodes) {
  const struct {
    std::string text;
    const char* shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"\x1b[2J", "\\x1b[2J"},
      {"a\nb\r\n", "a\\x0ab\\x0d\\x0a"},
      {"\0\x1f\x7f"s, "\\x00\\x1f\\x7f"},
      {"caf\xC3\xA9 ~", "caf\xC3\xA9 ~"},
      // C1 controls: U+0080, the 8-bit CSI U+009B, U+009F; U+00A0 is the first character past them
      {"c1\xC2\x80\xC2\x9B"
       "31mred\xC2\x9F|\xC2\xA0",
       "c1\\u{80}\\u{9b}31mred\\u{9f}|\xC2\xA0"},
      // bidirectional marks, embeddings, overrides and isolates, and their neighbours that stay
      {"invoice\xE2\x80\xAEgnp.exe", "invoice\\u{202e}gnp.exe"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAD", "\\u{200e}\\u{200f}\\u{202a}\\u{202d}"},
      {"\xE2\x81\xA6\xE2\x81\xA9", "\\u{2066}\\u{2069}"},
      // invisible format characters: U+00AD, U+061C, U+200B to U+200D, U+2060 to U+2064, U+206A, U+FEFF, and
      // the tags U+E0000 to U+E007F; then neighbours that stay (U+202F is a space, U+2065 unassigned)
      {"\xC2\xAD\xD8\x9C\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D", "\\u{ad}\\u{61c}\\u{200b}\\u{200c}\\u{200d}"},
      {"..\xE2\x80\x8B", "..\\u{200b}"},
      {"\xE2\x81\xA0\xE2\x81\xA4\xE2\x81\xAA\xEF\xBB\xBF", "\\u{2060}\\u{2064}\\u{206a}\\u{feff}"},
      {"\xF3\xA0\x80\x80\xF3\xA0\x80\x81\xF3\xA0\x80\xA0\xF3\xA0\x81\xBF", "\\u{e0000}\\u{e0001}\\u{e0020}\\u{e007f}"},
      {"\xE2\x80\xAF\xE2\x81\xA5\xF3\xA0\x82\x80\xEF\xBB\xBE", "\xE2\x80\xAF\xE2\x81\xA5\xF3\xA0\x82\x80\xEF\xBB\xBE"},
      // line and paragraph separators split a line as a newline does
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "a\\u{2028}b\\u{2029}"},
      // bytes that are not UTF-8, a lone 0x9b among them, never reach the terminal as they are
      {"a\x9B"
       "b\xFF\xE2\x80",
       "a\\x9bb\\xff\\xe2\\x80"},
      {"\xF0\x9F\x93\x81 folder", "\xF0\x9F\x93\x81 folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text), c.shown) << testing::PrintToString(c.text);
}
