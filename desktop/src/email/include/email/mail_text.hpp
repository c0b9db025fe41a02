#pragma once
// What is read out of a mail's text and attachment names: the passphrase and fingerprint that the
// sender's copy of the program wrote, and the name an attached archive is saved under.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kzq/secret.hpp"

namespace email {

struct PassphraseFinding {
  std::optional<kzq::SecretBytes> passphrase;
  std::optional<std::string> fingerprint;  // 64 hexadecimal digits, in the mail's case
};

// Reads "Passphrase for {name}:" and the next non-blank line, then "SHA-256 fingerprint of {name}:"
// and the next non-blank line when that is 64 hexadecimal digits.
PassphraseFinding find_passphrase_and_fingerprint(std::string_view text);

// The same reading over a text that arrives in pieces cut anywhere. Lines are judged one at a time
// as they end, and only the line still open is kept: a mail body of millions of lines costs no more
// memory than its longest line.
class PassphraseScanner {
 public:
  void feed(std::string_view text);
  // True once everything there is to find has been found: the rest of the text can be left unread.
  bool done() const { return step_ == Step::Done; }
  // Ends the text (its last line needs no line break) and gives what was found.
  PassphraseFinding finish();

 private:
  enum class Step { Heading, Passphrase, FingerprintHeading, Fingerprint, Done };
  void take_line(std::string_view line);

  Step step_ = Step::Heading;
  kzq::SecretBytes open_line_;  // the start of a line whose end has not come yet
  PassphraseFinding found_;
};

// The characters in order without controls, format characters (Unicode category Cf: bidirectional
// controls, zero-width marks) and < > : " | ? *, at most `limit` of them kept.
std::string clean_file_name(std::string_view characters, size_t limit = 100);

// True for the stems Windows reserves for devices (CON, PRN, AUX, NUL, COM0-9, LPT0-9), judged on the
// part before the first ".". Such a name is never handed on, so that a saved archive can be moved to
// and opened on any system.
bool is_reserved_device_name(std::string_view stem);

// The file name an attachment is saved under ("{name}.{extension}", extension "zip" or "kzqz" in lower
// case), or none when the attachment is not an archive to take.
std::optional<std::string> archive_file_name(std::string_view attachment_name);

}  // namespace email
