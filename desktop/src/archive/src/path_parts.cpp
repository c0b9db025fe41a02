/*
 * Splits a path's text on '/' into components and answers file name, parent, stem and extension
 * from them. Repeated and trailing slashes are dropped, and "." and ".." are never taken as names.
 * Each answer is nullopt where the path has no such part.
 */
#include "ops/path_parts.hpp"

#include <string_view>
#include <vector>

namespace ops {

namespace {

struct Components {
  bool root = false;
  // Names, "..", and "." only as the first component of a relative path that starts with it.
  std::vector<std::string_view> parts;
};

// "./a//b/." gives parts {".", "a", "b"}, "/x/" gives root with {"x"}, and empty text gives no
// parts; the loop runs while pos <= size so that the final component is taken.
Components split(const std::string& text) {
  Components c;
  std::string_view s(text);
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

bool is_name(std::string_view part) { return part != "." && part != ".."; }

fs::path join(const Components& c, size_t count) {
  std::string out = c.root ? "/" : "";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out.append(c.parts[i]);
  }
  return fs::path(std::move(out));
}

// The position of the dot that starts the extension of a file name, or npos.
size_t extension_dot(const std::string& name) {
  // A dot at position 0 marks a hidden name, not an extension: ".bashrc" has none, "a.tar.gz"
  // splits at the last dot into "a.tar" and "gz", and "a." has the empty extension.
  size_t dot = name.rfind('.');
  return dot == 0 ? std::string::npos : dot;
}

}  // namespace

std::optional<std::string> file_name(const fs::path& path) {
  Components c = split(path.native());
  // "a/.." has no file name.
  if (c.parts.empty() || !is_name(c.parts.back())) return std::nullopt;
  return std::string(c.parts.back());
}

std::optional<fs::path> parent_path(const fs::path& path) {
  Components c = split(path.native());
  if (c.parts.empty()) return std::nullopt;
  // Drops the last component, whatever it is: "a/.." gives "a", "/x" gives "/", and "a" gives an
  // empty path.
  return join(c, c.parts.size() - 1);
}

std::optional<std::string> file_stem(const fs::path& path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  size_t dot = extension_dot(*name);
  return dot == std::string::npos ? *name : name->substr(0, dot);
}

std::optional<std::string> extension(const fs::path& path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  size_t dot = extension_dot(*name);
  if (dot == std::string::npos) return std::nullopt;
  return name->substr(dot + 1);
}

fs::path with_file_name(const fs::path& path, const std::string& name) {
  // A path that ends in no name, such as "a/..", gets the name appended instead of having its last
  // component replaced.
  if (file_name(path)) return *parent_path(path) / name;
  return path / name;
}

}  // namespace ops
