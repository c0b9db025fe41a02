/*
 * Registers a GObject type that implements NautilusFileInfo for the tests. Each instance holds a
 * URI, a MIME type and a folder flag. Every location answer is derived from the URI through GFile,
 * and the remaining methods return fixed values. fake_file_info creates an instance and then fills
 * its fields. finalize frees both strings before chaining up to the parent class.
 */
#include "fake_file_info.hpp"

namespace nautilus_test {

namespace {

// parent must stay the first member so that a GObject or NautilusFileInfo pointer can be cast to
// this struct.
struct FakeFileInfo {
  GObject parent;
  char* uri;
  char* mime_type;
  gboolean is_directory;
};
struct FakeFileInfoClass {
  GObjectClass parent;
};

// Valid only for instances of this type, since it casts without a check.
FakeFileInfo* self(NautilusFileInfo* info) { return reinterpret_cast<FakeFileInfo*>(info); }

// A new GFile each call; get_name and the parent getters unref theirs.
GFile* get_location(NautilusFileInfo* info) { return g_file_new_for_uri(self(info)->uri); }
// The copy belongs to the caller, who frees it with g_free.
char* get_uri(NautilusFileInfo* info) { return g_strdup(self(info)->uri); }
char* get_activation_uri(NautilusFileInfo* info) { return g_strdup(self(info)->uri); }
// Null when the URI has no scheme.
char* get_uri_scheme(NautilusFileInfo* info) { return g_uri_parse_scheme(self(info)->uri); }
char* get_name(NautilusFileInfo* info) {
  GFile* file = get_location(info);
  char* name = g_file_get_basename(file);
  g_object_unref(file);
  return name;
}
char* get_parent_uri(NautilusFileInfo* info) {
  GFile* file = get_location(info);
  GFile* parent = g_file_get_parent(file);
  // At the root, g_file_get_parent gives null, so this returns an empty string rather than null.
  char* uri = parent != nullptr ? g_file_get_uri(parent) : g_strdup("");
  if (parent != nullptr) g_object_unref(parent);
  g_object_unref(file);
  return uri;
}
// Null at the root; otherwise the caller owns the parent.
GFile* get_parent_location(NautilusFileInfo* info) {
  GFile* file = get_location(info);
  GFile* parent = g_file_get_parent(file);
  g_object_unref(file);
  return parent;
}
NautilusFileInfo* get_parent_info(NautilusFileInfo*) { return nullptr; }
GMount* get_mount(NautilusFileInfo*) { return nullptr; }
char* get_mime_type(NautilusFileInfo* info) { return g_strdup(self(info)->mime_type); }
// An exact comparison only; g_strcmp0 also accepts null on either side.
gboolean is_mime_type(NautilusFileInfo* info, const char* type) { return g_strcmp0(self(info)->mime_type, type) == 0; }
gboolean is_directory(NautilusFileInfo* info) { return self(info)->is_directory; }
// Only two kinds are reported: a folder or a regular file.
GFileType get_file_type(NautilusFileInfo* info) {
  return self(info)->is_directory ? G_FILE_TYPE_DIRECTORY : G_FILE_TYPE_REGULAR;
}
gboolean is_gone(NautilusFileInfo*) { return FALSE; }
gboolean can_write(NautilusFileInfo*) { return TRUE; }
void add_emblem(NautilusFileInfo*, const char*) {}
char* get_string_attribute(NautilusFileInfo*, const char*) { return nullptr; }
void add_string_attribute(NautilusFileInfo*, const char*, const char*) {}
void invalidate_extension_info(NautilusFileInfo*) {}

// Fills every slot of the interface, so no call through it lands on an empty pointer.
void interface_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<NautilusFileInfoInterface*>(g_iface);
  iface->is_gone = &is_gone;
  iface->get_name = &get_name;
  iface->get_uri = &get_uri;
  iface->get_parent_uri = &get_parent_uri;
  iface->get_uri_scheme = &get_uri_scheme;
  iface->get_mime_type = &get_mime_type;
  iface->is_mime_type = &is_mime_type;
  iface->is_directory = &is_directory;
  iface->add_emblem = &add_emblem;
  iface->get_string_attribute = &get_string_attribute;
  iface->add_string_attribute = &add_string_attribute;
  iface->invalidate_extension_info = &invalidate_extension_info;
  iface->get_activation_uri = &get_activation_uri;
  iface->get_file_type = &get_file_type;
  iface->get_location = &get_location;
  iface->get_parent_location = &get_parent_location;
  iface->get_parent_info = &get_parent_info;
  iface->get_mount = &get_mount;
  iface->can_write = &can_write;
}

void finalize(GObject* object) {
  auto* info = reinterpret_cast<FakeFileInfo*>(object);
  g_free(info->uri);
  g_free(info->mime_type);
  // Chains up last, because the parent's finalize ends the object whose fields are read above.
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

void class_init(gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = &finalize; }

// Registers the type on the first call and returns the same GType afterwards.
GType fake_file_info_type() {
  static GType type = 0;
  if (type == 0) {
    // There is no instance_init, so the fields start zeroed until fake_file_info sets them;
    // class_init installs finalize.
    static const GTypeInfo info = {sizeof(FakeFileInfoClass), nullptr, nullptr, &class_init, nullptr, nullptr,
                                   sizeof(FakeFileInfo),      0,       nullptr, nullptr};
    type = g_type_register_static(G_TYPE_OBJECT, "NebbetFakeFileInfo", &info, GTypeFlags(0));
    static const GInterfaceInfo iface = {&interface_init, nullptr, nullptr};
    g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &iface);
  }
  return type;
}

}  // namespace

// Both strings are copied, so the caller's std::string need not outlive the object.
NautilusFileInfo* fake_file_info(const std::string& uri, bool is_directory, const std::string& mime_type) {
  auto* info = static_cast<FakeFileInfo*>(g_object_new(fake_file_info_type(), nullptr));
  info->uri = g_strdup(uri.c_str());
  info->mime_type = g_strdup(mime_type.c_str());
  info->is_directory = is_directory;
  return NAUTILUS_FILE_INFO(info);
}

}  // namespace nautilus_test
