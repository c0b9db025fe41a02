/*
 * Gets passphrases from standard input or a hidden terminal prompt, turning each kind of read
 * failure into a command error with its own sentence. A generated passphrase goes out as one
 * banner built in wiped memory. A failure to write it becomes an error that tells the caller not
 * to keep the archive.
 */
#include "cli/passphrase_input.hpp"

#include <unistd.h>

#include <string>
#include <utility>
#include <variant>

#include "cli/terminal.hpp"
#include "kzq/archive_error.hpp"
#include "kzq/utf8.hpp"

namespace kzq::cli {

namespace {

// Failures with no kind of their own are reported under Other, exit code 1.
ops::CommandError other(std::string message) { return {ops::FailureKind::Other, std::move(message)}; }

ops::CommandError cancelled() { return ops::describe_error(ArchiveError::cancelled()); }

}  // namespace

Result<SecretBytes, ops::CommandError> read_stdin_passphrase(const std::atomic<uint8_t>& cancel) {
  SecretBytes line;
  {
    // Someone typing the passphrase at a terminal does not want it on the screen.
    EchoOff echo_off(STDIN_FILENO);
    // Echo stays off only inside this block, so the terminal is restored before the UTF-8 check
    // and the trimming below.
    auto read = read_line(STDIN_FILENO, cancel, kMaxPassphraseLine);
    if (!read) {
      auto failure = std::move(read).error();
      if (std::holds_alternative<LineCancelled>(failure)) return cancelled();
      if (std::holds_alternative<LineTooLong>(failure)) {
        return other("The first line of standard input is longer than 64 KiB, too long for a passphrase.");
      }
      return ops::describe_io_error(std::move(std::get<IoError>(failure)));
    }
    line = std::move(read).value();
  }
  // The whole line is checked, line ending included, before anything is trimmed.
  if (!is_utf8(line.view())) {
    return ops::describe_io_error(IoError::fixed(IoKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  size_t length = line.size();
  // One "\n" and then one "\r" come off, nothing more: "ab \r\n" has size 5, the "\n" takes it to
  // 4, the "\r" to 3, so the passphrase is "ab " with its space kept.
  if (length > 0 && line.bytes()[length - 1] == '\n') --length;
  if (length > 0 && line.bytes()[length - 1] == '\r') --length;
  // An empty input or a line of only "\r\n" stops here instead of yielding an empty passphrase.
  if (length == 0) return other("Standard input held no passphrase.");
  // A copy of exactly the passphrase's length; the line buffer wipes itself when it goes.
  return SecretBytes(line.bytes().first(length));
}

Result<SecretBytes, ops::CommandError> ask_passphrase(const std::atomic<uint8_t>& cancel) {
  auto line = prompt_hidden("Passphrase: ", cancel, kMaxPassphraseLine);
  if (!line) {
    if (std::holds_alternative<PromptCancelled>(line.error())) return cancelled();
    // Every prompt failure other than cancellation is the missing terminal.
    return other("There is no terminal to ask for the passphrase on. Use --passphrase-stdin.");
  }
  if (line->empty()) return other("No passphrase was entered.");
  return std::move(line).value();
}

IoResult<void> show_generated_passphrase(const SecretBytes& passphrase, int fd) {
  constexpr std::string_view kBefore = "\nPassphrase, shown once:\n\n    ";
  constexpr std::string_view kAfter =
      "\n\nSend it another way, not in the same email as the archive.\n"
      "A lost passphrase cannot be recovered.\n\n";
  // The banner holds the passphrase, so it is built in wiped memory too.
  SecretBytes banner;
  banner.reserve(kBefore.size() + passphrase.size() + kAfter.size());
  banner.append(kBefore);
  banner.append(passphrase.bytes());
  banner.append(kAfter);
  return write_all_fd(fd, banner.view());
}

Result<void, ops::CommandError> hand_over_generated_passphrase(const SecretBytes& passphrase, int fd) {
  auto shown = show_generated_passphrase(passphrase, fd);
  if (shown) return {};
  return other("The generated passphrase could not be shown (" + shown.error().display() +
               "), so the archive was not saved: nobody could have opened it. Nothing was written.");
}

}  // namespace kzq::cli
