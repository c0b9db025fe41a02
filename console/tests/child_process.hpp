#pragma once
// Running kzq-zip the way people and scripts do: in a session of its own (so it can never reach the
// terminal of whoever runs the tests), with each standard stream a pipe, closed, a full device or a
// pipe nobody reads, or on a pseudo-terminal.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace console_test {

namespace fs = std::filesystem;
using testing_support::RunResult;

// The path of the kzq-zip program under test.
std::string kzq_zip_program();

enum class Stream {
  Pipe,      // standard input: the given text then the end; output: captured
  Closed,    // the descriptor is not open at all
  DevFull,   // output: every write fails with ENOSPC
  DevZero,   // standard input: zero bytes without end
  GonePipe,  // output: a pipe whose reading end is closed
  File,      // standard input: the file `input_file`, shared with the caller's shell
};

// A limit on open descriptors for the child, as a login session or a service manager may set it.
struct OpenFileLimit {
  uint64_t soft = 0;
  uint64_t hard = 0;
};

struct ChildSetup {
  std::string input;
  fs::path input_file;
  Stream in = Stream::Pipe;
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;
  fs::path cwd;
  std::optional<OpenFileLimit> open_files;
};

// Runs argv (no shell) with the signal dispositions reset, so SIGPIPE ends it unless it says otherwise.
RunResult run_child(const std::vector<std::string>& argv, const ChildSetup& setup = {});
// kzq-zip with these arguments.
RunResult run_kzq(const std::vector<std::string>& args, const ChildSetup& setup = {});
// kzq-zip with one line of text on standard input.
RunResult kzq_with_input(const std::vector<std::string>& args, const std::string& input, const fs::path& cwd = {});

// kzq-zip with its controlling terminal, standard error and standard output on a pseudo-terminal;
// standard input too, unless `stdin_null` puts it on /dev/null. A non-empty `stdout_file` sends standard
// output to that new file instead, the way `> file` does at a shell.
class PtyChild {
 public:
  PtyChild(const std::vector<std::string>& args, const fs::path& cwd, bool stdin_null = false,
           const fs::path& stdout_file = {});
  // Only standard error on the terminal, which is not the program's controlling terminal: closing it
  // sends no hang-up signal, the program only finds its writes failing. Standard input and output
  // are /dev/null.
  static PtyChild stderr_only(const std::vector<std::string>& args, const fs::path& cwd);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;
  PtyChild(PtyChild&& other) noexcept;

  // Reads the terminal until its output holds `text`; false when the program ends or a minute passes
  // first (a safeguard against a hang, not a measurement).
  bool expect(std::string_view text);
  // Types on the terminal.
  void send(std::string_view keys);
  // Whether the terminal echoes what is typed now.
  bool echo_on() const;
  // Waits (a minute at most, as a safeguard) until the terminal has echo off; false if it never does.
  bool wait_for_echo_off();
  // The same until echo is back on (a hidden read has ended).
  bool wait_for_echo_on();
  // Reads the rest of the output and waits for the program; its exit code, -1 for a signal.
  int finish();
  void signal(int sig);
  // Closes this side of the terminal, as a closed terminal window does; the program's side then
  // fails every read and write, and a controlling terminal's session gets SIGHUP.
  void hang_up();
  // Everything the terminal showed so far.
  const std::string& output() const { return output_; }

 private:
  PtyChild() = default;
  bool read_some(std::chrono::steady_clock::time_point deadline);
  int master_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  std::string output_;
};

}  // namespace console_test
