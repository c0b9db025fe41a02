#include "kzq/path_name.hpp"
#include "kzq/staging.hpp"
#include "kzq/temp_names.hpp"
#include "kzq/utf8.hpp"

namespace kzq {

namespace fs = std::filesystem;

namespace {

// A failure on the staging folder or the destination names it, as the walk names an input.
ArchiveError at_path(const fs::path& path, IoError error) {
  return error_from_io(IoError::with_text(error.kind(), display_path(path) + ": " + error.display()));
}

}  // namespace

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
  if (!parent) return at_path(parent_path, std::move(parent).error());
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
    return at_path(made.path_, std::move(created).error());
  }
  auto folder = platform::File::open_dir_at(&made.parent_, made.name_);
  if (!folder) return at_path(made.path_, std::move(folder).error());  // dropped: the new folder goes again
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
  committed_ = true;  // nothing left to remove after this
  // Anyone who may rename entries of the parent folder can move the staging folder away and give its
  // name to a folder of the user's: only what the held folder holds is removed, and its name only while
  // it still leads there. Moved, it stays where it was put, empty.
  if (!folder_.is_open()) {
    // Made but never opened: empty, and a removal by name takes only an empty folder.
    (void)platform::remove_dir_at(parent_, name_);
    return;
  }
  (void)platform::empty_folder(folder_, path_);
  if (auto held = folder_.stat()) (void)platform::remove_dir_at_if_same(parent_, name_, held->dev, held->ino);
  folder_ = platform::File();
}

ArchiveResult<void> StagingDir::commit() && {
  // Taken over here, so every return below drops it: deleted unless the rename succeeded.
  StagingDir self = std::move(*this);
  // The name is moved, so it must still lead to the folder that was filled: never a folder put in its
  // place by someone else.
  auto held = self.folder_.stat();
  auto named = platform::symlink_metadata_at(&self.parent_, self.name_);
  if (!held || !named || held->dev != named->dev || held->ino != named->ino) {
    return ArchiveError::invalid_input(display_path(self.path_) + " was moved while the archive was being opened");
  }
  if (platform::symlink_metadata_at(&self.parent_, self.target_)) {
    return ArchiveError::invalid_input(display_path(self.destination_) +
                                       ", appeared while the archive was being opened");
  }
  // A plain rename(2) would silently replace an empty folder that appeared since the check above.
  if (auto moved = platform::rename_noreplace_at(&self.parent_, self.name_, &self.parent_, self.target_); !moved) {
    return at_path(self.destination_, std::move(moved).error());
  }
  self.committed_ = true;
  return {};
}

}  // namespace kzq
