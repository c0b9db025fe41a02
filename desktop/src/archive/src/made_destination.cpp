#include "made_destination.hpp"

#include <cerrno>
#include <functional>
#include <utility>

#include "kzq/utf8.hpp"
#include "ops/sentences.hpp"

namespace ops::detail {

namespace platform = kzq::platform;

namespace {

std::function<void()>& before_making_hook() {
  static std::function<void()> hook;
  return hook;
}

// A folder on the way as it stood at the first look, links followed.
kzq::IoResult<platform::File> open_existing(const fs::path& path) {
  return platform::File::open_dir_path_at(nullptr, path / ".");
}

}  // namespace

void set_before_making_hook_for_tests(std::function<void()> hook) { before_making_hook() = std::move(hook); }

kzq::Result<MissingDestination, CommandError> find_missing_destination(const fs::path& dest_dir) {
  const fs::path root = dest_dir.root_path();
  const fs::path relative = dest_dir.relative_path();
  const std::vector<fs::path> parts(relative.begin(), relative.end());
  auto prefix = [&](size_t count) {
    fs::path path = root;
    for (size_t i = 0; i < count; ++i) path /= parts[i];
    return path.empty() ? fs::path(".") : path;
  };
  for (size_t known = parts.size(); known-- > 0;) {
    const fs::path at = prefix(known);
    auto opened = open_existing(at);
    if (!opened) {
      if (opened.error().kind() == kzq::IoKind::NotFound && known > 0) continue;
      return describe_io_error_at(at, std::move(opened).error());
    }
    MissingDestination missing{std::move(opened).value(), {}};
    for (size_t i = known; i < parts.size(); ++i) missing.steps.push_back({parts[i], prefix(i + 1)});
    return missing;
  }
  // No component at all: nothing names a folder to make.
  return describe_path_error(dest_dir, kzq::IoError::from_os(ENOENT));
}

kzq::Result<platform::File, CommandError> make_destination(const MissingDestination& missing,
                                                           std::vector<MadeFolder>& made) {
  if (const auto& hook = before_making_hook()) hook();
  auto first = missing.base.duplicate();
  if (!first) return describe_io_error(std::move(first).error());
  platform::File current = std::move(first).value();
  for (const MissingDestination::Step& step : missing.steps) {
    auto created = platform::make_dir_at(current, step.name);
    const bool made_now = created.ok();
    if (!made_now && created.error().kind() != kzq::IoKind::AlreadyExists) {
      return describe_io_error_at(step.shown, std::move(created).error());
    }
    // Never through a link: one put here since the first look would lead the items elsewhere. A
    // folder that someone else made meanwhile is fine.
    auto next = platform::File::open_dir_path_at(&current, step.name);
    if (!next) {
      const int code = next.error().os_code();
      if (code == ELOOP || code == ENOTDIR) return not_a_folder(step.shown);
      return describe_io_error_at(step.shown, std::move(next).error());
    }
    if (made_now) {
      auto meta = next->stat();
      auto parent = current.duplicate();
      if (!meta || !parent) return describe_io_error_at(step.shown, kzq::IoError::last_os_error());
      made.push_back(MadeFolder{std::move(parent).value(), step.name, step.shown, meta->dev, meta->ino});
    }
    current = std::move(next).value();
  }
  return current;
}

std::string remove_made_folders(std::vector<MadeFolder>& made) {
  std::string said;
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    auto removed = platform::remove_dir_at_if_same(folder->parent, folder->name, folder->dev, folder->ino);
    if (removed && *removed) continue;
    // Moved away, or another folder under its name: not ours to remove, and so not the ones above it.
    if (removed) break;
    // Something that someone else put there meanwhile keeps it, and the folders above it.
    const kzq::IoKind kind = removed.error().kind();
    if (kind == kzq::IoKind::DirectoryNotEmpty || kind == kzq::IoKind::AlreadyExists) break;
    said = "The folder " + kzq::display_path(folder->shown) +
           " could not be removed again: " + removed.error().display() + ".";
    break;
  }
  made.clear();
  return said;
}

}  // namespace ops::detail
