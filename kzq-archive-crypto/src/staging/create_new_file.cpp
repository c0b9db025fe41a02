#include <cerrno>

#include "kzq/staging.hpp"

namespace kzq {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTwice = "the archive names the same file twice";

// Folders for an entry inside the root. Everything below the root was made by the same extraction, so
// a file where a folder must go is an earlier entry of the same name: the same clash as a file over a
// folder, and reported as such rather than as a bare I/O error.
ArchiveResult<void> make_entry_dirs(const fs::path& path) {
  auto made = platform::make_dir_all(path);
  if (made) return {};
  const IoKind kind = made.error().kind();
  if (kind == IoKind::AlreadyExists || kind == IoKind::NotADirectory) return ArchiveError::damaged(kTwice);
  return error_from_io(std::move(made).error());
}

}  // namespace

ArchiveResult<void> create_entry_dir(const fs::path& root, const fs::path& relative) {
  return make_entry_dirs(root / relative);
}

ArchiveResult<platform::File> create_new_file(const fs::path& root, const fs::path& relative) {
  fs::path path = root / relative;
  fs::path parent = path.parent_path();
  if (!parent.empty()) KZQ_TRY(make_entry_dirs(parent));
  auto file = platform::File::create_new(path);
  if (!file) {
    if (file.error().kind() == IoKind::AlreadyExists) {
      return ArchiveError::damaged(kTwice);
    }
    return error_from_io(std::move(file).error());
  }
  return std::move(file).value();
}

}  // namespace kzq
