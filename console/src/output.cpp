/*
 * Wraps the standard descriptors in streams that keep their first failed write, and escapes names
 * before they are printed.
 */
#include "cli/output.hpp"

#include <unistd.h>

#include "cli/terminal.hpp"
#include "kzq/utf8.hpp"

namespace kzq::cli {

bool OutputStream::write(std::string_view text) {
  // Once failed, nothing more reaches the descriptor, so a line is never resumed halfway.
  if (failure_) return false;
  auto written = write_all_fd(fd_, text);
  if (written) return true;
  failure_.emplace(std::move(written).error());
  return false;
}

std::string terminal_text(std::string_view text) { return kzq::escape_controls(text); }

std::string path_line(const std::filesystem::path& path, bool to_terminal) {
  // Off a terminal the path's native bytes go out unescaped.
  std::string line = to_terminal ? terminal_text(path.native()) : path.native();
  line += '\n';
  return line;
}

OutputStream& standard_output() {
  static OutputStream stream(STDOUT_FILENO);
  return stream;
}

OutputStream& standard_error() {
  static OutputStream stream(STDERR_FILENO);
  return stream;
}

}  // namespace kzq::cli
