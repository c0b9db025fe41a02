#pragma once
// Conversions between the UTF-16 text of the shell's interfaces and the UTF-8 bytes of paths.
// Hand-written because the two rules are fixed exactly (an unpaired surrogate rejects the whole text
// one way; an ill-formed byte sequence becomes U+FFFD the other way) and no library we use does both.
#include <optional>
#include <string>
#include <string_view>

namespace shell_ext {

// The UTF-8 form of a terminated UTF-16 text; nothing when it holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(const char16_t* text);
// The UTF-16 form of UTF-8 bytes; each maximal ill-formed part becomes U+FFFD.
std::u16string utf8_to_utf16_lossy(std::string_view bytes);

}  // namespace shell_ext
