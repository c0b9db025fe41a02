#include "config/app_config.hpp"

#include <algorithm>

// Generated at build time from the page build's output.
host::AssetSet nebbet_page_assets();

namespace config {

namespace {

constexpr CommandPermission kPermissions[] = {
    {"launch", "allow-launch", "deny-launch"},
    {"check_passphrase", "allow-check-passphrase", "deny-check-passphrase"},
    {"start_protect", "allow-start-protect", "deny-start-protect"},
    {"start_open", "allow-start-open", "deny-start-open"},
    {"cancel_job", "allow-cancel-job", "deny-cancel-job"},
    {"show_in_folder", "allow-show-in-folder", "deny-show-in-folder"},
    {"compose_email", "allow-compose-email", "deny-compose-email"},
    {"watch_drag_drop", "allow-watch-drag-drop", "deny-watch-drag-drop"},
    {"list_folder", "allow-list-folder", "deny-list-folder"},
    {"stat_path", "allow-stat-path", "deny-stat-path"},
    {"list_roots", "allow-list-roots", "deny-list-roots"},
    {"forget_emails", "allow-forget-emails", "deny-forget-emails"},
    {"hold_passphrase", "allow-hold-passphrase", "deny-hold-passphrase"},
    {"pick_inputs", "allow-pick-inputs", "deny-pick-inputs"},
    {"pick_folder", "allow-pick-folder", "deny-pick-folder"},
    {"pick_archive", "allow-pick-archive", "deny-pick-archive"},
    {"read_emails", "allow-read-emails", "deny-read-emails"},
    {"inspect_archive", "allow-inspect-archive", "deny-inspect-archive"},
};

constexpr std::string_view kMainWindowPermissions[] = {
    "core:path:default",
    "core:event:default",
    "core:window:default",
    "core:webview:default",
    "core:app:default",
    "core:image:default",
    "core:resources:default",
    "core:menu:default",
    "core:tray:default",
    "allow-launch",
    "allow-check-passphrase",
    "allow-start-protect",
    "allow-start-open",
    "allow-cancel-job",
    "allow-show-in-folder",
    "allow-compose-email",
    "allow-watch-drag-drop",
    "allow-list-folder",
    "allow-stat-path",
    "allow-list-roots",
    "allow-forget-emails",
    "allow-hold-passphrase",
    "allow-pick-inputs",
    "allow-pick-folder",
    "allow-pick-archive",
    "allow-read-emails",
    "allow-inspect-archive",
};

}  // namespace

host::AssetSet page_assets() { return nebbet_page_assets(); }

std::span<const CommandPermission> command_permissions() { return kPermissions; }

std::span<const std::string_view> main_window_permissions() { return kMainWindowPermissions; }

std::vector<std::string> allowed_commands() {
  auto granted = [](std::string_view id) {
    return std::find(std::begin(kMainWindowPermissions), std::end(kMainWindowPermissions), id) !=
           std::end(kMainWindowPermissions);
  };
  std::vector<std::string> out;
  for (const CommandPermission& p : kPermissions) {
    if (granted(p.allow) && !granted(p.deny)) out.emplace_back(p.command);
  }
  return out;
}

}  // namespace config
