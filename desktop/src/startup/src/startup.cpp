#include "startup/startup.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "browser/drag_signals.hpp"
#include "notice/notice.hpp"
#include "close_guard/close_guard.hpp"
#include "config/app_config.hpp"
#include "email/email_store.hpp"
#include "jobs/jobs.hpp"
#include "startup/desktop_identity.hpp"
#include "startup/launch.hpp"

namespace startup {

namespace {

// A stop signal ends the program as a confirmed close does: every job is asked to stop, given a
// bounded time, then the window goes and the exit hook deletes the saved mail.
class SignalledWindow final : public close_guard::GuardedWindow {
 public:
  explicit SignalledWindow(host::App& app) : app_(app) {}
  void show_dialog(const char*, const char*, std::function<void(bool)> answer) override { answer(true); }
  void destroy_window() override { app_.destroy_window(); }

 private:
  host::App& app_;
};

struct StopContext {
  host::App* app;
  commands::StatePtr state;
  bool stopping = false;
};

gboolean on_stop_signal(gpointer data) {
  auto* context = static_cast<StopContext*>(data);
  if (!context->stopping) {
    context->stopping = true;
    close_guard::on_close_answer(true, nullptr, context->state->guard, context->state->jobs,
                                 std::make_shared<SignalledWindow>(*context->app));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void run(int argc, char** argv, const StartHooks& hooks) {
  // Passphrases live in this process's memory: a crash must not write them into a core file, and
  // another program of the same user must not read them through ptrace or /proc/{pid}/mem.
  static_cast<void>(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
  // The arguments are ours alone: read them (and standard input, when asked to) before GTK starts,
  // and give GTK only the program name, so that it never takes a path for one of its options.
  const std::vector<std::string> args = launch_arguments(argc, argv, STDIN_FILENO);
  contract::Launch launch = parse_launch(args);
  // Named in a notice once the window is there: with one of these, nothing was taken.
  const std::vector<std::string> refused = refused_arguments(args);
  const size_t listed = listed_paths(args);
  int gtk_argc = 1;
  char** gtk_argv = argv;
  set_program_identity();
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fprintf(stderr, "parcelry needs a graphical session, and none was found.\n");
    std::exit(1);
  }
  set_window_identity();
#ifdef NDEBUG
  constexpr bool developer_tools = false;
#else
  constexpr bool developer_tools = true;
#endif
  // Saved mail that a program killed before its exit left behind; a running window's folders stay.
  if (auto root = email::mail_folder_root()) email::remove_abandoned_mail_folders(*root);
  const commands::StatePtr state = commands::make_state(std::move(launch));
  std::unique_ptr<host::App> app =
      host::make_app({config::page_assets(), std::string(config::kContentSecurityPolicy), developer_tools});
  host::App& a = *app;

  host::CommandHandler handle = [state, &a](std::unique_ptr<host::Call>& call) {
    return commands::handle_invoke(call, state, a);
  };
  if (hooks.around_calls) {
    a.set_commands(config::allowed_commands(), [around = hooks.around_calls, handle](
                                                   std::unique_ptr<host::Call>& call) { return around(call, handle); });
  } else {
    a.set_commands(config::allowed_commands(), handle);
  }
  close_guard::install_close_guard(a, state->guard, state->jobs);
  // Every saved mail folder of this run goes, also one a read in flight is filling or an open job holds.
  a.on_exit([store = state->store] { email::close_mail_files(*store); });
  // Queued work runs once the event loop turns, when the window and its view exist.
  a.run_on_main([&a, state, &hooks, handle, refused, listed] {
    if (a.web_view() != nullptr) browser::relay_drags(GTK_WIDGET(a.web_view()), *state->drops);
    if (!refused.empty()) notice::show_notice(a.window(), notice::unreadable_names_sentence(refused, listed));
    if (hooks.started) hooks.started(a, handle);
  });
  StopContext stop{&a, state};
  guint signal_sources[3] = {};
  const int stop_signals[3] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) signal_sources[i] = g_unix_signal_add(stop_signals[i], &on_stop_signal, &stop);

  const int status = a.run({"main", std::string(config::kProductName), 960, 720, true});
  for (guint source : signal_sources) g_source_remove(source);
  // The App is not torn down: a worker may still wait on a dialog that the ended loop never runs, or on
  // a read of a stalled mount.
  jobs::exit_process(*state->jobs, status, a.workers_busy());
}

}  // namespace startup
