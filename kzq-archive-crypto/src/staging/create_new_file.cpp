#include <cerrno>

#include "kzq/staging.hpp"

namespace kzq {

namespace fs = std::filesystem;

namespace {

// Creates a folder and every missing folder above it; folders already there are fine.
IoResult<void> make_dir_all(const fs::path& path) {
  if (path.empty()) return {};
  auto made = platform::make_dir(path);
  if (made) return {};
  if (made.error().kind() == IoKind::NotFound) {
    fs::path parent = path.parent_path();
    if (parent == path) return std::move(made).error();
    KZQ_TRY(make_dir_all(parent));
    made = platform::make_dir(path);
    if (made) return {};
  }
  // Lost a race with another creator, or simply there already: fine when it is a folder.
  auto meta = platform::metadata(path);
  if (meta && meta->is_dir()) return {};
  return std::move(made).error();
}

}  // namespace

ArchiveResult<platform::File> create_new_file(const fs::path& root, const fs::path& relative) {
  fs::path path = root / relative;
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = make_dir_all(parent); !made) return error_from_io(std::move(made).error());
  }
  auto file = platform::File::create_new(path);
  if (!file) {
    if (file.error().kind() == IoKind::AlreadyExists) {
      return ArchiveError::damaged("the archive names the same file twice");
    }
    return error_from_io(std::move(file).error());
  }
  return std::move(file).value();
}

}  // namespace kzq
