#include "process/start_program.hpp"

#include <glib.h>
#include <sys/wait.h>

namespace process {

namespace {

// The NULL-terminated array g_spawn_async takes, pointing into argv.
std::vector<char*> spawn_arguments(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace

kzq::IoResult<void> start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return kzq::IoError::from_kind(kzq::IoKind::InvalidInput);
  std::vector<char*> args = spawn_arguments(argv);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an intermediate child that
  // exits at once, so nothing is left to wait for; a failed exec is still reported back.
  GError* error = nullptr;
  const gboolean started = g_spawn_async(nullptr, args.data(), nullptr,
                                         static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL),
                                         nullptr, nullptr, nullptr, &error);
  if (started) return {};
  std::string message = error ? error->message : "could not start the program";
  if (error) g_error_free(error);
  return kzq::IoError::with_text(kzq::IoKind::Other, std::move(message));
}

kzq::IoResult<void> open_uri(const std::string& uri) { return start_detached({"xdg-open", uri}); }

kzq::IoResult<void> start_watched(const std::vector<std::string>& argv, std::function<void(bool)> ended) {
  if (argv.empty()) return kzq::IoError::from_kind(kzq::IoKind::InvalidInput);
  std::vector<char*> args = spawn_arguments(argv);
  GError* error = nullptr;
  GPid pid = 0;
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_DO_NOT_REAP_CHILD);
  if (!g_spawn_async(nullptr, args.data(), nullptr, flags, nullptr, nullptr, &pid, &error)) {
    std::string message = error ? error->message : "could not start the program";
    if (error) g_error_free(error);
    return kzq::IoError::with_text(kzq::IoKind::Other, std::move(message));
  }
  // The child is reaped by the watch, on the main loop: nothing waits for it on the caller's thread.
  using Ended = std::function<void(bool)>;
  g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      +[](GPid child, gint status, gpointer data) {
        g_spawn_close_pid(child);
        const Ended& then = *static_cast<Ended*>(data);
        if (then) then(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      },
      new Ended(std::move(ended)), +[](gpointer data) { delete static_cast<Ended*>(data); });
  return {};
}

}  // namespace process
