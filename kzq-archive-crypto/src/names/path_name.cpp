#include "kzq/path_name.hpp"

namespace kzq {

namespace {

// Drops trailing separators and "." components, but never the leading '/' of a root.
std::string_view trim_end(std::string_view s) {
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (s.size() >= 2 && s.substr(s.size() - 2) == "/.") {
      s.remove_suffix(1);
      continue;
    }
    return s;
  }
}

}  // namespace

std::optional<std::string> path_file_name(const std::filesystem::path& path) {
  std::string_view s = trim_end(path.native());
  size_t slash = s.rfind('/');
  std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

bool path_ends_as_folder(const std::filesystem::path& path) {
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

}  // namespace kzq
