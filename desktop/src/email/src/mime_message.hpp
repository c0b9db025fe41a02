#pragma once
// One parsed mail, through GMime: its first plain-text body, its attachments' names, and an
// attachment's decoded content written to a file.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kzq/io_error.hpp"
#include "kzq/result.hpp"
#include "kzq/secret.hpp"

namespace email::detail {

// The parser spends about a kilobyte on every part and every header field, however small they are in
// the file: 200 MiB of empty parts would take gigabytes. No real mail comes near these counts.
// Boundary lines are those that begin with "--" and one of the boundaries that a multipart
// Content-Type field of the mail declares: each part needs one.
inline constexpr size_t kMaxBoundaryLines = 10'000;
inline constexpr size_t kMaxHeaderFields = 100'000;

enum class ParseFailure {
  NotAMessage,
  TooComplex,  // past kMaxBoundaryLines or kMaxHeaderFields
};

// The lines of `bytes` that the parser could take for the boundary of a part. Every multipart
// Content-Type field counts, wherever it stands, and a line counts when it begins with "--" and a
// declared boundary, whatever follows: a count too high at worst, never one too low. Past `limit`
// declared boundaries or boundary lines the count stops at limit + 1.
size_t count_boundary_lines(const kzq::SecureBuffer& bytes, size_t limit);

class MimeMessage {
 public:
  // Parses the bytes (LF or CRLF line ends). The bytes must outlive the message: parts are read from
  // them in place.
  static kzq::Result<MimeMessage, ParseFailure> parse(const kzq::SecureBuffer& bytes);

  MimeMessage(MimeMessage&&) noexcept;
  MimeMessage& operator=(MimeMessage&&) noexcept;
  ~MimeMessage();

  // Hands the first text/plain part that is not an attachment, decoded to UTF-8 from its charset and
  // transfer encoding, to `take` in pieces of at most 64 KiB, up to its first NUL, until `take`
  // returns false. False when the mail has no such part. An HTML body is never taken for it.
  // Only one piece is held at a time, however long the text.
  bool read_text_body(const std::function<bool(std::string_view)>& take) const;
  // Every other leaf part, in order, with its file name (Content-Disposition filename, else
  // Content-Type name, RFC 2047 and 2231 decoded) when it has one.
  const std::vector<std::optional<std::string>>& attachment_names() const;
  // Writes the decoded content of attachment `index` to the open file descriptor.
  kzq::IoResult<void> write_attachment(size_t index, int fd) const;

 private:
  struct State;
  explicit MimeMessage(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace email::detail
