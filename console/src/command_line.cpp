#include "cli/command_line.hpp"

#include <utility>

#include "kzq/utf8.hpp"

namespace kzq::cli {

namespace {

namespace fs = std::filesystem;

UsageError usage_error(std::string message) { return UsageError{std::move(message)}; }

// Everything the scan of the words after the command word collects.
struct Scan {
  std::vector<fs::path> positionals;
  std::optional<fs::path> output;
  bool zip = false;
  bool passphrase_stdin = false;
  bool force = false;
  bool help = false;
};

// Reads every argument after the command word. Options are matched exactly: no "=" forms and no
// bundled short options, so "--output=x" and "-fo" are unknown options rather than guesses.
Result<Scan, UsageError> scan_arguments(std::vector<std::string>& arguments) {
  Scan scan;
  bool only_positionals = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    std::string& native = arguments[i];
    if (only_positionals) {
      scan.positionals.emplace_back(std::move(native));
      continue;
    }
    const std::string text = kzq::utf8_lossy(native);
    if (text.empty() || text[0] != '-' || text == "-") {
      scan.positionals.emplace_back(std::move(native));
      continue;
    }
    if (text == "--") {
      only_positionals = true;
    } else if (text == "-o" || text == "--output") {
      // The missing path is reported before a repeated option: "-o b -o" lacks a path.
      if (i + 1 >= arguments.size()) return usage_error(text + " needs a path after it.");
      if (scan.output) return usage_error(text + " is given twice.");
      // Whatever follows is the path, even "--help" or an empty argument.
      ++i;
      scan.output.emplace(std::move(arguments[i]));
    } else if (text == "-f" || text == "--force") {
      scan.force = true;
    } else if (text == "--zip") {
      scan.zip = true;
    } else if (text == "--passphrase-stdin") {
      scan.passphrase_stdin = true;
    } else if (text == "-h" || text == "--help") {
      scan.help = true;
      return scan;
    } else {
      return usage_error("Unknown option " + text + ".");
    }
  }
  return scan;
}

}  // namespace

Result<fs::path, UsageError> take_one_archive(std::string_view command_word, std::vector<fs::path> positionals) {
  if (positionals.empty()) {
    return usage_error(std::string(command_word) + " needs the archive to open.");
  }
  if (positionals.size() > 1) return usage_error(std::string(command_word) + " takes one archive.");
  return std::move(positionals.front());
}

Result<CliCommand, UsageError> parse_args(std::vector<std::string> arguments) {
  if (arguments.empty()) return usage_error("Name a command.");

  // The options are read before the command word is judged, so a bad option is reported even
  // when the command word is bad too.
  auto scanned = scan_arguments(arguments);
  if (!scanned) return std::move(scanned).error();
  Scan scan = std::move(scanned).value();
  if (scan.help) return CliCommand{HelpCommand{}};

  const std::string word = kzq::utf8_lossy(arguments.front());
  if (word == "help" || word == "-h" || word == "--help") return CliCommand{HelpCommand{}};
  if (word == "-V" || word == "--version") return CliCommand{VersionCommand{}};
  if (word == "encrypt") {
    if (scan.positionals.empty()) {
      return usage_error("encrypt needs at least one file or folder.");
    }
    return CliCommand{EncryptCommand{std::move(scan.positionals), std::move(scan.output), scan.zip,
                                     scan.passphrase_stdin, scan.force}};
  }
  if (word == "extract") {
    if (scan.zip) return usage_error("--zip is only for encrypt.");
    auto archive = take_one_archive(word, std::move(scan.positionals));
    if (!archive) return std::move(archive).error();
    return CliCommand{
        ExtractCommand{std::move(archive).value(), std::move(scan.output), scan.passphrase_stdin, scan.force}};
  }
  if (word == "inspect") {
    if (scan.zip || scan.passphrase_stdin || scan.force || scan.output) {
      return usage_error("inspect takes only the archive.");
    }
    auto archive = take_one_archive(word, std::move(scan.positionals));
    if (!archive) return std::move(archive).error();
    return CliCommand{InspectCommand{std::move(archive).value()}};
  }
  return usage_error("Unknown command " + word + ".");
}

}  // namespace kzq::cli
