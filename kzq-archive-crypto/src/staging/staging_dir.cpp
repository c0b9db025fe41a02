#include "kzq/path_name.hpp"
#include "kzq/staging.hpp"
#include "kzq/temp_names.hpp"
#include "kzq/utf8.hpp"

namespace kzq {

namespace fs = std::filesystem;

ArchiveResult<fs::path> staging_path_for(const fs::path& destination) {
  // Any failure of the lookup counts as "not there"; the final rename refuses to replace anyway.
  // Trimmed, because the system resolves a final symbolic link written as "link/".
  if (platform::exists(path_trim_end(destination))) {
    return ArchiveError::invalid_input(display_path(destination) + " already exists");
  }
  std::optional<std::string> name = path_file_name(destination);
  if (!name || !is_utf8(*name)) {
    return ArchiveError::invalid_input(display_path(destination) + " has no usable file name");
  }
  auto random = random_text(16, kHexDigits);
  if (!random) return ArchiveError::io(std::move(random).error());
  return path_with_file_name(destination, "." + *name + ".partial-" + *random);
}

ArchiveResult<StagingDir> StagingDir::create(const fs::path& destination) {
  KZQ_TRY_ASSIGN(fs::path path, staging_path_for(destination));
  // One new folder, not recursive: a missing parent is the caller's error, and an existing folder of
  // this name is never taken over.
  if (auto made = platform::make_dir(path); !made) return error_from_io(std::move(made).error());
  return StagingDir(std::move(path), destination);
}

StagingDir::StagingDir(StagingDir&& other) noexcept
    : path_(std::move(other.path_)), destination_(std::move(other.destination_)), committed_(other.committed_) {
  other.path_.clear();
  other.committed_ = true;
}

StagingDir& StagingDir::operator=(StagingDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    destination_ = std::move(other.destination_);
    committed_ = other.committed_;
    other.path_.clear();
    other.committed_ = true;
  }
  return *this;
}

StagingDir::~StagingDir() { remove(); }

void StagingDir::remove() {
  if (committed_ || path_.empty()) return;
  (void)platform::remove_tree(path_);
  committed_ = true;  // nothing left to remove
}

ArchiveResult<void> StagingDir::commit() && {
  // Taken over here, so every return below drops it: deleted unless the rename succeeded.
  StagingDir self = std::move(*this);
  const fs::path target = path_trim_end(self.destination_);
  if (platform::exists(target)) {
    return ArchiveError::invalid_input(display_path(self.destination_) +
                                       ", appeared while the archive was being opened");
  }
  // A plain rename(2) would silently replace an empty folder that appeared since the check above.
  if (auto moved = platform::rename_noreplace(self.path_, target); !moved) {
    return error_from_io(std::move(moved).error());
  }
  self.committed_ = true;
  return {};
}

}  // namespace kzq
