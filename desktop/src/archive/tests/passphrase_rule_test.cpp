#include <gtest/gtest.h>

#include "ops/passphrase_rule.hpp"

using ops::passphrase_problem;

TEST(PassphraseProblem, Table) {
  const std::string zip_short = "Use at least 20 characters. A .zip leaves a short passphrase much easier to guess.";
  const std::string two_byte = "\xC3\xA9";           // é
  const std::string four_byte = "\xF0\x9F\x94\x91";  // 🔑
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string passphrase;
    bool zip;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"", false, "Use at least 12 characters."},
      {"abcdefghijk", false, "Use at least 12 characters."},
      {"abcdefghijkl", false, std::nullopt},
      {"abcdefghijklmnopqrs", true, zip_short},
      {"abcdefghijklmnopqrst", true, std::nullopt},
      {"abababababab", false, "Use at least 6 different characters."},
      {"abcdeabcdeab", false, "Use at least 6 different characters."},  // five distinct
      {"abcdefabcdef", false, std::nullopt},                            // exactly six distinct
      {"aaaaaaaaaaaaaaaaaaaa", true, "Use at least 6 different characters."},
      {"a b c d e f ", false, std::nullopt},  // spaces count like letters: a b c d e f and space
      // Characters, not bytes: twelve two-byte characters pass the length test, eleven do not.
      {repeat(two_byte, 12), false, "Use at least 6 different characters."},
      {repeat(two_byte, 11), false, "Use at least 12 characters."},
      {repeat(four_byte, 5) + "abcdefg", false, std::nullopt},
      {"\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xA0\xC3\xA2\xC3\xA9\xC3\xA8\xC3\xAA\xC3\xAB\xC3\xA0\xC3\xA2", false,
       std::nullopt},  // six distinct two-byte characters, twelve in all
      // An invalid byte counts as one character, like the U+FFFD it would be shown as.
      {"\xFF"
       "abcdefghijk",
       false, std::nullopt},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "Use at least 6 different characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.passphrase + (c.zip ? " (zip)" : ""));
    EXPECT_EQ(passphrase_problem(c.passphrase, c.zip), c.problem);
  }
}
