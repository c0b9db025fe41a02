#include "item_moves.hpp"

#include <system_error>
#include <utility>

#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"
#include "ops/naming.hpp"
#include "ops/sentences.hpp"

namespace ops::detail {

using kzq::display_path;

namespace platform = kzq::platform;

namespace {

// A name that keeps being taken between unique_path and the move is given up on after this many tries.
constexpr int kKeepBothAttempts = 64;

bool taken_in(const platform::File& folder, const fs::path& name) {
  return platform::symlink_metadata_at(&folder, name).ok();
}

kzq::Result<fs::path, CommandError> move_keep_both(const MoveRequest& request, const std::string& name) {
  const fs::path wanted = request.destination / name;
  for (int attempt = 1;; ++attempt) {
    fs::path target = unique_path_where(
        wanted, [&](const fs::path& candidate) { return taken_in(*request.into, candidate.filename()); });
    auto moved = platform::rename_noreplace_at(request.from, name, request.into, target.filename());
    if (moved) return target;
    if (moved.error().kind() != kzq::IoKind::AlreadyExists)
      return describe_io_error_at(target, std::move(moved).error());
    if (attempt == kKeepBothAttempts) return already_exists(target);
  }
}

kzq::Result<fs::path, CommandError> move_replace(const MoveRequest& request, const std::string& name,
                                                 const std::string& aside, bool& keep_staging) {
  const platform::File* into = request.into;
  const fs::path target = request.destination / name;
  if (!taken_in(*into, name)) {
    auto moved = platform::rename_noreplace_at(request.from, name, into, name);
    if (!moved) {
      // Whatever appeared since the look above is not ours to replace.
      if (moved.error().kind() == kzq::IoKind::AlreadyExists) return already_exists(target);
      return describe_io_error_at(target, std::move(moved).error());
    }
    return target;
  }
  // The old item is kept until the new one is in place: a failed move must not lose both.
  if (auto set_aside = platform::rename_noreplace_at(into, name, request.staging, aside); !set_aside) {
    return describe_io_error_at(target, std::move(set_aside).error());
  }
  const fs::path aside_path = request.staging_path / aside;
  auto moved = platform::rename_noreplace_at(request.from, name, into, name);
  if (moved) {
    // The old item goes only now. What cannot be removed (a read-only folder inside it) stays where it
    // was set aside, and the user is told where, rather than hearing of a success.
    auto removed = platform::remove_tree_at(*request.staging, aside, aside_path);
    if (removed) return target;
    keep_staging = true;
    CommandError error = describe_io_error(std::move(removed).error());
    error.message += " " + display_path(target) +
                     " was replaced, but its old copy could not be removed completely: " + "what is left of it is in " +
                     display_path(aside_path) + ".";
    return error;
  }
  CommandError error = moved.error().kind() == kzq::IoKind::AlreadyExists
                           ? already_exists(target)
                           : describe_io_error_at(target, std::move(moved).error());
  const auto put_back = [&](const fs::path& back) {
    return platform::rename_noreplace_at(request.staging, aside, into, back).ok();
  };
  if (!put_back(name) && !put_back(unique_path_where(target, [&](const fs::path& candidate) {
                                     return taken_in(*into, candidate.filename());
                                   }).filename())) {
    keep_staging = true;
    error.message +=
        " The old " + display_path(target) + " could not be put back: it is in " + display_path(aside_path) + ".";
  }
  return error;
}

// Under Replace an old item is removed for good: never the archive being read, nor a folder holding
// it, with whatever else the user keeps there. Looked at before anything is moved.
kzq::Result<void, CommandError> check_replace_targets(const MoveRequest& request,
                                                      const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    auto meta = platform::symlink_metadata_at(request.into, name);
    if (!meta) continue;
    const FileIdentity found{meta->dev, meta->ino};
    for (size_t i = 0; i < request.archive_and_folders.size(); ++i) {
      if (request.archive_and_folders[i] != found) continue;
      const fs::path target = request.destination / name;
      return i == 0 ? replace_would_remove_archive(target) : replace_would_remove_archive_folder(target);
    }
  }
  return {};
}

}  // namespace

std::vector<FileIdentity> archive_and_folders(const platform::File& archive, const fs::path& path) {
  std::vector<FileIdentity> found;
  if (auto meta = archive.stat()) found.push_back({meta->dev, meta->ino});
  // The folders by their resolved path, so that "..", links and the working folder count too.
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  auto resolved = platform::canonical(folder);
  std::error_code ec;
  fs::path at = resolved ? *resolved : fs::absolute(folder, ec);
  for (;;) {
    if (auto meta = platform::metadata(at)) found.push_back({meta->dev, meta->ino});
    fs::path up = at.parent_path();
    if (up == at || up.empty()) break;
    at = std::move(up);
  }
  return found;
}

kzq::Result<std::vector<fs::path>, CommandError> move_items(const MoveRequest& request,
                                                            const std::vector<std::string>& names, bool& keep_staging) {
  if (request.policy == ConflictPolicy::Refuse) {
    for (const std::string& name : names) {
      if (taken_in(*request.into, name)) return already_exists(request.destination / name);
    }
  }
  if (request.policy == ConflictPolicy::Replace) {
    if (auto allowed = check_replace_targets(request, names); !allowed) return std::move(allowed).error();
  }
  std::vector<fs::path> moved;
  moved.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    switch (request.policy) {
      case ConflictPolicy::Refuse: {
        const fs::path wanted = request.destination / name;
        auto done = platform::rename_noreplace_at(request.from, name, request.into, name);
        if (!done) {
          if (done.error().kind() == kzq::IoKind::AlreadyExists) return already_exists(wanted);
          return describe_io_error_at(wanted, std::move(done).error());
        }
        moved.push_back(wanted);
        break;
      }
      case ConflictPolicy::Replace: {
        auto done = move_replace(request, name, "replaced-" + std::to_string(i), keep_staging);
        if (!done) return std::move(done).error();
        moved.push_back(std::move(done).value());
        break;
      }
      case ConflictPolicy::KeepBoth: {
        auto done = move_keep_both(request, name);
        if (!done) return std::move(done).error();
        moved.push_back(std::move(done).value());
        break;
      }
    }
  }
  return moved;
}

}  // namespace ops::detail
