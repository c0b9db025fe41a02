#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kzq/utf8.hpp"

using kzq::is_white_space;
using kzq::utf8_decode;
using kzq::utf8_lossy;

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain ascii -o", "plain ascii -o"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      // Well-formed sequences of every length, at the edges of their ranges.
      {"\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      // Bytes that start nothing.
      {"\x80", R},
      {"a\xBF"
       "b",
       "a" + R + "b"},
      {"\xC0\xAF", R + R},  // overlong "/"
      {"\xC1\xBF", R + R},
      {"\xF5\x80\x80\x80", R + R + R + R},
      {"\xFF\xFE", R + R},
      // Overlong, surrogate and out-of-range forms fail at their second byte.
      {"\xE0\x80\xAF", R + R + R},
      {"\xED\xA0\x80", R + R + R},  // U+D800, an unpaired surrogate
      {"\xF0\x8F\xBF\xBF", R + R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},
      // A truncated sequence is one replacement, and the next byte is read afresh.
      {"\xE2\x82", R},
      {"\xE2\x82"
       "a",
       R + "a"},
      {"\xF0\x9F\x98", R},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
      {"\xC3", R},
      {"\xC3\xC3\xA9", R + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << "input of " << c.in.size() << " bytes";
  }
}

TEST(Utf8Lossy, EachMaximalInvalidSequenceIsOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82"
       "a",
       r + "a"},                            // a cut-short sequence
      {"\xF0\x9F\x94", r},                  // at the very end
      {"\xC0\xAF", r + r},                  // overlong forms never start a sequence
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(utf8_lossy(in), out);
}

TEST(Utf8Decode, ValuesAndLengths) {
  struct Case {
    std::string in;
    char32_t value;
    size_t length;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"A", U'A', 1, true},
      {std::string("\0", 1), 0, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xE2\x80\xAF", 0x202F, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC3\xA9tail", 0xE9, 2, true},  // only the first character
      // Ill-formed: the lead byte and the continuation bytes still possible after it.
      {"\x80\x80", 0xFFFD, 1, false},
      {"\xC0\xAF", 0xFFFD, 1, false},
      {"\xE0\x80\xAF", 0xFFFD, 1, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"\xF5\x80", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 2, false},
      {"\xE2\x82"
       "a",
       0xFFFD, 2, false},
      {"\xF0\x9F\x98", 0xFFFD, 3, false},
      {"\xF0\x9F\x98\xF0", 0xFFFD, 3, false},
  };
  for (const auto& c : cases) {
    const kzq::Utf8Char got = utf8_decode(c.in, 0);
    EXPECT_EQ(got.value, c.value) << testing::PrintToString(c.in);
    EXPECT_EQ(got.length, c.length) << testing::PrintToString(c.in);
    EXPECT_EQ(got.valid, c.valid) << testing::PrintToString(c.in);
  }
  // Decoding starts where it is told to.
  EXPECT_EQ(utf8_decode("ab\xE2\x82\xAC", 2).value, char32_t{0x20AC});
}

TEST(WhiteSpace, UnicodeWhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
  }
  // Zero-width and other invisible characters are not white space, nor are the neighbours of the ranges.
  for (char32_t c : {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,   0x180E, 0x1FFF,
                     0x200B, 0x200C, 0x200D, 0x2027, 0x202A, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD}) {
    EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
  }
}
