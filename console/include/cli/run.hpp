#pragma once
// The kzq-zip program: one command from the command line, carried out through the archive
// operations, with the outcome turned into lines for people and the process exit code.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ops/failure.hpp"

namespace kzq::cli {

// Set to 1 by Ctrl-C, SIGTERM or SIGHUP and never reset; every operation's Control watches it.
extern std::atomic<uint8_t> cancel_requested;

// The stop-signal callback: asks the running operation to stop at its next cancel check.
void on_ctrl_c();

// How one kind of failure is shown and what the process exits with.
struct FailureRow {
  std::string_view label;
  std::string_view suffix;  // after the message
  int exit_code;
};
FailureRow failure_row(ops::FailureKind kind);
// "{label}: {message}{suffix}\n"
std::string failure_line(const ops::CommandError& error);

// Carries out the command in `arguments` (the process arguments without the program name) and
// returns the exit code: 0 success, 2 wrong passphrase, 3 damaged, 4 unsupported, 1 anything else.
int run_cli(std::vector<std::string> arguments);

// The process entry: sets up the standard streams and signals, runs the command, and gives back the
// exit status.
int main_cli(int argc, char** argv);

}  // namespace kzq::cli
