#include "email/mail_text.hpp"

#include <glib.h>

#include <algorithm>

#include "kzq/path_name.hpp"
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

}  // namespace

void PassphraseScanner::take_line(std::string_view line) {
  while (line.ends_with('\r')) line.remove_suffix(1);
  switch (step_) {
    case Step::Heading:
      if (is_heading(line, "Passphrase for ")) step_ = Step::Passphrase;
      return;
    case Step::Passphrase:
      if (trim(line).empty()) return;
      found_.passphrase.emplace(line);
      step_ = Step::FingerprintHeading;
      return;
    case Step::FingerprintHeading:
      if (is_heading(line, "SHA-256 fingerprint of ")) step_ = Step::Fingerprint;
      return;
    case Step::Fingerprint: {
      const std::string_view digits = trim(line);
      if (digits.empty()) return;
      step_ = Step::Done;
      if (digits.size() != 64 || !std::all_of(digits.begin(), digits.end(), is_hex_digit)) return;
      found_.fingerprint = std::string(digits);
      return;
    }
    case Step::Done: return;
  }
}

void PassphraseScanner::feed(std::string_view text) {
  while (!text.empty() && !done()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      open_line_.append(text);
      return;
    }
    if (open_line_.empty()) {
      take_line(text.substr(0, end));
    } else {
      open_line_.append(text.substr(0, end));
      take_line(open_line_.view());
      wipe_secret(open_line_);
    }
    text.remove_prefix(end + 1);
  }
}

PassphraseFinding PassphraseScanner::finish() {
  if (!done()) take_line(open_line_.view());
  wipe_secret(open_line_);
  step_ = Step::Done;
  return std::move(found_);
}

PassphraseFinding find_passphrase_and_fingerprint(std::string_view text) {
  PassphraseScanner scanner;
  scanner.feed(text);
  return scanner.finish();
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
  // With the separators gone the name is one component, and the path rules read it as it stands.
  const std::optional<std::string> extension = kzq::archive_extension(std::string(name));
  if (!extension) return std::nullopt;

  const auto trim_dots_and_spaces = [](const std::string& stem) {
    const size_t first = stem.find_first_not_of(". ");
    return first == std::string::npos ? std::string() : stem.substr(first, stem.find_last_not_of(". ") - first + 1);
  };
  std::string cleaned = trim_dots_and_spaces(clean_file_name(*kzq::path_stem(std::string(name)), 100));
  // A hundred characters can take 400 bytes, past what a Linux file name may hold (255 bytes):
  // cut at a character boundary so that the saved name always fits, and trim again, since the cut
  // can leave the stem ending in "." or " ".
  constexpr size_t kMaxStemBytes = 255 - 5;  // room for ".kzqz"
  if (cleaned.size() > kMaxStemBytes) {
    cleaned = trim_dots_and_spaces(cleaned.substr(0, kzq::utf8_prefix_length(cleaned, kMaxStemBytes)));
  }

  const std::string stem = cleaned.empty() || is_reserved_device_name(cleaned) ? "archive" : cleaned;
  return stem + "." + *extension;
}

}  // namespace email
