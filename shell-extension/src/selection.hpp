#pragma once
// The shell's selection as file-system paths, and the rules that decide which verbs suit it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_ext/com.hpp"

namespace shell_ext {

// The UTF-8 paths of the selection's items, in order. The selection is taken whole or not at all: one
// item that cannot give a file-system path (a remote or virtual item, a name that is no text here), or
// whose path holds an unpaired surrogate, gives no paths, so that no verb runs on the rest without a
// word. A null array gives none. May throw bad_alloc.
std::vector<std::string> selected_paths(IShellItemArray* items);

// The part of the path's last component after its last '.'; nothing for a last component that starts
// with its only '.', for "..", and for a path without a last component. A name ending in '.' has "".
std::optional<std::string_view> path_extension(std::string_view path);

// Exactly one path, with the extension "kzqz" or "zip" in any ASCII case.
bool suits_extract(const std::vector<std::string>& paths);
// At least one path.
bool suits_encrypt(const std::vector<std::string>& paths);
bool suits_verb(unsigned verb, const std::vector<std::string>& paths);

}  // namespace shell_ext
