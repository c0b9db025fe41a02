#include "startup/desktop_identity.hpp"

#include <gtk/gtk.h>

#include <string>

#include "config/app_config.hpp"
#include "icons/window_icons.hpp"

namespace startup {

void set_program_identity() {
  const std::string identifier(config::kIdentifier);
  g_set_prgname(identifier.c_str());
  g_set_application_name(std::string(config::kProductName).c_str());
}

void set_window_identity() {
  // GTK's start sets the class to the program name with a capital first letter; the desktop entry's
  // StartupWMClass names it as it is.
  gdk_set_program_class(std::string(config::kIdentifier).c_str());
  GList* pixbufs = nullptr;
  for (const icons::PngImage& image : icons::window_icons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) break;
    const bool loaded = gdk_pixbuf_loader_write(loader, image.bytes.data(), image.bytes.size(), nullptr) &&
                        gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // A window without its icon still works: an image that does not load is left out.
    if (pixbuf != nullptr) pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
    if (!loaded) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  if (pixbufs != nullptr) gtk_window_set_default_icon_list(pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace startup
