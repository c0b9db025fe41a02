#pragma once
// The desktop program's configuration: who it is, how its page is guarded, which commands the page
// may call, and the page itself. The identity and the file association come from app.json.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_identity.hpp"
#include "host/assets.hpp"

namespace config {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'self'; form-action 'self'";

// The page's object prototype is frozen before any page script runs.
inline constexpr bool kFreezePrototype = true;

struct CommandPermission {
  std::string_view command;
  std::string_view allow;
  std::string_view deny;
};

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
