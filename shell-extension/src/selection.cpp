/*
 * Turns the shell's item array into UTF-8 file-system paths, then decides from those strings alone
 * which verb suits them. selected_paths is the only function here that calls into the shell's
 * interfaces. path_extension and the suits_ functions work only on the vector it returns.
 */
#include "selection.hpp"

#include "utf16.hpp"

namespace shell_ext {

namespace {

// Releases a shell item and frees a returned name however the loop below leaves an index.
struct ItemHold {
  IShellItem* item = nullptr;
  LPWSTR name = nullptr;
  ~ItemHold() {
    if (name != nullptr) CoTaskMemFree(name);
    if (item != nullptr) item->Release();
  }
};

// Folds only ASCII A–Z. Every other byte, including each byte of a multi-byte UTF-8 character,
// must match exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> selected_paths(IShellItemArray* items) {
  std::vector<std::string> paths;
  if (items == nullptr) return paths;
  uint32_t count = 0;
  // A failed count is read as an empty selection, so whatever the call left in count is never
  // used.
  if (items->GetCount(&count) < 0) count = 0;
  for (uint32_t index = 0; index < count; ++index) {
    // A fresh holder for each index. Its destructor frees the name and releases the item at the
    // end of each pass and on every early return below.
    ItemHold hold;
    if (items->GetItemAt(index, &hold.item) < 0 || hold.item == nullptr) {
      hold.item = nullptr;  // a failing call's out-value is not ours to release
      return {};
    }
    if (hold.item->GetDisplayName(SIGDN_FILESYSPATH, &hold.name) < 0 || hold.name == nullptr) {
      hold.name = nullptr;
      return {};
    }
    std::optional<std::string> path = utf16_to_utf8_strict(hold.name);
    if (!path) return {};
    paths.push_back(std::move(*path));
  }
  return paths;
}

std::optional<std::string_view> path_extension(std::string_view path) {
  // Trailing separators and "." components name the folder before them.
  for (;;) {
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Checked before the dot search, because ".." would otherwise find its second dot and yield an
  // empty extension.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  // dot == 0 is a hidden name such as ".zip", which has no extension; "..zip" finds its last dot
  // at 1 and gives "zip".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool suits_extract(const std::vector<std::string>& paths) {
  if (paths.size() != 1) return false;
  std::optional<std::string_view> ext = path_extension(paths.front());
  return ext && (equals_ascii_nocase(*ext, "kzqz") || equals_ascii_nocase(*ext, "zip"));
}

bool suits_encrypt(const std::vector<std::string>& paths) { return !paths.empty(); }

bool suits_verb(unsigned verb, const std::vector<std::string>& paths) {
  // Verb 2 takes the extract rule; every other verb number gets the encrypt rule.
  return verb == 2 ? suits_extract(paths) : suits_encrypt(paths);
}

}  // namespace shell_ext
