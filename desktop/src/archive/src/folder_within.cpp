#include "ops/folder_within.hpp"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace ops {

namespace platform = kzq::platform;

namespace {

// A folder held for looking at only: nothing is read through it, and any folder may be held so.
kzq::IoResult<platform::File> hold_at(int dir, const char* name) {
  for (;;) {
    const int fd = ::openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return platform::File(fd);
    if (errno != EINTR) return kzq::IoError::last_os_error();
  }
}

// Far more folders than any path holds; only a file system that answers ".." wrongly gets there.
constexpr int kMostLevels = 4096;

}  // namespace

kzq::IoResult<platform::File> hold_nearest_folder(const fs::path& path) {
  fs::path at = path.empty() ? fs::path(".") : path;
  for (int level = 0; level < kMostLevels; ++level) {
    auto held = hold_at(AT_FDCWD, at.c_str());
    if (held || held.error().kind() != kzq::IoKind::NotFound) return held;
    fs::path parent = at.parent_path();
    if (parent == at) return held;
    at = parent.empty() ? fs::path(".") : std::move(parent);
  }
  return kzq::IoError::fixed(kzq::IoKind::Other, "no existing folder above the path");
}

kzq::IoResult<bool> folder_within(const platform::File& folder, const platform::Metadata& other) {
  KZQ_TRY_ASSIGN(platform::File current, hold_at(folder.fd(), "."));
  KZQ_TRY_ASSIGN(platform::Metadata here, current.stat());
  for (int level = 0; level < kMostLevels; ++level) {
    if (here.dev == other.dev && here.ino == other.ino) return true;
    KZQ_TRY_ASSIGN(platform::File parent, hold_at(current.fd(), ".."));
    KZQ_TRY_ASSIGN(platform::Metadata above, parent.stat());
    // The root is its own parent.
    if (above.dev == here.dev && above.ino == here.ino) return false;
    current = std::move(parent);
    here = above;
  }
  return kzq::IoError::fixed(kzq::IoKind::Other, "the folders above do not end");
}

}  // namespace ops
