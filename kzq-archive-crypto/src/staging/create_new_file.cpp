#include "kzq/staging.hpp"

namespace kzq {

namespace fs = std::filesystem;

ArchiveResult<platform::File> create_new_file(const fs::path& root, const fs::path& relative) {
  fs::path path = root / relative;
  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto made = platform::make_dir_all(parent); !made) return error_from_io(std::move(made).error());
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
