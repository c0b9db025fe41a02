#include <cctype>

#include "kzq/staging.hpp"
#include "kzq/utf8.hpp"

namespace kzq {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnsafe = "an entry name is unsafe to write to disk";

// CON, PRN, AUX, NUL, COM0-COM9 and LPT0-LPT9 name devices on Windows whatever extension follows.
bool is_device_name(std::string_view part) {
  std::string base(part.substr(0, part.find('.')));
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '0' &&
         base[3] <= '9';
}

}  // namespace

ArchiveResult<fs::path> safe_entry_path(std::string_view name) {
  const ArchiveError unsafe = ArchiveError::damaged(kUnsafe);
  // Names reach this point as text; bytes that are not UTF-8 have no portable meaning on disk.
  if (!is_utf8(name)) return unsafe;
  std::string_view text = name;
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty() || text.front() == '/') return unsafe;
  // ':' would name a drive or an alternate data stream on Windows, '\' a separator there.
  if (text.find_first_of(std::string_view("\0:\\", 3)) != std::string_view::npos) return unsafe;
  // Control characters: Windows refuses them in names, and printed they would rewrite the terminal
  // or split one path into two lines.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return unsafe;
  }

  fs::path result;
  for (size_t start = 0;;) {
    size_t slash = text.find('/', start);
    std::string_view part = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return unsafe;
    if (is_device_name(part)) return unsafe;
    result /= fs::path(std::string(part));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  // The built path must hold normal components only, as the path library itself reads it.
  if (result.has_root_path() || result.empty()) return unsafe;
  for (const fs::path& component : result) {
    if (component.empty() || component == "." || component == "..") return unsafe;
  }
  return result;
}

}  // namespace kzq
