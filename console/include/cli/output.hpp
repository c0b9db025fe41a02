#pragma once
// Standard output and standard error as the program prints to them. Writes go straight to the
// descriptor, so there is nothing left to flush at exit, and each one is checked: a reader that has
// gone or a full disk is noticed, and the program does not end as a success after it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kzq/io_error.hpp"

namespace kzq::cli {

class OutputStream {
 public:
  explicit OutputStream(int fd) : fd_(fd) {}
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Writes all of `text`. After the first failure the stream writes nothing more and every call
  // reports false; the failure is kept.
  bool write(std::string_view text);
  bool failed() const { return failure_.has_value(); }
  // The first failure, when there was one.
  const IoError* failure() const { return failure_ ? &*failure_ : nullptr; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::optional<IoError> failure_;
};

// Text as the program prints it: names in it (of files, of archive entries, typed arguments) may hold
// characters that would steer the terminal or reorder the line (C0 and C1 controls, bidirectional
// marks and overrides); they are shown as escapes. The names themselves stay as they are.
std::string terminal_text(std::string_view text);

// A path as one line of standard output. On a terminal, where a person reads it, it is escaped as
// terminal_text escapes (bytes that are not UTF-8 as \xNN). Anywhere else (a pipe, a file) the line holds
// the path's own bytes, as ls writes them, so that a script reads back a name that exists.
std::string path_line(const std::filesystem::path& path, bool to_terminal);

OutputStream& standard_output();
OutputStream& standard_error();

}  // namespace kzq::cli
