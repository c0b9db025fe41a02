#pragma once
// A file as the file manager hands one to its extensions: a location (a URI), a folder flag and a type.
#include <nautilus-extension.h>

#include <string>

namespace nautilus_test {

// A new file info for the URI (file:///... for a local file); the caller unrefs it.
NautilusFileInfo* fake_file_info(const std::string& uri, bool is_directory = false,
                                 const std::string& mime_type = "application/octet-stream");

}  // namespace nautilus_test
