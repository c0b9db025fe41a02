#pragma once
// The records that cross between the page and the backend, and their JSON forms: one compact object per
// record, keys in the order declared here, every key always written, an absent value or a number that
// is not finite written as null. Text is written as UTF-8 with every ill-formed byte sequence replaced
// by U+FFFD, so paths of any bytes can be written and writing never fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kzq/result.hpp"
#include "kzq/secret.hpp"
#include "ops/failure.hpp"
#include "ops/inspect.hpp"

namespace contract {

// Keeps keys in insertion order, which is the order the page reads them in.
using Json = nlohmann::ordered_json;

using ops::ArchiveInfo;
using ops::CommandError;
using ops::FailureKind;

enum class Phase : uint8_t { Checking = 0, Working = 1, Finishing = 2 };
// "checking", "working" or "finishing".
const char* phase_name(Phase phase);

// One progress report of a job.
struct ProgressSnapshot {
  uint64_t bytes = 0;
  std::optional<uint64_t> total;
  std::optional<double> fraction;
  std::optional<uint64_t> files_done;
  std::optional<uint64_t> files_total;
  std::optional<std::string> current;
  Phase phase = Phase::Checking;

  friend bool operator==(const ProgressSnapshot&, const ProgressSnapshot&) = default;
};

struct JobDone {
  std::vector<std::string> paths;
  uint64_t bytes = 0;
  uint64_t files = 0;
  std::optional<std::string> sha256;
  std::optional<uint64_t> archive_bytes;
  // A sentence about what the job could not clean up (a hidden staging folder that is still there).
  std::optional<std::string> notice;

  friend bool operator==(const JobDone&, const JobDone&) = default;
};

struct JobFailed {
  CommandError failure;

  friend bool operator==(const JobFailed&, const JobFailed&) = default;
};

// A message on a job's channel: "progress", "done" or "failed".
using JobEvent = std::variant<ProgressSnapshot, JobDone, JobFailed>;

// A message on the drag-and-drop channel; only a drop carries paths.
struct DropEvent {
  enum class Kind : uint8_t { Enter = 0, Leave = 1, Drop = 2 };
  Kind kind = Kind::Enter;
  std::vector<std::string> paths;

  static DropEvent enter() { return {Kind::Enter, {}}; }
  static DropEvent leave() { return {Kind::Leave, {}}; }
  static DropEvent drop(std::vector<std::string> paths) { return {Kind::Drop, std::move(paths)}; }
  friend bool operator==(const DropEvent&, const DropEvent&) = default;
};

enum class LaunchAction : uint8_t { Protect = 0, Open = 1 };

// What the program was started for.
struct Launch {
  std::optional<LaunchAction> action;
  std::vector<std::string> paths;
  bool classic = false;

  friend bool operator==(const Launch&, const Launch&) = default;
};

struct ProtectReply {
  uint64_t job = 0;
  std::string output;
  std::optional<kzq::SecretBytes> passphrase;  // only a generated one
};

struct OpenReply {
  uint64_t job = 0;
  std::string into;
};

enum class FileKind : uint8_t { File = 0, Folder = 1 };

// One row of the file browser.
struct FileEntry {
  std::string path;
  std::string name;
  FileKind kind = FileKind::File;
  std::optional<uint64_t> size;       // none for folders
  std::optional<uint64_t> modified;   // milliseconds since 1970-01-01 UTC
  std::optional<std::string> parent;  // none for a root

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// What the e-mails handed to the program held.
struct EmailFindings {
  std::optional<std::string> archive;
  std::optional<kzq::SecretBytes> passphrase;
  std::optional<std::string> sha256;
};

enum class ArchiveFormat : uint8_t {
  Default = 0,     // KZQ1 container, ".kzqz"
  Compatible = 1,  // WinZip AES zip, ".zip"
};

struct ProtectRequest {
  std::vector<std::string> inputs;
  ArchiveFormat format = ArchiveFormat::Default;
  std::optional<kzq::SecretBytes> passphrase;  // none: generate one
};

struct OpenRequest {
  std::string archive;
  kzq::SecretBytes passphrase;  // empty when none is needed
  std::optional<std::string> into;
  std::optional<std::string> expected_sha256;
};

// ---- Writers: each returns the record's whole JSON text.

std::string write_open_reply(const OpenReply& reply);
std::string write_launch(const Launch& launch);
std::string write_protect_reply(const ProtectReply& reply);
std::string write_job_event(const JobEvent& event);
std::string write_drop_event(const DropEvent& event);
std::string write_file_entry(const FileEntry& entry);
std::string write_file_entry_list(std::span<const FileEntry> entries);
std::string write_archive_info(const ArchiveInfo& info);
std::string write_email_findings(const EmailFindings& findings);

// A command's rejection value {kind, message}, and the same as text.
Json command_error_to_value(const CommandError& error);
std::string write_command_error(const CommandError& error);

// Field writers: each appends one key and its value to an object.
void write_string_list_field(Json& object, const char* key, const std::vector<std::string>& values);
void write_launch_action_field(Json& object, const char* key, std::optional<LaunchAction> action);
void write_bool_field(Json& object, const char* key, bool value);
// Appends "kind" with the failure kind's name.
void write_failure_kind(Json& object, FailureKind kind);

// Text as a JSON string value: ill-formed UTF-8 replaced by U+FFFD.
Json text_value(std::string_view text);
// The compact text of a value; never throws.
std::string dump_json(const Json& value);

// ---- Readers of the argument values the page sends. A refusal is plain text naming what was
// expected; it is not a CommandError.

struct ArgError {
  std::string message;
};

// A path from the page must not hold U+0000: every system call would read it only up to there, so
// "/etc\u0000nope" would name "/etc".
inline bool is_path_text(std::string_view text) { return text.find('\0') == std::string_view::npos; }
inline constexpr const char* kNotAPath = "invalid value: string with a NUL character, expected a path";

kzq::Result<ProtectRequest, ArgError> protect_request_arg(const Json& value);
kzq::Result<OpenRequest, ArgError> open_request_arg(const Json& value);
kzq::Result<ArchiveFormat, ArgError> archive_format_arg(const Json& value);

// How a refused value is named in a reader's message ("null", "integer `5`", "string", "map", ...);
// strings are named without their content, which may be a passphrase.
std::string describe_json_type(const Json& value);

}  // namespace contract
