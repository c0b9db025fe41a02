#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "item_moves.hpp"
#include "keys_ahead.hpp"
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
// empty. What cannot be taken away is said, never passed over.
class OpenCleanup {
 public:
  OpenCleanup() = default;
  OpenCleanup(const OpenCleanup&) = delete;
  OpenCleanup& operator=(const OpenCleanup&) = delete;
  ~OpenCleanup() { (void)finish(false); }

  // A sentence for whatever could not be removed; empty when everything went.
  std::string finish(bool succeeded) {
    std::string said;
    if (!staging.empty()) {
      // A kept staging folder holds an old item the user has been told about; the extracted items that
      // were not moved out still go.
      const fs::path what = keep_staging ? staging / "open" : staging;
      if (auto removed = platform::remove_tree(what); !removed) {
        said = "The hidden folder " + display_path(what) + " could not be removed: " + removed.error().display() +
               ". Delete it.";
      }
      note.reset();
      staging.clear();
    }
    if (!succeeded) {
      for (auto folder = made_folders.rbegin(); folder != made_folders.rend(); ++folder) {
        auto removed = platform::remove_dir(*folder);
        if (removed || removed.error().kind() == kzq::IoKind::NotFound) continue;
        // Something that someone else put there meanwhile keeps it, and the folders above it.
        const kzq::IoKind kind = removed.error().kind();
        if (kind == kzq::IoKind::DirectoryNotEmpty || kind == kzq::IoKind::AlreadyExists) break;
        if (!said.empty()) said += " ";
        said +=
            "The folder " + display_path(*folder) + " could not be removed again: " + removed.error().display() + ".";
        break;
      }
    }
    made_folders.clear();
    return said;
  }

  fs::path staging;
  LeftoverNote note;                   // the staging folder, for a process that has to end at once
  std::vector<fs::path> made_folders;  // outermost first
  bool keep_staging = false;
};

// The zip reader reads by position, so the file's offset after sniffing does not matter.
kzq::ArchiveResult<uint64_t> extract_zip_into(platform::File archive, const fs::path& folder,
                                              kzq::ConstBytes passphrase, kzq::Control& control) {
  auto reader = std::make_unique<kzq::BufferedFileReader>(std::move(archive), kArchiveReadBuffer);
  AesKeysLookupAhead keys(passphrase);
  return kzq::extract_zip(std::move(reader), folder, passphrase, control, &keys);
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
                                                    SharedCounter read_counter) {
  auto zip = sniff_format(file);
  if (!zip) return std::move(zip).error();
  if (*zip) {
    if (auto room = check_room(file, destination); !room) return std::move(room).error();
  }

  // Trimmed, because the system follows a final symbolic link written as "link/".
  const fs::path dest_dir = kzq::path_trim_end(destination);
  const auto dest_meta = platform::symlink_metadata(dest_dir);
  // A link, even to a folder, is refused: the items would land wherever it points.
  if (dest_meta && !dest_meta->is_dir()) return not_a_folder(destination);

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
    if (!dest_meta) {
      if (auto made = platform::make_dir_all(dest_dir, &cleanup.made_folders); !made) {
        return describe_io_error(std::move(made).error());
      }
    }
    auto staging = kzq::create_temp_dir(dest_dir, ".kzq-zip-", ".partial");
    if (!staging) return describe_io_error(std::move(staging).error());
    cleanup.staging = *staging;
    cleanup.note = LeftoverNote(*staging, LeftoverKind::Folder);
    const fs::path open_dir = *staging / "open";
    detail::MoveRequest request{open_dir, *staging, destination, policy, {}};
    if (policy == ConflictPolicy::Replace) request.archive_and_folders = detail::archive_and_folders(file, archive);

    kzq::ArchiveResult<uint64_t> extracted = *zip ? extract_zip_into(std::move(file), open_dir, passphrase, control)
                                                  : detail::unpack_kzq1(std::move(kzq1), open_dir, control);
    if (!extracted) return describe_error(std::move(extracted).error());

    auto names = platform::list_dir(open_dir);
    if (!names) return describe_io_error(std::move(names).error());
    std::sort(names->begin(), names->end());  // std::string orders bytes as unsigned values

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
