#include <cerrno>
#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "item_moves.hpp"
#include "made_destination.hpp"
#include "ahead/keys_ahead.hpp"
#include "kzq/path_name.hpp"
#include "kzq/seekable_reader.hpp"
#include "kzq/temp_names.hpp"
#include "kzq/utf8.hpp"
#include "kzq/zip_extract.hpp"
#include "kzq1_unpack.hpp"
#include "ops/archive_file.hpp"
#include "ops/leftovers.hpp"
#include "ops/open.hpp"
#include "ops/sentences.hpp"

namespace ops {

using kzq::display_path;

namespace platform = kzq::platform;

namespace {

// What one call has made and takes away again: the staging folder always (but for an old item kept in
// it), and the folders it made for the destination when it fails, innermost first, each only while
// empty. What cannot be taken away is said, never passed over. The staging folder is emptied through
// its own descriptor, and its name in the destination removed only while it still leads there: whoever
// may rename entries of the destination can give that name to another folder meanwhile.
class OpenCleanup {
 public:
  OpenCleanup() = default;
  OpenCleanup(const OpenCleanup&) = delete;
  OpenCleanup& operator=(const OpenCleanup&) = delete;
  ~OpenCleanup() { (void)finish(false); }

  // A sentence for whatever could not be removed; empty when everything went.
  std::string finish(bool succeeded) {
    std::string said;
    if (!staging_name.empty()) {
      // A kept staging folder holds an old item the user has been told about; the extracted items that
      // were not moved out still go.
      if (!keep_staging) {
        said = remove_staging();
      } else if (auto removed = platform::remove_tree_at(staging_folder, "open", staging / "open"); !removed) {
        said = removal_failure(staging / "open", removed.error());
      }
      // After a failure the note stays until the destination folder made for the run has gone too: a
      // process ended at once meanwhile names whichever of the two is still there.
      if (succeeded) note.reset();
      staging_folder = platform::File();
      staging_name.clear();
    }
    if (!succeeded) {
      const std::string left = detail::remove_made_folders(made_folders);
      if (!left.empty()) said += (said.empty() ? "" : " ") + left;
    }
    made_folders.clear();
    note.reset();
    return said;
  }

  const platform::File* into = nullptr;  // the destination, open
  fs::path staging;                      // its path, for what is said
  fs::path staging_name;                 // its name in the destination
  platform::File staging_folder;
  LeftoverNote note;                             // the staging folder, for a process that has to end at once
  std::vector<detail::MadeFolder> made_folders;  // outermost first
  bool keep_staging = false;

 private:
  static std::string removal_failure(const fs::path& what, const kzq::IoError& error) {
    return "The hidden folder " + display_path(what) + " could not be removed: " + error.display() + ". Delete it.";
  }

  std::string remove_staging() {
    if (!staging_folder.is_open()) {
      // Made but never opened, so still empty: a removal by name takes only an empty folder.
      (void)platform::remove_dir_at(*into, staging_name);
      return {};
    }
    if (auto emptied = platform::empty_folder(staging_folder, staging); !emptied) {
      return removal_failure(staging, emptied.error());
    }
    auto held = staging_folder.stat();
    if (!held) return removal_failure(staging, held.error());
    auto removed = platform::remove_dir_at_if_same(*into, staging_name, held->dev, held->ino);
    if (!removed) return removal_failure(staging, removed.error());
    if (*removed) return {};
    // Its name leads elsewhere now: what has that name stays, and the folder stays where it was put.
    const std::optional<fs::path> now = platform::present_path(staging_folder);
    if (!now) return {};
    return "The hidden folder " + display_path(staging) + " was moved to " + display_path(*now) +
           " while the archive was being opened; it was emptied, but not removed. Delete it.";
  }
};

// The zip reader reads by position, so the file's offset after sniffing does not matter.
kzq::ArchiveResult<uint64_t> extract_zip_into(platform::File archive, const platform::File& parent,
                                              const fs::path& folder, kzq::ConstBytes passphrase,
                                              kzq::Control& control) {
  auto reader = std::make_unique<kzq::BufferedFileReader>(std::move(archive), kArchiveReadBuffer);
  AesKeysLookupAhead keys(passphrase);
  return kzq::extract_zip_in(std::move(reader), parent, folder.filename(), folder, passphrase, control, &keys);
}

// The destination folder, held open from here on; nothing when there is none yet (before it is made).
// A symbolic link, even to a folder, is refused: the items would land wherever it points.
kzq::Result<std::optional<platform::File>, CommandError> open_destination(const fs::path& dest_dir,
                                                                          const fs::path& destination) {
  auto opened = platform::File::open_dir_path_at(nullptr, dest_dir);
  if (opened) return std::optional<platform::File>(std::move(opened).value());
  const int code = opened.error().os_code();
  if ((code == ELOOP || code == ENOTDIR) && platform::symlink_metadata(dest_dir)) return not_a_folder(destination);
  // Not there, or not to be looked at: the search for what is there says why.
  return std::optional<platform::File>();
}

kzq::Result<void, CommandError> check_room(const platform::File& archive, const fs::path& destination) {
  const uint64_t total = zip_total_size(archive).last_end();
  if (total == 0) return {};
  auto available = free_space_at(destination);
  if (!available) return {};
  const uint64_t needed = total > std::numeric_limits<uint64_t>::max() - kRoomMargin
                              ? std::numeric_limits<uint64_t>::max()
                              : total + kRoomMargin;
  if (*available < needed) return not_enough_room(needed, *available, destination);
  return {};
}

}  // namespace

kzq::Result<OpenedItems, CommandError> open_archive(const fs::path& archive, const fs::path& destination,
                                                    kzq::ConstBytes passphrase, ConflictPolicy policy,
                                                    kzq::Control& control, SharedCounter read_counter) {
  auto file = open_archive_file(archive);
  if (!file) return std::move(file).error();
  return open_archive(std::move(file).value(), archive, destination, passphrase, policy, control,
                      std::move(read_counter));
}

kzq::Result<OpenedItems, CommandError> open_archive(platform::File file, const fs::path& archive,
                                                    const fs::path& destination, kzq::ConstBytes passphrase,
                                                    ConflictPolicy policy, kzq::Control& control,
                                                    SharedCounter read_counter,
                                                    const DestinationCheck& check_destination) {
  auto zip = sniff_format(file);
  if (!zip) return std::move(zip).error();
  if (*zip) {
    if (auto room = check_room(file, destination); !room) return std::move(room).error();
  }

  // Trimmed, because the system follows a final symbolic link written as "link/".
  const fs::path dest_dir = kzq::path_trim_end(destination);
  // Held from the check on: a destination swapped for a link while the key is derived, or at any later
  // point, is never followed; everything is made, moved and removed inside the folder looked at here.
  auto held = open_destination(dest_dir, destination);
  if (!held) return std::move(held).error();
  std::optional<platform::File> dest = std::move(held).value();
  // A destination to make: the nearest folder above it that is there is held from now on too, so the
  // folders made below it are made where this look found them.
  std::optional<detail::MissingDestination> missing;
  if (!dest) {
    auto found = detail::find_missing_destination(dest_dir);
    if (!found) return std::move(found).error();
    missing.emplace(std::move(found).value());
  }

  if (!read_counter) read_counter = std::make_shared<std::atomic<uint64_t>>(0);
  // The key is derived before anything is made on disk: a forged header may ask for minutes of it, and
  // a stop, or a passphrase that does not fit, then leaves nothing behind.
  std::unique_ptr<detail::OpenedKzq1> kzq1;
  if (!*zip) {
    auto opened = detail::open_kzq1(file, passphrase, control, read_counter);
    if (!opened) return describe_error(std::move(opened).error());
    kzq1 = std::move(opened).value();
  }

  OpenCleanup cleanup;
  auto result = [&]() -> kzq::Result<OpenedItems, CommandError> {
    if (missing) {
      auto made = detail::make_destination(*missing, cleanup.made_folders);
      if (!made) return std::move(made).error();
      dest = std::move(made).value();
    }
    cleanup.into = &*dest;
    if (check_destination) {
      if (auto allowed = check_destination(*dest); !allowed) return std::move(allowed).error();
    }
    const fs::path shown_made = cleanup.made_folders.empty() ? fs::path() : dest_dir;
    // Failures on the destination and the staging folder name the folder: "Permission denied" alone
    // does not say where.
    auto staging = kzq::create_temp_dir_at(*dest, ".kzq-zip-", ".partial");
    if (!staging) return describe_io_error_at(destination, std::move(staging).error());
    cleanup.staging_name = *staging;
    cleanup.staging = dest_dir / *staging;
    cleanup.note = LeftoverNote(*dest, *staging, cleanup.staging, LeftoverKind::Folder, shown_made);
    auto staging_folder = platform::File::open_dir_at(&*dest, *staging);
    if (!staging_folder) return describe_io_error_at(cleanup.staging, std::move(staging_folder).error());
    cleanup.staging_folder = std::move(staging_folder).value();
    const fs::path open_dir = cleanup.staging / "open";
    detail::MoveRequest request{
        &cleanup.staging_folder, &cleanup.staging_folder, &*dest, cleanup.staging, destination, policy, {}};
    if (policy == ConflictPolicy::Replace) request.archive_and_folders = detail::archive_and_folders(file, archive);

    kzq::ArchiveResult<uint64_t> extracted =
        *zip ? extract_zip_into(std::move(file), cleanup.staging_folder, open_dir, passphrase, control)
             : detail::unpack_kzq1(std::move(kzq1), cleanup.staging_folder, "open", open_dir, control);
    if (!extracted) return describe_error(std::move(extracted).error());

    auto opened_items = platform::File::open_dir_at(&cleanup.staging_folder, "open");
    if (!opened_items) return describe_io_error_at(open_dir, std::move(opened_items).error());
    const platform::File items = std::move(opened_items).value();
    auto names = platform::list_dir(items);
    if (!names) return describe_io_error_at(open_dir, std::move(names).error());
    std::sort(names->begin(), names->end());  // std::string orders bytes as unsigned values

    request.from = &items;
    auto moved = detail::move_items(request, *names, cleanup.keep_staging);
    if (!moved) return std::move(moved).error();
    return OpenedItems{std::move(moved).value(), *extracted, {}};
  }();

  std::string left = cleanup.finish(result.ok());
  if (!left.empty()) {
    if (result) {
      result->left_behind = std::move(left);
    } else {
      result.error().message += " " + left;
    }
  }
  return result;
}

}  // namespace ops
