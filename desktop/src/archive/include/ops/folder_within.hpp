#pragma once
// Whether one folder lies inside another, told by what the folders are (device and inode), never by
// how their paths are written: links, "..", bind mounts and doubled slashes change nothing.
#include <filesystem>

#include "kzq/io_error.hpp"
#include "kzq/platform.hpp"
#include "kzq/result.hpp"

namespace ops {

namespace fs = std::filesystem;

// The folder that something made at `path` would land in, held: the path's own folder when it exists,
// else the nearest existing folder above it as the path is written (where the missing ones would be
// made). Fails when the path or a part of it is something other than a folder, or cannot be reached.
kzq::IoResult<kzq::platform::File> hold_nearest_folder(const fs::path& path);

// True when the held folder is `other` or lies anywhere below it: the folder and each folder above it
// up to the root are compared with `other` by device and inode.
kzq::IoResult<bool> folder_within(const kzq::platform::File& folder, const kzq::platform::Metadata& other);

}  // namespace ops
