#pragma once
// Opening the file manager at an item: a folder is shown itself, a file in its folder, selected.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "kzq/result.hpp"
#include "ops/failure.hpp"

namespace browser {

inline constexpr const char* kItemGone = "That file or folder is no longer there.";
inline constexpr const char* kFileManagerFailed = "Could not open the file manager.";

// How long the file manager has to answer before the folder is opened the other way. A file manager
// that the bus has to start first takes a few seconds; the window goes on meanwhile.
inline constexpr std::chrono::milliseconds kFileManagerWait{25000};

using ShowOutcome = kzq::Result<void, ops::CommandError>;

// Asks the session's file manager over D-Bus (org.freedesktop.FileManager1: ShowFolders for a folder,
// ShowItems for anything else); only when that fails (no file manager on the bus, an error, no answer
// within `wait`) starts xdg-open on the folder. Paths travel only as file:// URIs inside a D-Bus message
// or as xdg-open's one argument, never through a shell.
//
// Returns at once and never blocks the calling thread's main loop: `done` is called exactly once, from
// that loop (the thread-default GLib main context of the caller), when the file manager has taken the
// request or the opener has started, or with the failure. An item that is gone is reported before this
// returns.
void show_in_folder(const std::string& path, std::function<void(ShowOutcome)> done,
                    std::chrono::milliseconds wait = kFileManagerWait);

// The two halves of show_in_folder, for a caller that keeps the disk off its main loop.
struct ShownItem {
  std::string uri;
  std::optional<std::string> folder_uri;  // what the opener is given
  bool folder = false;
};
// Looks at the item (a read that may hang on a stalled mount: off the main loop) and makes its URIs.
kzq::Result<ShownItem, ops::CommandError> look_at_item(const std::string& path);
// Hands the item over without touching the disk; `done` as for show_in_folder, from the calling
// thread's main context.
void show_item(ShownItem item, std::function<void(ShowOutcome)> done,
               std::chrono::milliseconds wait = kFileManagerWait);

}  // namespace browser
