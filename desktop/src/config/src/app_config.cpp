/*
 * Builds the list of permissions granted to the page's main window at compile time: the nine
 * framework default sets, followed by each command's allow identifier in table order. The
 * accessors hand out that list, the command table and the embedded page. allowed_commands filters
 * the command table against the granted list.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <array>

// Generated at build time from the page build's output.
host::AssetSet nebbet_page_assets();

namespace config {

namespace {

constexpr std::string_view kFrameworkSets[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
};

// The framework's default sets, then the allow entry of every command.
constexpr auto kMainWindowPermissions = [] {
  // Sized as 9 framework sets plus one slot per command; with 18 commands that is 27, the count
  // the tests expect.
  std::array<std::string_view, std::size(kFrameworkSets) + kCommandPermissions.size()> granted{};
  auto next = std::copy(std::begin(kFrameworkSets), std::end(kFrameworkSets), granted.begin());
  // Only allow identifiers are added, so a command drops out of allowed_commands only if its deny
  // identifier also appears among the granted entries.
  for (const CommandPermission& p : kCommandPermissions) *next++ = p.allow;
  return granted;
}();

}  // namespace

host::AssetSet page_assets() { return nebbet_page_assets(); }

std::span<const CommandPermission> command_permissions() { return kCommandPermissions; }

std::span<const std::string_view> main_window_permissions() { return kMainWindowPermissions; }

std::vector<std::string> allowed_commands() {
  auto granted = [](std::string_view id) {
    // Linear search over the whole granted list; each command costs two searches.
    return std::find(kMainWindowPermissions.begin(), kMainWindowPermissions.end(), id) != kMainWindowPermissions.end();
  };
  std::vector<std::string> out;
  for (const CommandPermission& p : kCommandPermissions) {
    if (granted(p.allow) && !granted(p.deny)) out.emplace_back(p.command);
  }
  return out;
}

}  // namespace config
