#pragma once
// Passphrases made for the user: words from the EFF large wordlist or characters from a 32-symbol
// alphabet, every one drawn with equal probability from the system's cryptographic random source.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "kzq/archive_error.hpp"
#include "kzq/io.hpp"
#include "kzq/secret.hpp"

namespace kzq {

enum class PassphraseMode : uint8_t {
  Words = 0,       // words joined by "-"
  Characters = 1,  // symbols of kPassphraseAlphabet
};

constexpr size_t kMinPassphraseWords = 5;
constexpr size_t kMaxPassphraseWords = 64;
constexpr size_t kMinPassphraseCharacters = 13;
constexpr size_t kMaxPassphraseCharacters = 256;
// The lower-case letters without l and o, and the digits 2 to 9: nothing that reads as another symbol.
constexpr std::string_view kPassphraseAlphabet = "abcdefghijkmnpqrstuvwxyz23456789";

// Fills the whole buffer with random bytes, or fails.
using RandomSource = std::function<ArchiveResult<void>(Bytes)>;

// A passphrase of `count` words or characters from the system random source (random_fill).
// The caller owns the result; it wipes itself when dropped.
ArchiveResult<SecretBytes> generate_passphrase(PassphraseMode mode, size_t count);
// The same with another random source (tests).
ArchiveResult<SecretBytes> generate_passphrase(PassphraseMode mode, size_t count, const RandomSource& random);

// The built-in word list: 7,776 words in ascending order, each followed by a line feed.
std::string_view passphrase_wordlist();

}  // namespace kzq
