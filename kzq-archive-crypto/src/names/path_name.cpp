/*
 * Lexical path helpers that work on the native string with '/' as the separator; nothing touches
 * the file system and '..' is never resolved. trim_end strips trailing separators and '.'
 * components before the last name is taken. split and join break a path into components and
 * rebuild a prefix of them. The file-name, stem, extension, parent and sibling functions are built
 * on these.
 */
#include "kzq/path_name.hpp"

#include <vector>

namespace kzq {

namespace {

// Drops trailing separators and "." components, but never the leading '/' of a root.
std::string_view trim_end(std::string_view s) {
  // For example, 'a/b/./' becomes 'a/b/.', then 'a/b/', then 'a/b'; '/.' stops at '/'.
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
      s.remove_suffix(1);
      continue;
    }
    return s;
  }
}

struct Components {
  bool root = false;
  // Names, "..", and "." only as the first component of a relative path that starts with it.
  std::vector<std::string_view> parts;
};

// For example, './a//./b' gives '.', 'a' and 'b', while '/' gives a root with no parts.
Components split(std::string_view s) {
  Components c;
  c.root = !s.empty() && s.front() == '/';
  size_t pos = 0;
  bool first = true;
  while (pos <= s.size()) {
    size_t end = s.find('/', pos);
    if (end == std::string_view::npos) end = s.size();
    std::string_view part = s.substr(pos, end - pos);
    if (part == ".") {
      if (first && !c.root) c.parts.push_back(part);
    } else if (!part.empty()) {
      c.parts.push_back(part);
    }
    first = false;
    pos = end + 1;
  }
  return c;
}

std::filesystem::path join(const Components& c, size_t count) {
  std::string out = c.root ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out.append(c.parts[i]);
  }
  return std::filesystem::path(std::move(out));
}

// The position of the dot that starts the extension of a file name, or npos.
size_t extension_dot(const std::string& name) {
  size_t dot = name.rfind('.');
  // A dot at position 0 does not start an extension: '.bashrc' has none, while 'a.tar.gz' has
  // 'gz'.
  return dot == 0 ? std::string::npos : dot;
}

}  // namespace

std::optional<std::string> path_file_name(const std::filesystem::path& path) {
  std::string_view s = trim_end(path.native());
  size_t slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  // '/' trims to '/' and leaves an empty last component, so it has no file name.
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

bool path_ends_as_folder(const std::filesystem::path& path) {
  // True when trimming removed anything, as for 'a/' or 'a/.'; '/' alone gives false.
  return trim_end(path.native()).size() != path.native().size();
}

std::filesystem::path path_trim_end(const std::filesystem::path& path) {
  return std::filesystem::path(std::string(trim_end(path.native())));
}

std::filesystem::path path_with_file_name(const std::filesystem::path& path, std::string_view name) {
  std::string_view s = trim_end(path.native());
  size_t slash = s.rfind('/');
  std::string out(slash == std::string_view::npos ? std::string_view() : s.substr(0, slash + 1));
  out.append(name);
  return std::filesystem::path(std::move(out));
}

std::optional<std::filesystem::path> path_parent(const std::filesystem::path& path) {
  Components c = split(path.native());
  // Parents are lexical: 'a' gives an empty path, 'a/..' gives 'a', and a root or an empty path
  // gives none.
  if (c.parts.empty()) return std::nullopt;
  return join(c, c.parts.size() - 1);
}

std::optional<std::string> path_stem(const std::filesystem::path& path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  size_t dot = extension_dot(*name);
  return dot == std::string::npos ? *name : name->substr(0, dot);
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  auto name = path_file_name(path);
  if (!name) return std::nullopt;
  size_t dot = extension_dot(*name);
  if (dot == std::string::npos) return std::nullopt;
  return name->substr(dot + 1);
}

std::optional<std::string> archive_extension(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext) return std::nullopt;
  // Only ASCII letters fold: "ZİP" or a Kelvin sign is some other extension, whatever a locale says.
  for (char& c : *ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // On success the extension comes back lowercased.
  if (*ext != "kzqz" && *ext != "zip") return std::nullopt;
  return ext;
}

std::filesystem::path path_beside(const std::filesystem::path& path, std::string_view name) {
  // A path with a file name has its last component replaced, and one without gets the name
  // appended: 'dir/x.zip' gives 'dir/y', 'dir/' gives 'y', and '..' gives '../y'.
  if (path_file_name(path)) return *path_parent(path) / name;
  return path / name;
}

}  // namespace kzq
