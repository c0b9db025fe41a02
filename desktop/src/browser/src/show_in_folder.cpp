#include "browser/show_in_folder.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "kzq/platform.hpp"
#include "ops/path_parts.hpp"
#include "process/start_program.hpp"

namespace browser {

namespace {

namespace fs = std::filesystem;

// A file manager that is slow to start is still answering within this; past it we fall back.
constexpr int kDbusTimeoutMs = 5000;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

// Every byte but letters, digits, "-._~" and "/" is escaped. A looser form (GLib's keeps "$()'&;")
// would be safe here, but the URI travels on to whatever handler the desktop runs for it, and some
// (xdg-open's generic mode) paste it into a shell command line: with nothing but these characters
// and "%XX" it means the same there as anywhere.
std::optional<std::string> file_uri(const fs::path& absolute) {
  if (!absolute.is_absolute()) return std::nullopt;
  std::unique_ptr<char, GFreeDeleter> escaped(g_uri_escape_string(absolute.c_str(), "/", FALSE));
  if (!escaped) return std::nullopt;
  return "file://" + std::string(escaped.get());
}

// True when the session bus's file manager took the request. A fresh connection each time, so that
// the bus named by the environment now is the one asked.
bool ask_file_manager(const char* method, const std::string& uri) {
  GError* error = nullptr;
  std::unique_ptr<char, GFreeDeleter> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) {
    g_clear_error(&error);
    return false;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", method,
                                                g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                kDbusTimeoutMs, nullptr, &error);
  const bool answered = reply != nullptr;
  if (reply) g_variant_unref(reply);
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return answered;
}

}  // namespace

kzq::Result<void, ops::CommandError> show_in_folder(const std::string& path) {
  auto meta = kzq::platform::metadata(path);
  if (!meta) return ops::CommandError{ops::FailureKind::Other, kItemGone};
  const ops::CommandError failed{ops::FailureKind::Other, kFileManagerFailed};

  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return failed;
  const bool folder = meta->is_dir();
  std::optional<std::string> uri = file_uri(absolute);
  if (!uri) return failed;
  if (ask_file_manager(folder ? "ShowFolders" : "ShowItems", *uri)) return {};

  // No file manager on the bus: open the folder itself with the desktop's opener.
  std::optional<std::string> folder_uri = uri;
  if (!folder) {
    const std::optional<fs::path> parent = ops::parent_path(absolute);
    folder_uri = parent ? file_uri(parent->empty() ? fs::path("/") : *parent) : std::nullopt;
  }
  if (!folder_uri || !process::open_uri(*folder_uri)) return failed;
  return {};
}

}  // namespace browser
