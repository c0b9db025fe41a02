#pragma once
// What parcelry was started for, read from its command line (and, for long selections, from its
// standard input) before GTK sees any argument.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.hpp"

namespace startup {

inline constexpr std::string_view kPathsFromStdin = "--paths-from-stdin";
inline constexpr std::size_t kStdinLimit = 16'777'216;
inline constexpr std::size_t kStdinReadBuffer = 8'192;

// The verb followed by the paths read from fd, one a line (LF or CRLF), empty lines skipped. Reading
// stops at the end of input, after kStdinLimit bytes (a line the limit cuts is dropped), or at a read
// error. Lines that are not UTF-8 or hold a NUL are kept as read, so that the list is refused whole
// (`parse_launch`) and the notice can name them (`refused_arguments`).
std::vector<std::string> read_stdin_paths(std::string verb, int fd);

// The arguments after the program name; "VERB --paths-from-stdin" is replaced by the verb and the
// paths on stdin_fd, which is read only then.
std::vector<std::string> launch_arguments(int argc, const char* const* argv, int stdin_fd);

// The arguments that can be no path: not UTF-8 (shown as text they name another file, or none), or
// holding a NUL (every system call would cut the path there). In their order.
std::vector<std::string> refused_arguments(const std::vector<std::string>& args);

// How many paths the argument list names: all of it, or all but its verb.
std::size_t listed_paths(const std::vector<std::string>& args);

// The launch intent of an argument list; no intent at all when `refused_arguments` finds one. Looks
// at no file.
contract::Launch parse_launch(const std::vector<std::string>& args);

}  // namespace startup
