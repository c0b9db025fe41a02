/*
 * Checks a passphrase against a minimum length, which differs for zip, and a minimum number of
 * distinct characters, returning a sentence for the user or nullopt when it passes.
 */
#include "ops/passphrase_rule.hpp"

#include <algorithm>
#include <vector>

#include "kzq/secret.hpp"
#include "kzq/utf8.hpp"

namespace ops {

std::optional<std::string> passphrase_problem(std::string_view passphrase, bool zip) {
  const size_t minimum = zip ? kMinZipPassphraseChars : kMinPassphraseChars;
  // The characters are the passphrase in another form: their storage is wiped when it is freed.
  std::vector<char32_t, kzq::WipingAllocator<char32_t>> chars;
  chars.reserve(passphrase.size());
  // Length is counted in decoded characters, not bytes: "ü" is two UTF-8 bytes but one character,
  // and pos advances by each character's encoded length.
  for (size_t pos = 0; pos < passphrase.size();) {
    const kzq::Utf8Char c = kzq::utf8_decode(passphrase, pos);
    chars.push_back(c.value);
    pos += c.length;
  }
  if (chars.size() < minimum) {
    if (zip) {
      return "Use at least " + std::to_string(minimum) +
             " characters. A .zip leaves a short passphrase much easier to guess.";
    }
    return "Use at least " + std::to_string(minimum) + " characters.";
  }
  std::sort(chars.begin(), chars.end());
  // Sorting first lets std::unique count distinct characters: "abab" sorts to "aabb", which unique
  // reduces to 2.
  const size_t distinct = static_cast<size_t>(std::unique(chars.begin(), chars.end()) - chars.begin());
  if (distinct >= kMinDistinctPassphraseChars) return std::nullopt;
  return "Use at least " + std::to_string(kMinDistinctPassphraseChars) + " different characters.";
}

}  // namespace ops
