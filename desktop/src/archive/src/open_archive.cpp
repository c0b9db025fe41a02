#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "item_moves.hpp"
#include "keys_ahead.hpp"
#include "kzq/path_name.hpp"
#include "kzq/seekable_reader.hpp"
#include "kzq/zip_extract.hpp"
#include "kzq1_unpack.hpp"
#include "ops/open.hpp"
#include "ops/sentences.hpp"
#include "ops/temp_names.hpp"

namespace ops {

namespace platform = kzq::platform;

namespace {

// What one call has created and must take away again: the staging folder always (but for an old item
// kept in it), the destination only when the call made it, fails, and leaves it empty.
class OpenCleanup {
 public:
  OpenCleanup() = default;
  OpenCleanup(const OpenCleanup&) = delete;
  OpenCleanup& operator=(const OpenCleanup&) = delete;
  ~OpenCleanup() {
    // A kept staging folder holds an old item the user has been told about; the extracted items that
    // were not moved out still go.
    if (!staging.empty()) (void)platform::remove_tree(keep_staging ? staging / "open" : staging);
    // rmdir removes only an empty folder: anything someone else put there meanwhile stays.
    if (!succeeded && !created_destination.empty()) (void)platform::remove_dir(created_destination);
  }

  fs::path staging;
  fs::path created_destination;
  bool keep_staging = false;
  bool succeeded = false;
};

// The zip reader reads by position, so the file's offset after sniffing does not matter.
kzq::ArchiveResult<uint64_t> extract_zip_into(platform::File archive, const fs::path& folder,
                                              kzq::ConstBytes passphrase, kzq::Control& control) {
  auto reader = std::make_unique<kzq::BufferedFileReader>(std::move(archive), kArchiveReadBuffer);
  AesKeysLookupAhead keys(passphrase);
  return kzq::extract_zip(std::move(reader), folder, passphrase, control, &keys);
}

kzq::Result<void, CommandError> check_room(const fs::path& archive, const fs::path& destination) {
  const uint64_t total = zip_total_size(archive).last_end();
  if (total == 0) return {};
  auto available = free_space_at(destination);
  if (!available) return {};
  const uint64_t needed =
      total > std::numeric_limits<uint64_t>::max() - kRoomMargin ? std::numeric_limits<uint64_t>::max()
                                                                 : total + kRoomMargin;
  if (*available < needed) return not_enough_room(needed, *available, destination);
  return {};
}

}  // namespace

kzq::Result<OpenedItems, CommandError> open_archive(const fs::path& archive, const fs::path& destination,
                                                    kzq::ConstBytes passphrase, ConflictPolicy policy,
                                                    kzq::Control& control, SharedCounter read_counter) {
  auto file = platform::File::open_read(archive);
  if (!file) return describe_path_error(archive, std::move(file).error());
  // A folder opens for reading too; only its first read would fail, without a word about the path.
  if (auto meta = file->stat(); meta && meta->is_dir()) return folder_not_archive(archive);
  auto zip = sniff_format(*file);
  if (!zip) return std::move(zip).error();
  if (*zip) {
    if (auto room = check_room(archive, destination); !room) return std::move(room).error();
  }

  OpenCleanup cleanup;
  // Trimmed, because the system follows a final symbolic link written as "link/".
  const fs::path dest_dir = kzq::path_trim_end(destination);
  if (auto meta = platform::symlink_metadata(dest_dir)) {
    // A link, even to a folder, is refused: the items would land wherever it points.
    if (!meta->is_dir()) return not_a_folder(destination);
  } else {
    if (auto made = platform::make_dir_all(dest_dir); !made) return describe_io_error(std::move(made).error());
    cleanup.created_destination = dest_dir;
  }

  auto staging = detail::create_temp_dir(dest_dir, ".kzq-zip-", ".partial");
  if (!staging) return describe_io_error(std::move(staging).error());
  cleanup.staging = *staging;
  const fs::path open_dir = *staging / "open";

  if (!read_counter) read_counter = std::make_shared<std::atomic<uint64_t>>(0);
  kzq::ArchiveResult<uint64_t> extracted =
      *zip ? extract_zip_into(std::move(file).value(), open_dir, passphrase, control)
           : detail::unpack_kzq1(*file, open_dir, passphrase, control, read_counter);
  if (!extracted) return describe_error(std::move(extracted).error());

  auto names = platform::list_dir(open_dir);
  if (!names) return describe_io_error(std::move(names).error());
  std::sort(names->begin(), names->end());  // std::string orders bytes as unsigned values

  detail::MoveRequest request{open_dir, *staging, destination, policy};
  auto moved = detail::move_items(request, *names, cleanup.keep_staging);
  if (!moved) return std::move(moved).error();
  cleanup.succeeded = true;
  return OpenedItems{std::move(moved).value(), *extracted};
}

}  // namespace ops
