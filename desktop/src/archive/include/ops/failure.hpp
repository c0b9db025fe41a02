#pragma once
// What a person is told when an archive operation fails: a kind that decides how the programs react
// (the page's title, the console's exit code) and one sentence that says what happened and what to do.
#include <cstdint>
#include <filesystem>
#include <string>

#include "kzq/archive_error.hpp"
#include "kzq/io_error.hpp"

namespace ops {

// The values are fixed: the message contract and the exit codes are built on them.
enum class FailureKind : uint8_t {
  WrongPassphrase = 0,  // includes an archive that cannot tell a wrong passphrase from damage
  Damaged = 1,
  Unsupported = 2,
  Exists = 3,
  Cancelled = 4,
  WrongFile = 5,  // the archive's fingerprint differs from the expected one
  Other = 6,      // bad requests, missing inputs, I/O failures, no room
};

// The kind's name as the page knows it: "wrongPassphrase", "damaged", "unsupported", "exists",
// "cancelled", "wrongFile" or "other".
const char* failure_kind_name(FailureKind kind);

// One failure of an archive operation: complete sentences, each ending in a period, shown unchanged.
struct CommandError {
  FailureKind kind = FailureKind::Other;
  std::string message;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

CommandError describe_error(kzq::ArchiveError error);
// An archive error carried inside the I/O error is described as itself.
CommandError describe_io_error(kzq::IoError error);
// The same, with the path the failure happened at named in the I/O sentence.
CommandError describe_io_error_at(const std::filesystem::path& path, kzq::IoError error);

}  // namespace ops
