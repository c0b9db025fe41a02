/*
 * Generates a random passphrase in one of two forms: words from the compiled-in wordlist joined by
 * hyphens, or characters from a fixed alphabet. Each pick is an index from draw_index, which reads
 * 4 random bytes as a little-endian value and rejects any value at or above rejection_limit, so
 * every index is equally likely. The byte buffer, drawn values and indexes are wiped with
 * secure_zero once used.
 */
#include "kzq/passphrase.hpp"

#include <array>
#include <string>
#include <vector>

#include "kzq/control.hpp"
#include "passphrase/draw.hpp"
#include "passphrase/wordlist.hpp"

namespace kzq {

namespace detail {

// The limit is a multiple of n, so values below it spread evenly over the indexes. For n = 7776
// the limit is 4294964736 = 552336 × 7776, so each index comes from exactly 552336 values and only
// the top 2559 are redrawn. The loop ends only on an accepted value or a source error.
ArchiveResult<uint32_t> draw_index(uint32_t n, const RandomSource& random) {
  const uint32_t limit = rejection_limit(n);
  std::array<uint8_t, 4> bytes{};
  for (;;) {
    auto filled = random(Bytes(bytes));
    if (!filled) {
      secure_zero(bytes.data(), bytes.size());
      // A failure of the source is passed on unchanged, after the partly filled bytes are wiped.
      return std::move(filled).error();
    }
    uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                     static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    secure_zero(bytes.data(), bytes.size());
    if (value < limit) {
      uint32_t index = value % n;
      secure_zero(&value, sizeof value);
      return index;
    }
    secure_zero(&value, sizeof value);
  }
}

}  // namespace detail

namespace {

// Each word is the text before a '\n'; anything after the last newline is not returned.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  words.reserve(detail::kEffWordlistWords);
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      words.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

ArchiveResult<SecretBytes> generate_words(size_t count, const RandomSource& random) {
  if (count < kMinPassphraseWords || count > kMaxPassphraseWords) {
    return ArchiveError::invalid_input("a generated passphrase has " + std::to_string(kMinPassphraseWords) + " to " +
                                       std::to_string(kMaxPassphraseWords) + " words, not " + std::to_string(count));
  }
  // The list is split again on every call.
  const std::vector<std::string_view> words = split_words(detail::eff_wordlist_text());
  SecretBytes out;
  // No word is longer than 9 bytes: with its hyphen every word needs at most 10, so the passphrase
  // never moves (leaving a copy behind) while it grows.
  out.reserve(count * 10);
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('-');
    // The word is appended straight into the reserved secret buffer.
    KZQ_TRY_ASSIGN(uint32_t index, detail::draw_index(static_cast<uint32_t>(words.size()), random));
    out.append(words[index]);
    secure_zero(&index, sizeof index);
  }
  return out;
}

ArchiveResult<SecretBytes> generate_characters(size_t count, const RandomSource& random) {
  if (count < kMinPassphraseCharacters || count > kMaxPassphraseCharacters) {
    return ArchiveError::invalid_input("a generated passphrase has " + std::to_string(kMinPassphraseCharacters) +
                                       " to " + std::to_string(kMaxPassphraseCharacters) + " characters, not " +
                                       std::to_string(count));
  }
  SecretBytes out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    KZQ_TRY_ASSIGN(uint32_t index, detail::draw_index(static_cast<uint32_t>(kPassphraseAlphabet.size()), random));
    out.push_back(static_cast<uint8_t>(kPassphraseAlphabet[index]));
    secure_zero(&index, sizeof index);
  }
  return out;
}

}  // namespace

ArchiveResult<SecretBytes> generate_passphrase(PassphraseMode mode, size_t count, const RandomSource& random) {
  switch (mode) {
    case PassphraseMode::Words: return generate_words(count, random);
    case PassphraseMode::Characters: return generate_characters(count, random);
  }
  // Reached only for a value outside the enumerators.
  return ArchiveError::invalid_input("unknown passphrase mode");
}

// Uses the platform random_fill as the source.
ArchiveResult<SecretBytes> generate_passphrase(PassphraseMode mode, size_t count) {
  return generate_passphrase(mode, count, RandomSource(random_fill));
}

std::string_view passphrase_wordlist() { return detail::eff_wordlist_text(); }

}  // namespace kzq
