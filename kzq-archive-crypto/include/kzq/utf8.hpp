#pragma once
// UTF-8 read one character at a time, strict checks on byte names, and the lossy form shown to people.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kzq {

// One character read from UTF-8, or one stretch of bytes that is not.
struct Utf8Char {
  char32_t value = 0xFFFD;  // U+FFFD when not valid
  size_t length = 1;        // bytes taken: the character, or the maximal ill-formed subpart (at least 1)
  bool valid = false;
};

// The character that starts at `at` (at < bytes.size()). An ill-formed subpart is the lead byte and the
// continuation bytes that could still have followed it, so that each is replaced by one U+FFFD.
Utf8Char utf8_decode(std::string_view bytes, size_t at);
// True for the characters with Unicode's White_Space property.
bool is_white_space(char32_t c);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_utf8(std::string_view bytes);
// The longest prefix of at most `max` bytes that is well-formed UTF-8; its length.
size_t utf8_prefix_length(std::string_view bytes, size_t max);
// The bytes with every ill-formed part replaced by U+FFFD (one per maximal ill-formed subpart).
std::string utf8_lossy(std::string_view bytes);
// A path as text for messages.
std::string display_path(const std::filesystem::path& path);
// The text with every C0 control character, DEL and byte that is not part of UTF-8 written as \xNN
// (two lower-case hexadecimal digits), and every C1 control, format character (Unicode category Cf:
// the bidirectional controls, zero-width characters, U+FEFF, the tags, ...), line or paragraph
// separator and default-ignorable code point (variation selectors, U+034F, the Hangul fillers, ...) as
// \u{n} (lower-case hexadecimal), for showing a name read from an archive, a folder listing, the command
// line or a drop: such a name must never move the cursor, rewrite the terminal, split a line of output,
// show its characters out of order or hide some of them. The one rule for showing such a name: the
// console and the desktop program's notices call it, and the page follows it (lib/display.tsx).
std::string escape_controls(std::string_view text);

}  // namespace kzq
