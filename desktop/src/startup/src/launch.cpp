#include "startup/launch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "kzq/path_name.hpp"
#include "kzq/utf8.hpp"

namespace startup {

namespace {

// Appends one line without its line ending; an empty line is skipped. A line that is not UTF-8 or
// holds a NUL is kept as it is: the list is then refused whole, and the notice names that line.
void take_line(std::string line, bool ended_by_newline, std::vector<std::string>& out) {
  if (ended_by_newline && !line.empty() && line.back() == '\r') line.pop_back();
  if (!line.empty()) out.push_back(std::move(line));
}

struct Verb {
  std::string_view name;
  contract::LaunchAction action;
  bool classic;
};
constexpr Verb kVerbs[] = {
    {"encrypt", contract::LaunchAction::Protect, false},
    {"encrypt-zip", contract::LaunchAction::Protect, true},
    {"extract", contract::LaunchAction::Open, false},
};

}  // namespace

std::vector<std::string> read_stdin_paths(std::string verb, int fd) {
  std::vector<std::string> out{std::move(verb)};
  std::string line;
  size_t total = 0;
  char buffer[kStdinReadBuffer];
  while (total < kStdinLimit) {
    const size_t want = std::min(sizeof buffer, kStdinLimit - total);
    const ssize_t got = ::read(fd, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return out;  // a read error ends the list; the line under way is dropped
    if (got == 0) break;
    total += static_cast<size_t>(got);
    for (ssize_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        take_line(std::move(line), true, out);
        line.clear();
      } else {
        line += buffer[i];
      }
    }
  }
  // A last line without its "\n" is taken only when the input ended before the limit: one that the
  // limit cut may name another file or folder than the one meant.
  if (!line.empty() && total < kStdinLimit) take_line(std::move(line), false, out);
  return out;
}

std::vector<std::string> refused_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> refused;
  for (const std::string& arg : args) {
    if (!kzq::is_utf8(arg) || arg.find('\0') != std::string::npos) refused.push_back(arg);
  }
  return refused;
}

std::size_t listed_paths(const std::vector<std::string>& args) {
  const bool verb = !args.empty() &&
                    std::any_of(std::begin(kVerbs), std::end(kVerbs), [&](const Verb& v) { return args[0] == v.name; });
  return args.size() - (verb ? 1 : 0);
}

std::vector<std::string> launch_arguments(int argc, const char* const* argv, int stdin_fd) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (args.size() == 2 && args[1] == kPathsFromStdin) return read_stdin_paths(args[0], stdin_fd);
  return args;
}

contract::Launch parse_launch(const std::vector<std::string>& args) {
  contract::Launch launch;
  if (args.empty()) return launch;
  // Shown as text, an argument that is not UTF-8 names another file (or none): nothing is started on a
  // list that holds one, rather than on part of it or on the wrong file.
  if (!refused_arguments(args).empty()) return launch;

  for (const Verb& verb : kVerbs) {
    if (args[0] != verb.name) continue;
    if (args.size() == 1) return launch;  // a verb with nothing to work on
    launch.action = verb.action;
    launch.classic = verb.classic;
    launch.paths.assign(args.begin() + 1, args.end());
    return launch;
  }

  const bool one_archive = args.size() == 1 && kzq::archive_extension(args[0]).has_value();
  launch.action = one_archive ? contract::LaunchAction::Open : contract::LaunchAction::Protect;
  launch.paths = args;
  return launch;
}

}  // namespace startup
