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
