#pragma once
// The kzq-zip command line: what the user asked for, or the one sentence that says why it is not a
// command. Only the words are judged here; whether the named files exist is the operations' business.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kzq/result.hpp"

namespace kzq::cli {

// Paths keep the exact bytes the user passed; they are never rebuilt from their UTF-8 reading.
struct EncryptCommand {
  std::vector<std::filesystem::path> inputs;  // in the order given, at least one
  std::optional<std::filesystem::path> output;
  bool zip = false;
  bool passphrase_stdin = false;
  bool force = false;
  bool operator==(const EncryptCommand&) const = default;
};

struct ExtractCommand {
  std::filesystem::path archive;
  std::optional<std::filesystem::path> output;  // the destination folder
  bool passphrase_stdin = false;
  bool force = false;
  bool operator==(const ExtractCommand&) const = default;
};

struct InspectCommand {
  std::filesystem::path archive;
  bool operator==(const InspectCommand&) const = default;
};

struct HelpCommand {
  bool operator==(const HelpCommand&) const = default;
};

struct VersionCommand {
  bool operator==(const VersionCommand&) const = default;
};

using CliCommand = std::variant<EncryptCommand, ExtractCommand, InspectCommand, HelpCommand, VersionCommand>;

// A command line that names no valid command: one sentence, printed above the usage text.
struct UsageError {
  std::string message;
  bool operator==(const UsageError&) const = default;
};

// `arguments` are the process arguments without the program name, as the system passed them.
Result<CliCommand, UsageError> parse_args(std::vector<std::string> arguments);

// The one archive that `extract` or `inspect` (the `command_word`) works on.
Result<std::filesystem::path, UsageError> take_one_archive(std::string_view command_word,
                                                           std::vector<std::filesystem::path> positionals);

// The help text: 17 lines, no line ending after the last.
std::string_view usage_text();

}  // namespace kzq::cli
