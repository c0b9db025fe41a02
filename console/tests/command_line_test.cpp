/*
 * Table-driven tests of parse_args and take_one_archive. Each case pairs an argument list with the
 * expected command or UsageError, and both sides are rendered to text by show, so a mismatch
 * prints two readable descriptions plus the arguments. The cases fix the order of the checks:
 * options are scanned before the command word is judged, help stops the scan but not before an
 * earlier unknown option fails, command-specific checks follow, and bytes that are not UTF-8 stay
 * in paths while messages show a substitute.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.hpp"

using namespace kzq::cli;
namespace fs = std::filesystem;

namespace {

using Outcome = std::variant<CliCommand, UsageError>;

// Built with appends only: g++ 12 warns falsely (-Wrestrict) on "literal" + std::string&&.
void add_path(std::string& s, const fs::path& p) {
  // Quoted so an empty path shows as "" and cannot be confused with the path missing.
  s += '"';
  s += p.native();
  s += '"';
}

// Renders a flag as its label followed by 1 or 0, for example ", zip 1".
void add_flag(std::string& s, const char* name, bool value) {
  s += name;
  s += value ? '1' : '0';
}

// An absent output and an empty path render differently: ", no output" against ", output: """.
void add_output(std::string& s, const std::optional<fs::path>& output) {
  if (!output) {
    s += ", no output";
    return;
  }
  s += ", output: ";
  add_path(s, *output);
}

std::string show(const Outcome& o) {
  std::string s;
  if (const auto* e = std::get_if<UsageError>(&o)) {
    s += "UsageError(\"";
    s += e->message;
    s += "\")";
    return s;
  }
  // A non-error outcome must be a CliCommand, the only other alternative, so std::get cannot throw
  // here.
  const auto& c = std::get<CliCommand>(o);
  if (const auto* e = std::get_if<EncryptCommand>(&c)) {
    s += "Encrypt{inputs:";
    for (const auto& p : e->inputs) {
      s += ' ';
      add_path(s, p);
    }
    add_output(s, e->output);
    add_flag(s, ", zip ", e->zip);
    add_flag(s, ", stdin ", e->passphrase_stdin);
    add_flag(s, ", force ", e->force);
    s += '}';
  } else if (const auto* x = std::get_if<ExtractCommand>(&c)) {
    s += "Extract{";
    add_path(s, x->archive);
    add_output(s, x->output);
    add_flag(s, ", stdin ", x->passphrase_stdin);
    add_flag(s, ", force ", x->force);
    s += '}';
  } else if (const auto* i = std::get_if<InspectCommand>(&c)) {
    s += "Inspect{";
    add_path(s, i->archive);
    s += '}';
  } else if (std::holds_alternative<HelpCommand>(c)) {
    s += "Help";
  } else {
    s += "Version";
  }
  return s;
}

Outcome parse(std::vector<std::string> args) {
  // Turns the Result into the same variant the cases hold, so actual and expected both go through
  // show.
  auto r = parse_args(std::move(args));
  if (!r) return r.error();
  return r.value();
}

std::vector<fs::path> paths(std::vector<std::string> names) { return {names.begin(), names.end()}; }

EncryptCommand encrypt(std::vector<std::string> inputs, std::optional<std::string> output = {}, bool zip = false,
                       bool stdin_ = false, bool force = false) {
  // The output is left empty and set only when given, so encrypt({"a"}, "") expects an empty path
  // while encrypt({"a"}) expects none.
  EncryptCommand c{paths(std::move(inputs)), {}, zip, stdin_, force};
  if (output) c.output = fs::path(*output);
  return c;
}

ExtractCommand extract(std::string archive, std::optional<std::string> output = {}, bool stdin_ = false,
                       bool force = false) {
  ExtractCommand c{fs::path(archive), {}, stdin_, force};
  if (output) c.output = fs::path(*output);
  return c;
}

UsageError err(std::string m) { return UsageError{std::move(m)}; }

struct Case {
  std::vector<std::string> args;
  Outcome expected;
};

const std::string kBadByte = "\xFF";  // not UTF-8: kept in paths, shown as U+FFFD in messages
// The bytes the expected messages carry where kBadByte stood in the argument.
const std::string kFffd = "\xEF\xBF\xBD";

}  // namespace

TEST(ParseArgs, EveryCase) {
  // Note the cases where a flag's argument wins: after -o the next word is taken as the path
  // whatever it looks like, so "--help", "-x", "--" and "" become outputs; only the first "--"
  // ends options, and later ones are positionals.
  const std::vector<Case> cases = {
      // No command at all.
      {{}, err("Name a command.")},

      // The output option and its path.
      {{"encrypt", "a", "-o"}, err("-o needs a path after it.")},
      {{"encrypt", "a", "--output"}, err("--output needs a path after it.")},
      {{"encrypt", "a", "-o", "x", "--output", "y"}, err("--output is given twice.")},
      {{"encrypt", "a", "--output", "x", "-o", "y"}, err("-o is given twice.")},
      {{"encrypt", "a", "-o", "b", "-o"}, err("-o needs a path after it.")},
      {{"encrypt", "a", "-o", "--help"}, encrypt({"a"}, "--help")},
      {{"encrypt", "a", "-o", "-x"}, encrypt({"a"}, "-x")},
      {{"encrypt", "a", "-o", "--"}, encrypt({"a"}, "--")},
      {{"encrypt", "a", "-o", ""}, encrypt({"a"}, "")},
      {{"encrypt", "-o", "out.kzqz", "a", "b"}, encrypt({"a", "b"}, "out.kzqz")},
      {{"encrypt", "a", "--output", "o.zip", "--zip"}, encrypt({"a"}, "o.zip", true)},

      // "--" and what counts as a positional.
      {{"encrypt", "--", "-o", "--zip"}, encrypt({"-o", "--zip"})},
      {{"encrypt", "--", "a", "--", "--help"}, encrypt({"a", "--", "--help"})},
      {{"encrypt", "a", "--"}, encrypt({"a"})},
      {{"encrypt", "--"}, err("encrypt needs at least one file or folder.")},
      {{"encrypt", "-", ""}, encrypt({"-", ""})},
      {{"encrypt", "--zip", "--", "-f"}, encrypt({"-f"}, {}, true)},

      // Options before the command word is judged; help stops the scan.
      {{"frobnicate", "--bogus"}, err("Unknown option --bogus.")},
      {{"frobnicate", "--help"}, HelpCommand{}},
      {{"frobnicate", "-h"}, HelpCommand{}},
      {{"frobnicate"}, err("Unknown command frobnicate.")},
      {{"frobnicate", "a", "b"}, err("Unknown command frobnicate.")},
      {{"encrypt", "--bogus", "--help"}, err("Unknown option --bogus.")},
      {{"encrypt", "--help", "--bogus"}, HelpCommand{}},
      {{"encrypt", "-o", "x", "-h", "-o"}, HelpCommand{}},
      {{"inspect", "a", "--zip", "--help"}, HelpCommand{}},

      // Help and version words.
      {{"help"}, HelpCommand{}},
      {{"help", "extra", "words"}, HelpCommand{}},
      {{"-h"}, HelpCommand{}},
      {{"--help", "-o", "x", "--zip"}, HelpCommand{}},
      {{"help", "--bogus"}, err("Unknown option --bogus.")},
      {{"--version"}, VersionCommand{}},
      {{"--version", "extra"}, VersionCommand{}},
      {{"-V"}, VersionCommand{}},
      {{"version"}, err("Unknown command version.")},
      {{"encrypt", "a", "-V"}, err("Unknown option -V.")},
      {{"encrypt", "a", "--version"}, err("Unknown option --version.")},

      // Exact option forms only.
      {{"encrypt", "--output=x", "a"}, err("Unknown option --output=x.")},
      {{"encrypt", "-fo", "x", "a"}, err("Unknown option -fo.")},
      {{"encrypt", "a", "--Zip"}, err("Unknown option --Zip.")},
      {{"encrypt", "a", "---"}, err("Unknown option ---.")},

      // Commands and their checks, in order.
      {{"encrypt"}, err("encrypt needs at least one file or folder.")},
      {{"encrypt", "--zip", "-f"}, err("encrypt needs at least one file or folder.")},
      {{"encrypt", "a"}, encrypt({"a"})},
      {{"encrypt", "b", "a", "c"}, encrypt({"b", "a", "c"})},
      {{"encrypt", "a", "--zip", "--zip", "--force", "-f"}, encrypt({"a"}, {}, true, false, true)},
      {{"encrypt", "a", "--passphrase-stdin"}, encrypt({"a"}, {}, false, true, false)},
      {{"Encrypt", "a"}, err("Unknown command Encrypt.")},
      {{"", "a"}, err("Unknown command .")},
      {{"-o", "x"}, err("Unknown command -o.")},
      {{"--", "a"}, err("Unknown command --.")},

      {{"extract", "a.kzqz"}, extract("a.kzqz")},
      {{"extract", "a.kzqz", "-o", "dest", "--passphrase-stdin", "--force"}, extract("a.kzqz", "dest", true, true)},
      {{"extract", "-f", "a.zip"}, extract("a.zip", {}, false, true)},
      {{"extract", "a.kzqz", "b.kzqz", "--zip"}, err("--zip is only for encrypt.")},
      {{"extract", "--zip"}, err("--zip is only for encrypt.")},
      {{"extract"}, err("extract needs the archive to open.")},
      {{"extract", "-o", "d"}, err("extract needs the archive to open.")},
      {{"extract", "a", "b"}, err("extract takes one archive.")},

      {{"inspect", "a"}, InspectCommand{"a"}},
      {{"inspect", "--", "-a"}, InspectCommand{"-a"}},
      {{"inspect", "a", "-f"}, err("inspect takes only the archive.")},
      {{"inspect", "a", "-o", "x"}, err("inspect takes only the archive.")},
      {{"inspect", "a", "--zip"}, err("inspect takes only the archive.")},
      {{"inspect", "a", "--passphrase-stdin"}, err("inspect takes only the archive.")},
      {{"inspect", "--force"}, err("inspect takes only the archive.")},
      {{"inspect"}, err("inspect needs the archive to open.")},
      {{"inspect", "a", "b"}, err("inspect takes one archive.")},

      // Bytes that are not UTF-8: paths keep them, messages show U+FFFD.
      {{"encrypt", "a" + kBadByte, "-o", kBadByte + ".kzqz"}, encrypt({"a" + kBadByte}, kBadByte + ".kzqz")},
      {{"inspect", kBadByte}, InspectCommand{kBadByte}},
      {{"encrypt", "a", "--" + kBadByte}, err("Unknown option --" + kFffd + ".")},
      {{"enc" + kBadByte, "a"}, err("Unknown command enc" + kFffd + ".")},
      {{"encrypt" + kBadByte, "a"}, err("Unknown command encrypt" + kFffd + ".")},
  };
  // EXPECT rather than ASSERT, so every failing case is reported in one run.
  for (const auto& c : cases) {
    std::string joined;
    // Each argument is bracketed so empty arguments and embedded spaces stay visible in the
    // failure message.
    for (const auto& a : c.args) joined += "[" + a + "] ";
    EXPECT_EQ(show(parse(c.args)), show(c.expected)) << "arguments: " << joined;
  }
}

TEST(TakeOneArchive, CountsThePositionals) {
  // The command name passed in is the one the message names, so both extract and inspect wording
  // is checked.
  auto none = take_one_archive("extract", {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message, "extract needs the archive to open.");

  auto two = take_one_archive("inspect", paths({"a", "b"}));
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().message, "inspect takes one archive.");

  auto three = take_one_archive("extract", paths({"a", "b", "c"}));
  ASSERT_FALSE(three.ok());
  EXPECT_EQ(three.error().message, "extract takes one archive.");

  // A single path is returned unchanged, byte for byte, even with a byte that is not UTF-8.
  auto one = take_one_archive("inspect", paths({"x" + kBadByte}));
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.value().native(), "x" + kBadByte);
}
