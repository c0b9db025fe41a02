#include "browser/show_in_folder.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "process/start_program.hpp"

namespace browser {

namespace {

namespace fs = std::filesystem;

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

// One request on its way: the file manager first, the opener when that fails.
struct Request {
  const char* method;
  std::string uri;
  std::optional<std::string> folder_uri;  // what the opener is given
  int wait_ms;
  std::function<void(ShowOutcome)> done;
  GDBusConnection* bus = nullptr;

  ~Request() {
    if (bus != nullptr) {
      g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  void fall_back() {
    if (folder_uri && process::open_uri(*folder_uri)) {
      done({});
    } else {
      done(ops::CommandError{ops::FailureKind::Other, kFileManagerFailed});
    }
  }
};

// On a worker thread: finding the session bus may start a helper (D-Bus autolaunch) and connecting
// waits on a socket. A fresh connection each time, so that the bus named by the environment now is the
// one asked.
void connect_to_bus(GTask* task, gpointer, gpointer, GCancellable*) {
  GError* error = nullptr;
  std::unique_ptr<char, GFreeDeleter> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
  }
  if (bus != nullptr) {
    g_task_return_pointer(task, bus, g_object_unref);
  } else {
    g_task_return_error(task, error != nullptr ? error : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no bus"));
  }
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    request->done({});
    return;
  }
  g_clear_error(&error);
  request->fall_back();
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  request->bus = static_cast<GDBusConnection*>(g_task_propagate_pointer(G_TASK(result), &error));
  if (request->bus == nullptr) {
    g_clear_error(&error);
    request->fall_back();
    return;
  }
  const char* uris[] = {request->uri.c_str(), nullptr};
  GDBusConnection* bus = request->bus;
  const char* method = request->method;
  const int wait_ms = request->wait_ms;
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", method, g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, wait_ms, nullptr, &on_answer, request.release());
}

}  // namespace

kzq::Result<ShownItem, ops::CommandError> look_at_item(const std::string& path) {
  auto meta = kzq::platform::metadata(path);
  if (!meta) return ops::CommandError{ops::FailureKind::Other, kItemGone};
  const ops::CommandError failed{ops::FailureKind::Other, kFileManagerFailed};

  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return failed;
  const bool folder = meta->is_dir();
  std::optional<std::string> uri = file_uri(absolute);
  if (!uri) return failed;
  // Without a file manager the folder itself is opened with the desktop's opener.
  std::optional<std::string> folder_uri = uri;
  if (!folder) {
    const std::optional<fs::path> parent = kzq::path_parent(absolute);
    folder_uri = parent ? file_uri(parent->empty() ? fs::path("/") : *parent) : std::nullopt;
  }
  return ShownItem{std::move(*uri), std::move(folder_uri), folder};
}

void show_item(ShownItem item, std::function<void(ShowOutcome)> done, std::chrono::milliseconds wait) {
  using Rep = std::chrono::milliseconds::rep;
  const Rep wait_ms = std::min<Rep>(std::max<Rep>(wait.count(), 1), std::numeric_limits<int>::max());
  auto* request = new Request{item.folder ? "ShowFolders" : "ShowItems", std::move(item.uri),
                              std::move(item.folder_uri), static_cast<int>(wait_ms), std::move(done)};
  // The task's callback runs in the caller's main context, as does the call's answer after it.
  GTask* task = g_task_new(nullptr, nullptr, &on_connected, request);
  g_task_run_in_thread(task, &connect_to_bus);
  g_object_unref(task);
}

void show_in_folder(const std::string& path, std::function<void(ShowOutcome)> done, std::chrono::milliseconds wait) {
  auto item = look_at_item(path);
  if (!item) return done(std::move(item).error());
  show_item(std::move(*item), std::move(done), wait);
}

}  // namespace browser
