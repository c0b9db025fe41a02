#pragma once
// The built-in file browser's view of the disk: one folder's items, one item, and where to start.
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "kzq/io_error.hpp"
#include "kzq/result.hpp"

namespace browser {

inline constexpr const char* kFolderUnreadable = "Could not read that folder.";

// The item at `path`, described by its metadata with links followed (a link is described by its
// target; a dangling link cannot be described). A path that is not UTF-8 cannot be described either:
// the text it would be shown as names another item, or none.
kzq::IoResult<contract::FileEntry> describe_path(const std::string& path);

// The folder's items in the order the file system gives them; items that cannot be described (names
// that are not UTF-8 among them) are left out.
kzq::Result<std::vector<contract::FileEntry>, contract::CommandError> list_folder(const std::string& path);

kzq::Result<contract::FileEntry, contract::CommandError> stat_path(const std::string& path);

// The home folder ($HOME, when it names an existing item), then "/".
std::vector<contract::FileEntry> list_roots();

}  // namespace browser
