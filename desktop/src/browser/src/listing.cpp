/*
 * Describes items on disk as FileEntry values for the built-in browser. describe_path does the
 * work: it refuses non-UTF-8 paths, reads metadata, and fills name, kind, size, modification time
 * and parent. list_folder runs it on each directory entry and drops those it cannot describe.
 * stat_path wraps one call. list_roots offers $HOME and then "/". Any failure these report is the
 * one fixed "Could not read that folder." error.
 */
#include "browser/listing.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"

namespace browser {

namespace {

namespace fs = std::filesystem;

// Lets unique_ptr close the DIR on every return from list_folder.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

contract::CommandError folder_unreadable() { return {contract::FailureKind::Other, kFolderUnreadable}; }

// Milliseconds since 1970; none before 1970 or past what 64 bits hold.
std::optional<uint64_t> unix_millis(int64_t sec, uint32_t nsec) {
  // Negative seconds would wrap to a huge value once cast to unsigned, so times before 1970 give
  // none.
  if (sec < 0) return std::nullopt;
  uint64_t millis = 0;
  // For example, sec 1600000000 and nsec 500000000 give 1600000000000 + 500 = 1600000000500. The
  // sub-millisecond part is truncated.
  if (__builtin_mul_overflow(static_cast<uint64_t>(sec), uint64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, uint64_t{nsec / 1'000'000}, &millis)) {
    return std::nullopt;
  }
  return millis;
}

}  // namespace

kzq::IoResult<contract::FileEntry> describe_path(const std::string& path) {
  // Shown as text, a path that is not UTF-8 names another item (or none): it never reaches the page.
  if (!kzq::is_utf8(path)) return kzq::IoError::fixed(kzq::IoKind::InvalidInput, "the path is not UTF-8");
  KZQ_TRY_ASSIGN(kzq::platform::Metadata meta, kzq::platform::metadata(path));
  contract::FileEntry entry;
  entry.path = kzq::utf8_lossy(path);
  const std::optional<std::string> name = kzq::path_file_name(path);
  // A path with no file name, such as "/", is named by the whole path.
  entry.name = name ? kzq::utf8_lossy(*name) : entry.path;
  entry.kind = meta.is_dir() ? contract::FileKind::Folder : contract::FileKind::File;
  // Folders leave size unset; only other items carry one.
  if (!meta.is_dir()) entry.size = meta.size;
  entry.modified = unix_millis(meta.mtime_sec, meta.mtime_nsec);
  const std::optional<fs::path> parent = kzq::path_parent(path);
  // Parent stays unset when there is none or it is empty, as for "/" or a bare relative name.
  if (parent && !parent->empty()) entry.parent = kzq::utf8_lossy(parent->native());
  return entry;
}

kzq::Result<std::vector<contract::FileEntry>, contract::CommandError> list_folder(const std::string& path) {
  // Links are followed: a folder reached through a link is listed like any other.
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return folder_unreadable();
  std::vector<contract::FileEntry> entries;
  // "/home" becomes "/home/", while "/" or "/home/" is used as is, so no double slash is formed.
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  while (const dirent* item = ::readdir(dir.get())) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    // An entry that fails (unreadable, dangling link, non-UTF-8 name) is skipped, so the listing
    // itself does not fail once the folder opens.
    if (auto entry = describe_path(prefix + std::string(name))) entries.push_back(std::move(entry).value());
  }
  return entries;
}

kzq::Result<contract::FileEntry, contract::CommandError> stat_path(const std::string& path) {
  auto entry = describe_path(path);
  // Every describe failure, a non-UTF-8 path among them, becomes the same folder error.
  if (!entry) return folder_unreadable();
  return std::move(entry).value();
}

std::vector<contract::FileEntry> list_roots() {
  std::vector<contract::FileEntry> roots;
  // An unset HOME, or one naming nothing describable, adds no entry. If "/" fails too, the list is
  // empty.
  if (const char* home = std::getenv("HOME")) {
    if (auto entry = describe_path(home)) roots.push_back(std::move(entry).value());
  }
  if (auto entry = describe_path("/")) roots.push_back(std::move(entry).value());
  return roots;
}

}  // namespace browser
