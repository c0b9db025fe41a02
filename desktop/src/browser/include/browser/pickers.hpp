#pragma once
// The system's file and folder dialogs. Each call blocks its (worker) thread while the dialog, run on
// the main thread, is open. Cancelling gives none; so does choosing an item that is not a local file,
// and one whose name is not UTF-8, which a notice over the window names.
#include <optional>
#include <string>
#include <vector>

namespace host {
class App;
}
typedef struct _GSList GSList;

namespace browser {

// One folder (a one-item list) when `folder`, else one or more files in the dialog's order.
std::optional<std::vector<std::string>> pick_inputs(host::App& app, bool folder);
// One file, filtered to "Encrypted archives" (*.kzqz, *.zip).
std::optional<std::string> pick_archive(host::App& app);
std::optional<std::string> pick_folder(host::App& app);

// The local paths of a list of GFile, as their bytes; none when any item is not a local file.
std::optional<std::vector<std::string>> local_paths_of_files(GSList* files);

}  // namespace browser
