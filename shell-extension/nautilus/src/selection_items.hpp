#pragma once
// The file manager's selection in the form the extension reads: an item array whose items give their
// file-system path, or fail to give one for a file that has none here (a remote location, or a name
// that is not UTF-8 and so cannot travel as UTF-16 without becoming another path).
#include <optional>
#include <string>
#include <vector>

#include "shell_ext/com.hpp"

namespace nautilus_menu {

// A new array holding one item per entry, in order; its reference count starts at 1.
shell_ext::IShellItemArray* make_selection(std::vector<std::optional<std::u16string>> paths);

// The UTF-16 form of a path, when it is valid UTF-8.
std::optional<std::u16string> path_to_utf16(const char* path);

}  // namespace nautilus_menu
