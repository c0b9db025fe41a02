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
  // Trimmed, because the system resolves a final symbolic link written as "link/".
  const fs::path trimmed = path_trim_end(destination);
  if (platform::exists(trimmed)) return ArchiveError::invalid_input(display_path(destination) + " already exists");
  std::optional<std::string> leaf = path_file_name(destination);
  if (!leaf || !is_utf8(*leaf)) {
    return ArchiveError::invalid_input(display_path(destination) + " has no usable file name");
  }
  fs::path parent_path = trimmed.parent_path();
  if (parent_path.empty()) parent_path = ".";
  auto parent = platform::File::open_dir(parent_path);
  if (!parent) return error_from_io(std::move(parent).error());
  return create_in(*parent, *leaf, destination);
}

ArchiveResult<StagingDir> StagingDir::create_in(const platform::File& parent, const fs::path& name,
                                                const fs::path& destination) {
  // Any failure of the lookup counts as "not there"; the final rename refuses to replace anyway.
  if (platform::symlink_metadata_at(&parent, name)) {
    return ArchiveError::invalid_input(display_path(destination) + " already exists");
  }
  std::optional<std::string> leaf = path_file_name(destination);
  if (!leaf || !is_utf8(*leaf) || name.empty() || name.has_parent_path()) {
    return ArchiveError::invalid_input(display_path(destination) + " has no usable file name");
  }
  auto random = random_text(16, kHexDigits);
  if (!random) return ArchiveError::io(std::move(random).error());
  StagingDir made;
  made.name_ = "." + name.native() + ".partial-" + *random;
  made.path_ = path_with_file_name(destination, made.name_.native());
  made.destination_ = destination;
  made.target_ = name;
  auto held = parent.duplicate();
  if (!held) return error_from_io(std::move(held).error());
  made.parent_ = std::move(held).value();
  // One new folder, not recursive, and an existing folder of this name is never taken over.
  if (auto created = platform::make_dir_at(made.parent_, made.name_); !created) {
    made.committed_ = true;
    return error_from_io(std::move(created).error());
  }
  auto folder = platform::File::open_dir_at(&made.parent_, made.name_);
  if (!folder) return error_from_io(std::move(folder).error());  // dropped: the new folder goes again
  made.folder_ = std::move(folder).value();
  return made;
}

StagingDir::StagingDir(StagingDir&& other) noexcept
    : path_(std::move(other.path_)),
      destination_(std::move(other.destination_)),
      parent_(std::move(other.parent_)),
      name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      committed_(other.committed_) {
  other.path_.clear();
  other.committed_ = true;
}

StagingDir& StagingDir::operator=(StagingDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    destination_ = std::move(other.destination_);
    parent_ = std::move(other.parent_);
    name_ = std::move(other.name_);
    target_ = std::move(other.target_);
    folder_ = std::move(other.folder_);
    committed_ = other.committed_;
    other.path_.clear();
    other.committed_ = true;
  }
  return *this;
}

StagingDir::~StagingDir() { remove(); }

void StagingDir::remove() {
  if (committed_ || !parent_.is_open()) return;
  folder_ = platform::File();
  (void)platform::remove_tree_at(parent_, name_, path_);
  committed_ = true;  // nothing left to remove
}

ArchiveResult<void> StagingDir::commit() && {
  // Taken over here, so every return below drops it: deleted unless the rename succeeded.
  StagingDir self = std::move(*this);
  if (platform::symlink_metadata_at(&self.parent_, self.target_)) {
    return ArchiveError::invalid_input(display_path(self.destination_) +
                                       ", appeared while the archive was being opened");
  }
  // A plain rename(2) would silently replace an empty folder that appeared since the check above.
  if (auto moved = platform::rename_noreplace_at(&self.parent_, self.name_, &self.parent_, self.target_); !moved) {
    return error_from_io(std::move(moved).error());
  }
  self.committed_ = true;
  return {};
}

}  // namespace kzq
