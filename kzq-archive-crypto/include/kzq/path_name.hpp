#pragma once
// The components of a path by the archive rules. std::filesystem disagrees with them:
// path("dir/").filename() is "" and path("dir/.").filename() is ".", where the rules give "dir".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kzq {

// The last component after trailing separators and "." components are dropped; none for an empty path,
// a root, "." alone, or a path ending in "..". The bytes as stored, not checked for UTF-8.
std::optional<std::string> path_file_name(const std::filesystem::path& path);
// True when separators or "." components follow the last name ("out/", "out/.", "out//"): the path is
// spelled as a folder, whatever is there.
bool path_ends_as_folder(const std::filesystem::path& path);
// The path with trailing separators and "." components dropped ("dir/./" gives "dir"); a root or empty
// path stays as it is.
std::filesystem::path path_trim_end(const std::filesystem::path& path);
// The path with its last component (as path_file_name finds it) replaced by `name`. The path must have
// a file name.
std::filesystem::path path_with_file_name(const std::filesystem::path& path, std::string_view name);

// The parts of a path by its components, for naming what is written beside it: separators repeated or
// trailing and "." components inside a path do not count, so "photos/" has the parent "", and the
// parent is written without them ("a//b" gives "a").
// The path without its last component; none for "/" and the empty path. "photos" gives "".
std::optional<std::filesystem::path> path_parent(const std::filesystem::path& path);
// The file name without its last extension; a leading dot does not start one (".profile").
std::optional<std::string> path_stem(const std::filesystem::path& path);
// The text after the last dot of the file name, when the dot does not lead it.
std::optional<std::string> path_extension(const std::filesystem::path& path);
// "kzqz" or "zip" when the path's extension is one of them in any ASCII case, else none: whether a path
// names an archive, asked alike by the launch, the mail intake and whatever else takes paths. Spellings of
// the same path agree ("a.zip", "a.zip/", "a.zip/."); a name whose only dot leads (".zip") has none.
std::optional<std::string> archive_extension(const std::filesystem::path& path);
// The path named `name` in the folder of `path`: its parent (as path_parent gives it) joined with
// `name`, or `name` added to `path` when it has no file name.
std::filesystem::path path_beside(const std::filesystem::path& path, std::string_view name);

}  // namespace kzq
