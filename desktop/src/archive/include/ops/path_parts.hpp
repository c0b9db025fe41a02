#pragma once
// The parts of a path by its components: separators repeated or trailing and "." components inside a
// path do not count, so "photos/" names "photos" and has the parent "", unlike std::filesystem.
#include <filesystem>
#include <optional>
#include <string>

namespace ops {

namespace fs = std::filesystem;

// The last component when it is a name (not "/", "." or "..").
std::optional<std::string> file_name(const fs::path& path);
// The path without its last component; none for "/" and the empty path. "photos" gives "".
std::optional<fs::path> parent_path(const fs::path& path);
// The file name without its last extension; a leading dot does not start one (".profile").
std::optional<std::string> file_stem(const fs::path& path);
// The text after the last dot of the file name, when the dot does not lead it.
std::optional<std::string> extension(const fs::path& path);
// The path with its last name replaced by `name` (or `name` added when it has none).
fs::path with_file_name(const fs::path& path, const std::string& name);

}  // namespace ops
