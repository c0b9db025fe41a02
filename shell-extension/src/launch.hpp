#pragma once
// Starting the desktop program on a verb and the selected paths, without waiting for it: the paths go
// on its command line, or on its standard input when they would make the command line too long.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_ext/com.hpp"

namespace shell_ext {

inline constexpr const char* kDesktopProgramName = "parcelry";
inline constexpr const char* kPathsFromStdin = "--paths-from-stdin";
// Estimated UTF-16 units of the paths (each plus 3) that still go on the command line.
inline constexpr size_t kCommandLineLimit = 30000;
// The most of its standard input the desktop program reads: a longer list would reach it cut short.
inline constexpr size_t kStdinLimit = 16'777'216;
// How long the writer waits for the program to take more of its input before giving up.
inline constexpr int kStdinStallMillis = 10000;

struct LaunchArguments {
  std::vector<std::string> args;          // the verb word first
  std::optional<std::string> stdin_text;  // one path per line, each ended by "\n"
};

// The verb's word: "encrypt", "encrypt-zip" or "extract".
const char* verb_word(unsigned verb);
// UTF-16 units of UTF-8 bytes, counted from the lead bytes alone.
size_t utf16_units(std::string_view utf8);
// Whether the paths reach the program as they are: on the command line, or, past kCommandLineLimit,
// as lines of standard input, when no path holds "\n" or ends in "\r" (the program's line reading would
// make other paths of it) and the lines stay within kStdinLimit.
bool can_hand_on(const std::vector<std::string>& paths);
// The selection suits the verb and can be handed on: the verb is shown only then, so that choosing it
// never ends in nothing.
bool can_launch(unsigned verb, const std::vector<std::string>& paths);
// The arguments for the verb and paths; nothing unless `can_launch`.
std::optional<LaunchArguments> build_launch_arguments(unsigned verb, const std::vector<std::string>& paths);
// The real folder of this library; nothing when it cannot be found.
std::optional<std::string> module_folder();
// The desktop program beside this library; nothing when the folder cannot be found.
std::optional<std::string> desktop_program_path();
// Writes all of data to a non-blocking descriptor; false (errno set) on a failed write, a write that
// takes nothing, or when the reader takes nothing for stall_millis.
bool write_all(int fd, std::string_view data, int stall_millis);
// Starts program with args (program first in its argument vector) and returns once it runs, leaving no
// child of the caller behind; stdin_fd, when not -1, becomes its standard input. False when it could not
// be started.
bool start_detached(const std::string& program, const std::vector<std::string>& args, int stdin_fd);
// S_OK once the program was started and, in standard-input mode, took all its input; else E_FAIL.
HRESULT launch_desktop_app(unsigned verb, IShellItemArray* items);

}  // namespace shell_ext
