#pragma once
// Opening the file manager at an item: a folder is shown itself, a file in its folder, selected.
#include <string>

#include "kzq/result.hpp"
#include "ops/failure.hpp"

namespace browser {

inline constexpr const char* kItemGone = "That file or folder is no longer there.";
inline constexpr const char* kFileManagerFailed = "Could not open the file manager.";

// Asks the session's file manager over D-Bus (org.freedesktop.FileManager1: ShowFolders for a folder,
// ShowItems for anything else); when none answers, starts xdg-open on the folder. Paths travel only as
// file:// URIs inside a D-Bus message or as xdg-open's one argument, never through a shell.
kzq::Result<void, ops::CommandError> show_in_folder(const std::string& path);

}  // namespace browser
