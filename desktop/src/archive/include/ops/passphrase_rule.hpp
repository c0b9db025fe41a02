#pragma once
// The rule every passphrase a person chooses must pass: long enough, and not made of a few characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ops {

constexpr size_t kMinPassphraseChars = 12;
constexpr size_t kMinZipPassphraseChars = 20;
constexpr size_t kMinDistinctPassphraseChars = 6;

// Nothing when the passphrase is acceptable, else the sentence that says why not. Characters are
// Unicode scalar values; an invalid UTF-8 sequence counts as one character.
std::optional<std::string> passphrase_problem(std::string_view passphrase, bool zip);

}  // namespace ops
