#pragma once
// The console's view of the system: the three standard streams, the terminal, and the signals that
// ask a running command to stop. Everything here is Linux; the run logic above it only asks questions.
#include <termios.h>

#include <atomic>
#include <cstddef>
#include <string_view>
#include <variant>

#include "kzq/io_error.hpp"
#include "kzq/result.hpp"
#include "kzq/secret.hpp"

namespace kzq::cli {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the program
// opens later (an archive, an extracted file) can take one of their numbers and receive what is
// printed. False when /dev/null cannot be opened.
bool open_missing_standard_streams();

// Writes to a pipe whose reader has gone fail with EPIPE instead of ending the process.
void ignore_broken_pipe();

// Runs `callback` for the first Ctrl-C (SIGINT), SIGTERM or SIGHUP instead of ending the process. A
// second one ends the process at once, by that signal, with the terminal's echo put back, after
// `before_end` (when given) has taken away what it can; a SIGHUP after a SIGHUP is the same hang-up and
// does not count. Both run in a signal handler: they may only make async-signal-safe calls and touch
// lock-free atomics. False when a handler cannot be set.
bool register_stop_signals(void (*callback)(), void (*before_end)() = nullptr);

// Whether standard error is a terminal (where progress and a generated passphrase may be shown).
bool stderr_is_terminal();
// Whether standard output is a terminal (where names are shown escaped rather than as their bytes).
bool stdout_is_terminal();

// Turns echo off on a terminal for as long as it lives and puts the previous settings back when it
// goes, on every path out. Does nothing when the descriptor is no terminal.
class EchoOff {
 public:
  explicit EchoOff(int fd);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  // True when echo was on a terminal and is now off.
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  bool published_ = false;  // the settings are where a second stop signal finds them
  termios saved_{};
};

// Why a line could not be read.
struct LineCancelled {};
struct LineTooLong {};
using LineFailure = std::variant<LineCancelled, LineTooLong, IoError>;

// Reads one line from `fd` a byte at a time, up to and including the first "\n" or to the end of the
// input, into wiped memory; nothing after the line is consumed, so a caller's file or pipe keeps the
// rest. A line whose text (without its "\n" or "\r\n") is longer than `limit` bytes is refused, with
// at most two bytes read past the limit. The wait for input ends as
// cancelled as soon as `cancel` becomes non-zero (a stop signal arrives), however long it has lasted.
Result<SecretBytes, LineFailure> read_line(int fd, const std::atomic<uint8_t>& cancel, size_t limit);

// Why the hidden prompt got no line.
struct PromptNoTerminal {};
struct PromptCancelled {};
using PromptFailure = std::variant<PromptNoTerminal, PromptCancelled>;

// Shows `prompt` on the controlling terminal (/dev/tty), reads one line there with echo off and gives
// it back without its line ending. Echo is restored whatever happens; a stop signal while waiting
// ends it as cancelled.
Result<SecretBytes, PromptFailure> prompt_hidden(std::string_view prompt, const std::atomic<uint8_t>& cancel,
                                                 size_t limit);

// Writes every byte to the descriptor, repeating interrupted and partial writes and waiting while a
// non-blocking descriptor is full.
IoResult<void> write_all_fd(int fd, std::string_view bytes);

}  // namespace kzq::cli
