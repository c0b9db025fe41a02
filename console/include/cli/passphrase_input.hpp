#pragma once
// Where the console's passphrases come from and how a generated one reaches the user.
#include <atomic>
#include <cstddef>

#include "kzq/result.hpp"
#include "kzq/secret.hpp"
#include "ops/failure.hpp"

namespace kzq::cli {

// No passphrase line is longer than this, on standard input or at the prompt.
constexpr size_t kMaxPassphraseLine = 64 * 1024;

// The first line of standard input without its "\n" and then its "\r"; nothing else is trimmed and
// nothing after the line is read. When standard input is a terminal, echo is off while it is read.
Result<SecretBytes, ops::CommandError> read_stdin_passphrase(const std::atomic<uint8_t>& cancel);

// Asks for the passphrase on the terminal with echo off. An empty line is refused.
Result<SecretBytes, ops::CommandError> ask_passphrase(const std::atomic<uint8_t>& cancel);

// Writes the banner with the generated passphrase to `fd` (standard error) in one write.
IoResult<void> show_generated_passphrase(const SecretBytes& passphrase, int fd);

// Shows the generated passphrase of an archive that is about to be moved into place. When it cannot be
// shown nobody could ever open the archive, so the failure is what the caller reports (and the
// archive is not kept).
Result<void, ops::CommandError> hand_over_generated_passphrase(const SecretBytes& passphrase, int fd);

}  // namespace kzq::cli
