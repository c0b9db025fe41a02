#pragma once
// The one descriptor that everything reading a chosen file works from: an archive to inspect, check
// and extract, or a mail to read. A pipe, a socket or a device is refused before anything is read, so a
// name that points at one never leaves a read waiting for a writer, or reading without end.
#include <filesystem>
#include <optional>
#include <string_view>

#include "kzq/io_error.hpp"
#include "kzq/platform.hpp"
#include "kzq/result.hpp"
#include "ops/failure.hpp"

namespace ops {

namespace fs = std::filesystem;

// Why open_regular_following gave no file: what kept the path from being looked at or opened, or what
// was found there instead of a regular file ("a folder", "a named pipe", "a socket", "a device").
struct NotOpened {
  std::optional<kzq::IoError> error;
  std::string_view found;  // empty when `error` says why
  bool folder = false;     // what was found is a folder
};

// Opens the file for reading, following links (the user named it), without waiting: the path is
// looked at first, so a device is never opened, and the descriptor itself is looked at again, so that
// whatever took the name meanwhile is judged as what was opened. Only a regular file is kept, made
// blocking again.
kzq::Result<kzq::platform::File, NotOpened> open_regular_following(const fs::path& path);

// The archive file, opened by open_regular_following. Refused with "{} is a folder, not an archive."
// (a named pipe, a socket, a device), or with what keeps the path from being opened.
kzq::Result<kzq::platform::File, CommandError> open_archive_file(const fs::path& archive);

// A second descriptor of the same file (never of whatever has its name now), for a reader that owns its
// file. It is opened anew where the system allows, so that two readers going through the file side by
// side each keep the system's read-ahead of their own; otherwise it is a duplicate, which shares the
// file position, so both are read by position only (read_at, BufferedFileReader).
kzq::IoResult<kzq::platform::File> share_file(const kzq::platform::File& file);

}  // namespace ops
