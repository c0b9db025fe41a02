// parcelry: the desktop program. One window showing the embedded page.
#include <gtk/gtk.h>

#include <cstdio>

#include "config/app_config.hpp"
#include "host/host.hpp"

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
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
  // The command handlers are not wired in yet: every allowed command is answered as unknown.
  app->set_commands(config::allowed_commands(), [](std::unique_ptr<host::Call>&) { return false; });
  return app->run({"main", std::string(config::kProductName), 960, 720, true});
}
