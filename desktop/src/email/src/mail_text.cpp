#include "email/mail_text.hpp"

#include <glib.h>

#include <vector>

#include "kzq/utf8.hpp"

namespace email {

namespace {

using kzq::is_white_space;
using kzq::utf8_decode;
using kzq::Utf8Char;

// Bytes that are not UTF-8 count as characters that are not white space: trimming stops at them.
std::string_view trim_start(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    const Utf8Char cp = utf8_decode(text, at);
    if (!cp.valid || !is_white_space(cp.value)) break;
    at += cp.length;
  }
  return text.substr(at);
}

std::string_view trim_end(std::string_view text) {
  size_t end = 0;  // end of the last character that is not white space
  for (size_t at = 0; at < text.size();) {
    const Utf8Char cp = utf8_decode(text, at);
    at += cp.length;
    if (!cp.valid || !is_white_space(cp.value)) end = at;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_heading(std::string_view line, std::string_view opening) {
  std::string_view start = trim_start(line);
  return start.starts_with(opening) && trim_end(start).ends_with(':');
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The lines split at "\n", each without its trailing "\r" characters.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The index of the first line after `after` that is not blank, or lines.size().
size_t next_non_blank(const std::vector<std::string_view>& lines, size_t after) {
  for (size_t i = after + 1; i < lines.size(); ++i) {
    if (!trim(lines[i]).empty()) return i;
  }
  return lines.size();
}

}  // namespace

PassphraseFinding find_passphrase_and_fingerprint(std::string_view text) {
  PassphraseFinding found;
  const std::vector<std::string_view> lines = split_lines(text);
  size_t heading = 0;
  while (heading < lines.size() && !is_heading(lines[heading], "Passphrase for ")) ++heading;
  if (heading == lines.size()) return found;
  const size_t passphrase_line = next_non_blank(lines, heading);
  if (passphrase_line == lines.size()) return found;
  found.passphrase.emplace(lines[passphrase_line]);

  size_t fingerprint_heading = passphrase_line + 1;
  while (fingerprint_heading < lines.size() && !is_heading(lines[fingerprint_heading], "SHA-256 fingerprint of ")) {
    ++fingerprint_heading;
  }
  if (fingerprint_heading >= lines.size()) return found;
  const size_t fingerprint_line = next_non_blank(lines, fingerprint_heading);
  if (fingerprint_line == lines.size()) return found;
  std::string_view digits = trim(lines[fingerprint_line]);
  if (digits.size() != 64) return found;
  for (char c : digits) {
    if (!is_hex_digit(c)) return found;
  }
  found.fingerprint = std::string(digits);
  return found;
}

std::string clean_file_name(std::string_view characters, size_t limit) {
  const std::string text = kzq::utf8_lossy(characters);
  std::string kept;
  size_t count = 0;
  for (size_t at = 0; at < text.size() && count < limit;) {
    const Utf8Char cp = utf8_decode(text, at);
    const char32_t c = cp.value;
    // Format characters (bidirectional controls, zero-width marks) are as invisible as controls and
    // can make a name read as another: "invoice\u202Efdp.kzqz" shows as "invoicezqzk.pdf".
    const bool dropped = c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '<' || c == '>' || c == ':' || c == '"' ||
                         c == '|' || c == '?' || c == '*' || g_unichar_type(c) == G_UNICODE_FORMAT;
    if (!dropped) {
      kept.append(text, at, cp.length);
      ++count;
    }
    at += cp.length;
  }
  return kept;
}

bool is_reserved_device_name(std::string_view stem) {
  std::string head(stem.substr(0, stem.find('.')));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string_view bare = trim_end(head);
  for (std::string_view word : {"CON", "PRN", "AUX", "NUL"}) {
    if (bare == word) return true;
  }
  // Trailing white space counts here: "COM1 " is five characters and not reserved.
  if (head.size() != 4) return false;
  const std::string_view prefix = std::string_view(head).substr(0, 3);
  return (prefix == "COM" || prefix == "LPT") && head[3] >= '0' && head[3] <= '9';
}

std::optional<std::string> archive_file_name(std::string_view attachment_name) {
  std::string_view name = attachment_name;
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension != "zip" && extension != "kzqz") return std::nullopt;

  const auto trim_dots_and_spaces = [](const std::string& stem) {
    const size_t first = stem.find_first_not_of(". ");
    return first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of(". ") - first + 1);
  };
  std::string cleaned = trim_dots_and_spaces(clean_file_name(name.substr(0, dot), 100));
  // A hundred characters can take 400 bytes, past what a Linux file name may hold (255 bytes):
  // cut at a character boundary so that the saved name always fits, and trim again, since the cut
  // can leave the stem ending in "." or " ".
  constexpr size_t kMaxStemBytes = 255 - 5;  // room for ".kzqz"
  if (cleaned.size() > kMaxStemBytes) {
    cleaned = trim_dots_and_spaces(cleaned.substr(0, kzq::utf8_prefix_length(cleaned, kMaxStemBytes)));
  }

  const std::string stem = cleaned.empty() || is_reserved_device_name(cleaned) ? "archive" : cleaned;
  return stem + "." + extension;
}

}  // namespace email
