#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kzq/cli/lossy_utf8.hpp"

using kzq::cli::lossy_utf8;

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubpart) {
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
      {"a\xBF" "b", "a" + R + "b"},
      {"\xC0\xAF", R + R},          // overlong "/"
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
      {"\xE2\x82" "a", R + "a"},
      {"\xF0\x9F\x98", R},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
      {"\xC3", R},
      {"\xC3\xC3\xA9", R + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << "input of " << c.in.size() << " bytes";
  }
}
