#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <vector>

#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "kzq/staging.hpp"
#include "kzq/utf8.hpp"
#include "kzq/walk.hpp"

namespace kzq {

namespace fs = std::filesystem;

ArchiveResult<std::string> input_archive_name(const fs::path& path) {
  // Children's names come from folder listings, so they are quoted with control characters escaped.
  std::optional<std::string> name = path_file_name(path);
  if (!name) return ArchiveError::invalid_input(escape_controls(display_path(path)) + " has no file name");
  if (!is_utf8(*name)) {
    return ArchiveError::invalid_input(escape_controls(display_path(path)) + " is not a UTF-8 name");
  }
  // What is stored must pass the extraction's own name check when it is read back.
  if (!safe_entry_path(*name)) return ArchiveError::invalid_input(escape_controls(*name) + " cannot be stored safely");
  return std::move(*name);
}

namespace {

struct Pending {
  // The open folder the item was listed in; null for an input, whose path is looked up as given.
  std::shared_ptr<const platform::File> folder;
  fs::path leaf;     // the name in `folder`, or the input's path
  fs::path path;     // the full path, for the entry and for messages
  std::string name;  // archive name, without a folder's '/'
};

// An input that cannot be looked at, opened or listed is named, the way a failure on the archive is:
// "Permission denied" alone does not say which of thousands of files to look at.
IoError at_path(const fs::path& path, IoError error) {
  return IoError::with_text(error.kind(), display_path(path) + ": " + error.display());
}

ArchiveError symlink_refused(const std::string& name) {
  return ArchiveError::unsupported(name + " is a symbolic link, which is not archived");
}

// Walks one input depth-first with an explicit stack, so deep trees need no call depth. A folder's
// descriptor stays open while any of its children wait on the stack.
ArchiveResult<void> walk_one(fs::path input, std::string name, const EntrySink& sink, const Control& control) {
  std::vector<Pending> stack;
  stack.push_back({nullptr, input, input, std::move(name)});
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    KZQ_TRY(control.check_cancel());

    auto meta = platform::symlink_metadata_at(item.folder.get(), item.leaf);
    if (!meta) return error_from_io(at_path(item.path, std::move(meta).error()));
    FileTime modified{meta->mtime_sec, meta->mtime_nsec};

    if (meta->is_symlink()) return symlink_refused(item.name);
    if (meta->is_file()) {
      const bool same_file =
          control.archive_file && control.archive_file->dev == meta->dev && control.archive_file->ino == meta->ino;
      const bool same_name = !control.archive_name.empty() && item.leaf.filename() == control.archive_name;
      if (same_file || same_name) {
        return ArchiveError::invalid_input(item.name + " is the archive being written, which cannot hold itself");
      }
      KZQ_TRY(sink(InputEntry{false, item.name, item.path, meta->size, modified, item.folder, item.leaf}));
      continue;
    }
    if (!meta->is_dir()) {
      // Opening a FIFO or a device could block forever or read without end.
      return ArchiveError::unsupported(item.name + " is not a regular file or folder, which is not archived");
    }

    KZQ_TRY(sink(InputEntry{true, item.name + "/", {}, 0, modified, nullptr, {}}));
    auto opened = platform::File::open_dir_at(item.folder.get(), item.leaf);
    if (!opened) {
      // Swapped for a link since the look above.
      if (opened.error().os_code() == ELOOP) return symlink_refused(item.name);
      return error_from_io(at_path(item.path, std::move(opened).error()));
    }
    auto folder = std::make_shared<const platform::File>(std::move(opened).value());
    auto listed = platform::list_dir(*folder);
    if (!listed) return error_from_io(at_path(item.path, std::move(listed).error()));
    // Sorting the raw names first gives the same order as sorting the archive names (they share the
    // folder's prefix) and makes the first refused child the same on every run.
    std::vector<std::string> names = std::move(listed).value();
    std::sort(names.begin(), names.end());
    std::vector<Pending> children;
    children.reserve(names.size());
    for (std::string& raw : names) {
      fs::path child_path = item.path / raw;
      KZQ_TRY_ASSIGN(std::string child_name, input_archive_name(child_path));
      children.push_back({folder, fs::path(std::move(raw)), std::move(child_path), item.name + "/" + child_name});
    }
    // Smallest on top of the stack, so it is taken next.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return {};
}

}  // namespace

ArchiveResult<void> walk_inputs(std::span<const fs::path> inputs, const EntrySink& sink, const Control& control) {
  std::set<std::string> seen;
  for (const fs::path& input : inputs) {
    KZQ_TRY_ASSIGN(std::string name, input_archive_name(input));
    if (!seen.insert(name).second) return ArchiveError::invalid_input("two inputs are both named " + name);
    // "dir/" or "link/." would make lstat resolve a final symbolic link; the trimmed path cannot.
    KZQ_TRY(walk_one(path_trim_end(input), std::move(name), sink, control));
  }
  return {};
}

ArchiveResult<PlanEvent> plan_inputs(std::span<const fs::path> inputs, const Control& control) {
  uint64_t entries = 0;
  uint64_t bytes = 0;
  KZQ_TRY(walk_inputs(
      inputs,
      [&](const InputEntry& entry) -> ArchiveResult<void> {
        ++entries;
        if (!entry.is_dir) bytes += entry.size;
        return {};
      },
      control));
  return PlanEvent{entries, bytes};
}

IoResult<platform::File> open_input_file(const InputEntry& entry) {
  auto opened = entry.leaf.empty() ? platform::File::open_regular(entry.source)
                                   : platform::File::open_regular_at(entry.folder.get(), entry.leaf);
  if (!opened) return at_path(entry.source, std::move(opened).error());
  return opened;
}

uint64_t tar_mtime(const std::optional<FileTime>& modified) {
  if (!modified || modified->sec < 0) return 0;
  return static_cast<uint64_t>(modified->sec);
}

}  // namespace kzq
