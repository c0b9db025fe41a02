#pragma once
// Moving the extracted top-level items from the staging folder into the destination.
#include <filesystem>
#include <string>
#include <vector>

#include "kzq/platform.hpp"
#include "kzq/result.hpp"
#include "ops/failure.hpp"
#include "ops/open.hpp"

namespace ops::detail {

namespace fs = std::filesystem;

// A file or folder told apart by device and inode, whatever path reaches it.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Every look and move goes through the open folders; the paths are only for what is said.
struct MoveRequest {
  const kzq::platform::File* from = nullptr;     // the folder that holds the items ("open")
  const kzq::platform::File* staging = nullptr;  // where a replaced item waits until the moves are done
  const kzq::platform::File* into = nullptr;     // the destination folder, held since it was checked
  fs::path staging_path;
  fs::path destination;  // as the caller wrote it
  ConflictPolicy policy = ConflictPolicy::Refuse;
  // Under Replace: the archive being extracted, then each folder above it, which no item may replace.
  std::vector<FileIdentity> archive_and_folders;
};

// The archive file's identity, then those of the folders that hold it, up to the root.
std::vector<FileIdentity> archive_and_folders(const kzq::platform::File& archive, const fs::path& path);

// Moves the named items (already in byte order) and returns their new paths. No move replaces
// anything by itself: under Replace the old item is first moved aside into the staging folder, put
// back when the new one cannot be moved in, and removed once it has been. `keep_staging` is set when
// an old item could neither be put back nor removed, so that it survives in the staging folder rather
// than being deleted with it; the error says where it is.
kzq::Result<std::vector<fs::path>, CommandError> move_items(const MoveRequest& request,
                                                            const std::vector<std::string>& names, bool& keep_staging);

}  // namespace ops::detail
