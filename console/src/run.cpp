#include "cli/run.hpp"

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <variant>

#include "cli/command_line.hpp"
#include "cli/output.hpp"
#include "cli/passphrase_input.hpp"
#include "cli/progress.hpp"
#include "cli/terminal.hpp"
#include "kzq/control.hpp"
#include "kzq/passphrase.hpp"
#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"
#include "ops/inspect.hpp"
#include "ops/leftovers.hpp"
#include "ops/naming.hpp"
#include "ops/open.hpp"
#include "ops/passphrase_rule.hpp"
#include "ops/protect.hpp"

#ifndef KZQ_ZIP_VERSION
#error "KZQ_ZIP_VERSION must be defined by the build"
#endif

namespace kzq::cli {

// A signal handler may touch it, so it must never need a lock.
static_assert(std::atomic<uint8_t>::is_always_lock_free);
std::atomic<uint8_t> cancel_requested{0};

void on_ctrl_c() { cancel_requested.store(1, std::memory_order_relaxed); }

FailureRow failure_row(ops::FailureKind kind) {
  using ops::FailureKind;
  switch (kind) {
    case FailureKind::WrongPassphrase: return {"Wrong passphrase", "", 2};
    case FailureKind::Damaged: return {"Damaged", "", 3};
    case FailureKind::Unsupported: return {"Unsupported", "", 4};
    case FailureKind::Exists: return {"Already exists", " Use --force to replace it.", 1};
    case FailureKind::Cancelled: return {"Cancelled", "", 1};
    case FailureKind::WrongFile: return {"Not the file that was sent", "", 3};
    case FailureKind::Other: return {"Failed", "", 1};
  }
  return {"Failed", "", 1};
}

std::string failure_line(const ops::CommandError& error) {
  const FailureRow row = failure_row(error.kind);
  std::string line(row.label);
  line += ": ";
  line += terminal_text(error.message);
  line += row.suffix;
  line += '\n';
  return line;
}

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWeakZipWarning =
    "This zip used ZipCrypto, which is weak encryption: do not count on it to have kept the files private "
    "or unchanged.";

int report(const ops::CommandError& error) {
  standard_error().write(failure_line(error));
  return failure_row(error.kind).exit_code;
}

// A command that did its work but could not say so has not succeeded: the first failed write turns
// a success into exit code 1, with a line that says what stands. `done` says what is in place.
int settle(int code, std::string_view done) {
  if (code != 0) return code;
  const std::pair<OutputStream*, std::string_view> streams[] = {{&standard_output(), "Standard output"},
                                                                {&standard_error(), "Standard error"}};
  for (const auto& [stream, name] : streams) {
    if (const IoError* failure = stream->failure()) {
      std::string message(name);
      message += " could not be written: " + failure->display() + ".";
      message += done;
      return report({ops::FailureKind::Other, std::move(message)});
    }
  }
  return 0;
}

// The Control of one operation: progress on the terminal and the process-wide cancel flag.
Control console_control(ConsoleProgress& progress) {
  Control control;
  control.progress = [&progress](uint64_t done) { print_progress(progress, done); };
  control.cancel = &cancel_requested;
  return control;
}

// Ends the progress line so that what follows starts on a line of its own; once.
void end_progress(ConsoleProgress& progress) {
  if (progress.enabled && progress.printed) standard_error().write("\n");
  progress.printed = false;
}

int run_inspect(const InspectCommand& command) {
  auto info = ops::inspect_path(command.archive);
  if (!info) return report(info.error());
  standard_output().write(info->format + ": " + info->detail + "\n");
  return settle(0, "");
}

fs::path extract_destination(const ExtractCommand& command) {
  if (command.output) return *command.output;
  auto parent = kzq::path_parent(command.archive);
  if (parent && !parent->empty()) return *parent;
  return fs::path(".");
}

int run_extract(const ExtractCommand& command) {
  const fs::path destination = extract_destination(command);
  // What the archive is decides whether a passphrase is needed at all, so it is known before anyone
  // is asked for one.
  auto info = ops::inspect_path(command.archive);
  if (!info) return report(info.error());

  SecretBytes passphrase;
  if (info->needs_passphrase) {
    auto got = command.passphrase_stdin ? read_stdin_passphrase(cancel_requested) : ask_passphrase(cancel_requested);
    if (!got) return report(got.error());
    passphrase = std::move(got).value();
  }

  ConsoleProgress progress{std::nullopt, 0, stderr_is_terminal()};
  Control control = console_control(progress);
  const auto policy = command.force ? ops::ConflictPolicy::Replace : ops::ConflictPolicy::Refuse;
  auto opened = ops::open_archive(command.archive, destination, passphrase.bytes(), policy, control);
  end_progress(progress);
  wipe_secret(passphrase);
  if (!opened) return report(opened.error());

  if (info->weak_encryption) standard_error().write("Warning: " + std::string(kWeakZipWarning) + "\n");
  if (!opened->left_behind.empty()) {
    standard_error().write("Warning: " + terminal_text(opened->left_behind) + "\n");
  }
  const bool to_terminal = stdout_is_terminal();
  for (const fs::path& path : opened->paths) standard_output().write(path_line(path, to_terminal));
  return settle(0, " The extracted items are in " + kzq::display_path(destination) + ".");
}

int run_encrypt(const EncryptCommand& command) {
  fs::path output;
  if (command.output) {
    output = *command.output;
  } else {
    auto named = ops::archive_path_for(command.inputs, command.zip);
    if (!named) return report(named.error());
    output = std::move(named).value();
  }

  SecretBytes passphrase;
  const bool generated = !command.passphrase_stdin;
  if (command.passphrase_stdin) {
    auto got = read_stdin_passphrase(cancel_requested);
    if (!got) return report(got.error());
    passphrase = std::move(got).value();
    if (auto problem = ops::passphrase_problem(passphrase.view(), command.zip)) {
      wipe_secret(passphrase);
      return report({ops::FailureKind::Other, "The passphrase is too weak. " + *problem});
    }
  } else {
    // A generated passphrase that nobody sees locks the archive for good.
    if (!stderr_is_terminal()) {
      return report({ops::FailureKind::Other,
                     "There is no terminal to show the generated passphrase on, and it is never written to a "
                     "file. Run this in a terminal, or give your own with --passphrase-stdin."});
    }
    auto made = generate_passphrase(PassphraseMode::Words, 7);
    if (!made) return report(ops::describe_error(std::move(made).error()));
    passphrase = std::move(made).value();
  }

  // The total is only for the progress line; where none is shown, the inputs are not walked for it.
  const bool shown = stderr_is_terminal();
  const uint64_t total = shown ? total_input_size(command.inputs) : 0;
  ConsoleProgress progress{std::nullopt, total, shown};
  Control control = console_control(progress);
  // A generated passphrase is shown while the finished archive still waits beside the output: when it
  // cannot be shown, the archive is dropped and whatever stood at the output (with --force, the old
  // file) is left as it was.
  ops::BeforeMove show_passphrase;
  if (generated) {
    show_passphrase = [&]() -> Result<void, ops::CommandError> {
      end_progress(progress);
      return hand_over_generated_passphrase(passphrase, STDERR_FILENO);
    };
  }
  auto written = ops::protect_inputs(command.inputs, output, passphrase.bytes(), command.zip, command.force, control,
                                     show_passphrase);
  end_progress(progress);
  wipe_secret(passphrase);
  if (!written) return report(written.error());
  standard_output().write(path_line(output, stdout_is_terminal()));
  return settle(0, " The archive " + kzq::display_path(output) + " is in place.");
}

}  // namespace

int run_cli(std::vector<std::string> arguments) {
  auto parsed = parse_args(std::move(arguments));
  if (!parsed) {
    standard_error().write(terminal_text(parsed.error().message) + "\n\n" + std::string(usage_text()) + "\n");
    return 1;
  }
  // Without the handlers Ctrl-C simply ends the program, as it would anyway; so a failure is let be.
  // A second stop ends the program at once, and takes the half-written archive with it (or names the
  // staging folder it has no time to empty).
  ops::keep_leftover_notes();
  (void)register_stop_signals(on_ctrl_c, ops::take_leftover_at_once);

  CliCommand command = std::move(parsed).value();
  if (std::holds_alternative<HelpCommand>(command)) {
    standard_output().write(std::string(usage_text()) + "\n");
    return settle(0, "");
  }
  if (std::holds_alternative<VersionCommand>(command)) {
    standard_output().write("kzq-zip " KZQ_ZIP_VERSION "\n");
    return settle(0, "");
  }
  if (const auto* inspect = std::get_if<InspectCommand>(&command)) return run_inspect(*inspect);
  if (const auto* extract = std::get_if<ExtractCommand>(&command)) return run_extract(*extract);
  return run_encrypt(std::get<EncryptCommand>(command));
}

int main_cli(int argc, char** argv) {
  // Before anything is opened: an archive must never land on descriptor 1 and receive the printout.
  if (!open_missing_standard_streams()) return 1;
  ignore_broken_pipe();
  // A deep tree keeps a folder open per level while it is encrypted; the customary soft limit of 1024
  // would end such a run for no reason of its own. Without it the work simply meets the lower limit.
  (void)platform::raise_open_file_limit();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return run_cli(std::move(arguments)) & 0xFF;
}

}  // namespace kzq::cli
