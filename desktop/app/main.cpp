// parcelry: the desktop program. One window showing the embedded page.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "config/app_config.hpp"
#include "host/host.hpp"
#include "lib/launch.hpp"

int main(int argc, char** argv) {
  // The arguments are ours alone: read them (and standard input, when asked to) before GTK starts,
  // and give GTK only the program name, so that it never takes a path for one of its options.
  const commands::Launch launch = lib::parse_launch(lib::launch_arguments(argc, argv, STDIN_FILENO));
  int gtk_argc = 1;
  char** gtk_argv = argv;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    std::fprintf(stderr, "parcelry needs a graphical session, and none was found.\n");
    return 1;
  }
#ifdef NDEBUG
  constexpr bool developer_tools = false;
#else
  constexpr bool developer_tools = true;
#endif
  std::unique_ptr<host::App> app = host::make_app(
      {config::page_assets(), std::string(config::kContentSecurityPolicy), developer_tools});
  // The command handlers are not wired in yet: every allowed command is answered as unknown, and the
  // launch intent waits for the "launch" command's handler.
  (void)launch;
  app->set_commands(config::allowed_commands(), [](std::unique_ptr<host::Call>&) { return false; });
  return app->run({"main", std::string(config::kProductName), 960, 720, true});
}
