#pragma once
// Folders that take no extraction: those the program deletes again by itself (the one holding an
// archive saved from a mail), and every folder inside them. Told by what the folders are (device and
// inode), never by how a path is written.
#include <filesystem>
#include <optional>
#include <vector>

#include "contract/contract.hpp"
#include "kzq/platform.hpp"

namespace jobs {

namespace fs = std::filesystem;

// Before a job starts: the destination's own folder when it exists, else the nearest existing one
// above it as the path is written. Nothing when it lies in none of them, or cannot be reached (the
// extraction then says why).
std::optional<contract::CommandError> refuse_kept_out_path(const fs::path& destination,
                                                           const std::vector<kzq::platform::Metadata>& keep_out);
// Inside the extraction: the folder it holds, once opened or made, whatever the path led to meanwhile.
// A folder whose place cannot be told is refused too.
std::optional<contract::CommandError> refuse_kept_out(const kzq::platform::File& folder,
                                                      const std::vector<kzq::platform::Metadata>& keep_out,
                                                      const fs::path& destination);

}  // namespace jobs
