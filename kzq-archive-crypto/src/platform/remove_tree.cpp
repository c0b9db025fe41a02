// Removing a folder tree one folder descriptor at a time, however deep it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <string>
#include <vector>

#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"

namespace kzq::platform {

namespace {

// A folder on the way down: how to recognise it again on the way up, and what in it is still to go.
struct Level {
  std::string name;  // in its parent; empty for the top of the tree
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> names;
  size_t next = 0;
};

IoResult<File> open_folder_at(int dir, const char* name) {
  for (;;) {
    const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return File(fd);
    if (errno != EINTR) return IoError::last_os_error();
  }
}

// Whether the open folder is where a file system is mounted (another device, or a bind mount of a
// folder of the same one): removing its contents would remove files that live elsewhere.
bool is_mount_point(const File& folder, dev_t parent_dev) {
  struct statx sx {};
  if (::statx(folder.fd(), "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0) {
    if ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
      return true;
    }
    return ::makedev(sx.stx_dev_major, sx.stx_dev_minor) != parent_dev;
  }
  struct stat st {};
  return ::fstat(folder.fd(), &st) != 0 || st.st_dev != parent_dev;
}

fs::path path_of(const fs::path& top, const std::vector<Level>& stack, const std::string& name) {
  fs::path path = top;
  for (size_t i = 1; i < stack.size(); ++i) path /= stack[i].name;
  return path / name;
}

IoError mounted_here(const fs::path& path) {
  return IoError::with_text(IoKind::CrossesDevices,
                            display_path(path) + " is where another file system is mounted, so it was left as it is");
}

// Removes everything inside the open folder `top` (at `top_path`, for messages), depth first. Only the
// folder being emptied is open, plus briefly its child or parent; the way back up goes through ".."
// and is checked against what was seen on the way down, so a tree moved meanwhile is left alone. Goes
// on past what cannot be removed and returns the first failure.
std::optional<IoError> remove_contents(File top, dev_t dev, ino_t ino, const fs::path& top_path) {
  std::optional<IoError> first;
  auto keep_first = [&first](IoError error) {
    if (!first) first = std::move(error);
  };
  auto listed = list_dir(top);
  if (!listed) return std::move(listed).error();
  std::vector<Level> stack;
  stack.push_back(Level{{}, dev, ino, std::move(listed).value(), 0});
  File current = std::move(top);

  while (true) {
    Level& level = stack.back();
    if (level.next < level.names.size()) {
      const std::string& name = level.names[level.next++];
      struct stat st {};
      if (::fstatat(current.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) keep_first(IoError::last_os_error());
        continue;
      }
      if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(current.fd(), name.c_str(), 0) != 0 && errno != ENOENT) keep_first(IoError::last_os_error());
        continue;
      }
      auto opened = open_folder_at(current.fd(), name.c_str());
      if (!opened) {
        if (opened.error().os_code() != ENOENT) keep_first(std::move(opened).error());
        continue;
      }
      if (is_mount_point(*opened, level.dev)) {
        keep_first(mounted_here(path_of(top_path, stack, name)));
        continue;
      }
      struct stat inner {};
      if (::fstat(opened->fd(), &inner) != 0) {
        keep_first(IoError::last_os_error());
        continue;
      }
      auto names = list_dir(*opened);
      if (!names) {
        keep_first(std::move(names).error());
        continue;
      }
      stack.push_back(Level{name, inner.st_dev, inner.st_ino, std::move(names).value(), 0});
      current = std::move(opened).value();
      continue;
    }

    if (stack.size() == 1) break;
    const std::string name = std::move(level.name);
    stack.pop_back();
    auto parent = open_folder_at(current.fd(), "..");
    struct stat up {};
    if (!parent || ::fstat(parent->fd(), &up) != 0 || up.st_dev != stack.back().dev || up.st_ino != stack.back().ino) {
      return IoError::with_text(IoKind::Other,
                                display_path(path_of(top_path, stack, name)) + " was moved while it was being removed");
    }
    current = std::move(parent).value();
    if (::unlinkat(current.fd(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      keep_first(IoError::last_os_error());
    }
  }
  return first;
}

}  // namespace

IoResult<void> remove_tree(const fs::path& path) {
  const fs::path trimmed = path_trim_end(path);
  fs::path parent_path = trimmed.parent_path();
  if (parent_path.empty()) parent_path = ".";
  const fs::path leaf = trimmed.filename();
  if (leaf.empty() || leaf == "." || leaf == "..") return IoError::from_os(EINVAL);

  // A path descriptor: what is removed needs the folder searchable and writable, not readable.
  int parent_fd = -1;
  do {
    parent_fd = ::open(parent_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (parent_fd < 0 && errno == EINTR);
  if (parent_fd < 0) return IoError::last_os_error();
  const File parent(parent_fd);
  return remove_tree_at(parent, leaf, trimmed);
}

IoResult<void> remove_tree_at(const File& parent, const fs::path& leaf, const fs::path& shown) {
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.has_parent_path()) return IoError::from_os(EINVAL);
  struct stat st {};
  if (::fstatat(parent.fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return IoError::last_os_error();
  }
  if (S_ISDIR(st.st_mode)) {
    struct stat parent_st {};
    if (::fstat(parent.fd(), &parent_st) != 0) return IoError::last_os_error();
    KZQ_TRY_ASSIGN(File top, open_folder_at(parent.fd(), leaf.c_str()));
    if (is_mount_point(top, parent_st.st_dev)) return mounted_here(shown);
    struct stat top_st {};
    if (::fstat(top.fd(), &top_st) != 0) return IoError::last_os_error();
    if (auto failed = remove_contents(std::move(top), top_st.st_dev, top_st.st_ino, shown)) return std::move(*failed);
  }
  if (::unlinkat(parent.fd(), leaf.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    return IoError::last_os_error();
  }
  return {};
}

IoResult<void> empty_folder(const File& folder, const fs::path& shown) {
  // A descriptor of its own that can be listed: the caller's may be a path descriptor, and stays put.
  KZQ_TRY_ASSIGN(File top, open_folder_at(folder.fd(), "."));
  struct stat st {};
  if (::fstat(top.fd(), &st) != 0) return IoError::last_os_error();
  if (auto failed = remove_contents(std::move(top), st.st_dev, st.st_ino, shown)) return std::move(*failed);
  return {};
}

IoResult<bool> remove_dir_at_if_same(const File& parent, const fs::path& name, dev_t dev, ino_t ino) {
  if (name.empty() || name == "." || name == ".." || name.has_parent_path()) return IoError::from_os(EINVAL);
  struct stat st {};
  if (::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return IoError::last_os_error();
  }
  if (!S_ISDIR(st.st_mode) || st.st_dev != dev || st.st_ino != ino) return false;
  // Only an empty folder goes, so what could take the name between the look and the removal is never
  // more than an empty folder.
  if (::unlinkat(parent.fd(), name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOENT) return false;
    return IoError::last_os_error();
  }
  return true;
}

std::optional<fs::path> present_path(const File& file) {
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0 || st.st_nlink == 0) return std::nullopt;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.fd());
  std::error_code ec;
  fs::path at = fs::read_symlink(link, ec);
  if (ec || !at.is_absolute()) return std::nullopt;
  return at;
}

}  // namespace kzq::platform
