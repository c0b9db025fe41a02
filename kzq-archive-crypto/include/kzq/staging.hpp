#pragma once
// Extraction goes into a hidden folder beside the destination and reaches the destination by one rename;
// entry names are turned into paths that stay inside that folder, and files are only ever created new.
#include <filesystem>
#include <string_view>

#include "kzq/archive_error.hpp"
#include "kzq/platform.hpp"

namespace kzq {

// The staging folder of one extraction. Dropped without a successful commit, it is deleted with
// everything in it (silently: the extraction's own result stands). Every step after it is made goes
// through the descriptor of the folder it was made in, so nothing is made, moved or removed outside
// that folder, whatever its path leads to meanwhile.
class StagingDir {
 public:
  // Creates ".<destination name>.partial-<16 hex digits>" in the destination's parent folder, which
  // must exist. Fails when anything (a dangling link too) is at the destination already.
  static ArchiveResult<StagingDir> create(const std::filesystem::path& destination);
  // The same for the destination `name` inside the open folder `parent`; `destination` is its path,
  // for messages.
  static ArchiveResult<StagingDir> create_in(const platform::File& parent, const std::filesystem::path& name,
                                             const std::filesystem::path& destination);

  StagingDir(StagingDir&& other) noexcept;
  StagingDir& operator=(StagingDir&& other) noexcept;
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  ~StagingDir();

  // Moves the folder to the destination, never over anything that appeared there meanwhile. Consumes
  // the staging folder: on failure it has been deleted when this returns.
  ArchiveResult<void> commit() &&;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& destination() const { return destination_; }
  // The staging folder itself, open.
  const platform::File& folder() const { return folder_; }

 private:
  StagingDir() = default;
  void remove();

  std::filesystem::path path_;
  std::filesystem::path destination_;
  platform::File parent_;         // its own descriptor of the folder both names are in
  std::filesystem::path name_;    // the staging folder's name there
  std::filesystem::path target_;  // the destination's name there
  platform::File folder_;
  bool committed_ = false;
};

// The staging folder's path for a destination (the name step of StagingDir::create).
ArchiveResult<std::filesystem::path> staging_path_for(const std::filesystem::path& destination);

// An archive entry name as a relative path of normal components only, or Damaged. A folder entry's
// one trailing '/' is allowed. Names that Windows reserves for devices are refused too, so archives
// written here can be unpacked there.
ArchiveResult<std::filesystem::path> safe_entry_path(std::string_view name);

// Creates extracted files and folders below one root folder, each relative to its own folder's open
// descriptor, so that a path of any length can be made (the system refuses whole paths longer than
// 4,095 bytes). The folder used last stays open: entries in archive order (a folder, then what is
// inside it) go on from there rather than from the root. A few descriptors at most are open at a time.
class EntryTree {
 public:
  // The root must be an existing folder, not a symbolic link.
  static ArchiveResult<EntryTree> open(const std::filesystem::path& root);
  // An open folder as the root.
  static ArchiveResult<EntryTree> open(const platform::File& root);

  // As create_new_file and create_entry_dir below, with `relative` from safe_entry_path.
  ArchiveResult<platform::File> create_new_file(const std::filesystem::path& relative);
  ArchiveResult<void> create_dir(const std::filesystem::path& relative);

 private:
  explicit EntryTree(platform::File root) : root_(std::move(root)) {}
  // The open folder root/relative, made with every missing folder on the way.
  ArchiveResult<const platform::File*> folder(const std::filesystem::path& relative);

  platform::File root_;
  std::filesystem::path last_path_;  // relative to the root
  platform::File last_;
};

// Creates root/relative for writing, with any missing parent folders, failing with Damaged "the archive
// names the same file twice" when anything (a file, a folder, a link) is at that path already, or when a
// file stands where one of the parent folders must go.
ArchiveResult<platform::File> create_new_file(const std::filesystem::path& root, const std::filesystem::path& relative);

// Creates the folder root/relative and any missing folders above it; folders already there are fine, a
// file in the way is Damaged "the archive names the same file twice".
ArchiveResult<void> create_entry_dir(const std::filesystem::path& root, const std::filesystem::path& relative);

}  // namespace kzq
