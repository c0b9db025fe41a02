#pragma once
// The desktop program's configuration: who it is, how its page is guarded, which commands the page
// may call, and the page itself. The values come from app.json (see config/app_values.hpp).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_values.hpp"
#include "host/assets.hpp"

namespace config {

// The page's object prototype is frozen before any page script runs.
inline constexpr bool kFreezePrototype = true;

// Every command of the message contract with its pair of permission identifiers.
std::span<const CommandPermission> command_permissions();

// The permissions the page in the window "main" is granted (every allow entry and the framework's
// default sets).
std::span<const std::string_view> main_window_permissions();

// The commands whose allow entry is granted to the window and whose deny entry is not.
std::vector<std::string> allowed_commands();

// The three files of the built page, brotli-compressed.
host::AssetSet page_assets();

}  // namespace config
