#pragma once
// What parcelry was started for, read from its command line (and, for long selections, from its
// standard input) before GTK sees any argument.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contract/contract.hpp"

namespace lib {

inline constexpr std::string_view kPathsFromStdin = "--paths-from-stdin";
inline constexpr std::size_t kStdinLimit = 16'777'216;
inline constexpr std::size_t kStdinReadBuffer = 8'192;

// The verb followed by the paths read from fd, one a line (LF or CRLF), empty lines skipped. Reading
// stops at the end of input, after kStdinLimit bytes (a line the limit cuts is dropped), at a read
// error, or at the first line that is not UTF-8 or holds a NUL (that line and the rest are dropped).
std::vector<std::string> read_stdin_paths(std::string verb, int fd);

// The arguments after the program name; "VERB --paths-from-stdin" is replaced by the verb and the
// paths on stdin_fd, which is read only then.
std::vector<std::string> launch_arguments(int argc, const char* const* argv, int stdin_fd);

// The launch intent of an argument list; no intent at all when an argument is not UTF-8. Looks at no
// file.
contract::Launch parse_launch(const std::vector<std::string>& args);

}  // namespace lib
