#include "ops/protect.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <utility>

#include "files_ahead.hpp"
#include "keys_ahead.hpp"
#include "kzq/kzq1.hpp"
#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "kzq/temp_names.hpp"
#include "kzq/utf8.hpp"
#include "kzq/zip_writer.hpp"
#include "ops/leftovers.hpp"
#include "ops/sentences.hpp"
#include "overlapped_io.hpp"

namespace ops {

namespace platform = kzq::platform;

namespace {

constexpr char kTempSuffix[] = ".partial";

// Where the archive goes, worked out once from the output as the caller wrote it. Every check and the
// final move use `path`, so no later step can meet another file than the checks did.
struct OutputPlace {
  fs::path folder_as_written;       // the output's parent, or "." when it has none
  std::optional<fs::path> folder;   // that folder resolved (links followed), when it is one
  std::optional<std::string> name;  // the final name, when the output has one
  fs::path path;                    // folder / name; the output as written while either is missing
};

OutputPlace place_of(const fs::path& output) {
  OutputPlace place;
  auto parent = kzq::path_parent(output);
  place.folder_as_written = parent && !parent->empty() ? *parent : fs::path(".");
  if (auto resolved = platform::canonical(place.folder_as_written)) {
    auto meta = platform::metadata(*resolved);
    if (meta && meta->is_dir()) place.folder = std::move(resolved).value();
  }
  place.name = kzq::path_file_name(output);
  place.path = place.folder && place.name ? *place.folder / *place.name : output;
  return place;
}

// What a thing that is neither a regular file nor a folder is, for a sentence.
const char* kind_of_thing(const platform::Metadata& meta) {
  if (meta.is_symlink()) return "a symbolic link";
  if (S_ISFIFO(meta.mode)) return "a named pipe";
  if (S_ISSOCK(meta.mode)) return "a socket";
  if (S_ISCHR(meta.mode) || S_ISBLK(meta.mode)) return "a device";
  return "not a regular file";
}

// The folder and every folder above it, by device and inode: a second path to a folder (a link, a bind
// mount) names the same pair.
std::vector<std::pair<dev_t, ino_t>> folder_and_parents(const fs::path& resolved) {
  std::vector<std::pair<dev_t, ino_t>> chain;
  for (fs::path p = resolved;; p = p.parent_path()) {
    if (auto meta = platform::metadata(p)) chain.emplace_back(meta->dev, meta->ino);
    if (p.parent_path() == p || p.parent_path().empty()) break;
  }
  return chain;
}

// Everything that can be refused before a byte is written, in this order.
kzq::Result<void, CommandError> check_request(const std::vector<fs::path>& inputs, const fs::path& output,
                                              const OutputPlace& place, bool overwrite) {
  if (inputs.empty()) return no_inputs();
  // Inputs are judged as the default archive name judges them: "does not exist" only when nothing is
  // there, any other failure (a loop of links, no permission) as itself.
  for (const fs::path& input : inputs) {
    auto meta = platform::symlink_metadata(input);
    if (!meta) return describe_path_error(input, std::move(meta).error());
  }
  // "out/" or "notes.txt/." is a folder by its spelling: as a file name it would be trimmed into
  // another path than the one looked at ("backups/" into a file "backups", "notes.txt/" onto the input).
  if (kzq::path_ends_as_folder(output)) {
    auto meta = platform::metadata(output);
    if (meta && meta->is_dir()) return output_is_folder(output);
    return output_written_as_folder(output);
  }
  if (auto meta = platform::symlink_metadata(place.path)) {
    if (meta->is_dir()) return output_is_folder(output);
    // The archive would take the place of the very file it holds, and the original would be gone.
    // Asked before the exists check, so nobody is told that --force would help.
    for (const fs::path& input : inputs) {
      auto in = platform::symlink_metadata(input);
      if (in && in->dev == meta->dev && in->ino == meta->ino) return output_is_input(output);
    }
    // Only a file is ever replaced: a link would send the next reader elsewhere, and a device or pipe
    // (as root, /dev/null itself) would be swapped for a plain file.
    if (!meta->is_file()) return output_not_a_file(output, kind_of_thing(*meta));
    if (!overwrite) return already_exists(output);
  }
  if (!place.folder) return folder_does_not_exist(place.folder_as_written);
  const auto chain = folder_and_parents(*place.folder);
  for (const fs::path& input : inputs) {
    auto resolved = platform::canonical(input);
    if (!resolved) return describe_path_error(input, std::move(resolved).error());
    auto meta = platform::metadata(*resolved);
    // Writing into a folder that is being read would archive the archive itself as it grows.
    if (meta && meta->is_dir() &&
        std::find(chain.begin(), chain.end(), std::pair(meta->dev, meta->ino)) != chain.end()) {
      return archive_inside_input();
    }
  }
  if (!place.name) return output_has_no_name();
  if (const size_t limit = platform::name_limit(*place.folder); place.name->size() > limit) {
    return output_name_too_long(output, limit);
  }
  return {};
}

// The hidden temporary name's prefix: "." + the output's name + ".", the name cut short (at a character
// boundary) when the whole temporary name would not fit in a name of the folder's file system.
std::string temp_prefix(const OutputPlace& place) {
  constexpr size_t kAdded = 2 + kzq::kTempRandomLength + sizeof(kTempSuffix) - 1;
  const size_t limit = platform::name_limit(*place.folder);
  std::string name = kzq::utf8_lossy(*place.name);
  name.resize(kzq::utf8_prefix_length(name, limit > kAdded ? limit - kAdded : 0));
  return "." + name + ".";
}

kzq::ArchiveResult<void> write_archive(const std::vector<fs::path>& inputs, kzq::Writer& out,
                                       kzq::ConstBytes passphrase, bool zip, kzq::Control& control) {
  std::span<const fs::path> list(inputs);
  if (zip) {
    AesKeysAhead keys(passphrase, kzq::AesStrength::Aes256);
    SmallFilesAhead files;
    return kzq::encrypt_to_zip(list, out, passphrase, kzq::ZipOptions{.deflate = true, .keys = &keys, .ahead = &files},
                               control);
  }
  return kzq::write_kzq1(list, out, passphrase, kzq::kKzq1WriteParams, control);
}

// Deletes the temporary file unless the run reached its end. Until then it is noted too, for a process
// that has to end before it can be deleted the ordinary way.
class TempFileGuard {
 public:
  explicit TempFileGuard(fs::path path) : path_(std::move(path)), note_(path_, LeftoverKind::File) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (armed_) (void)platform::remove_file(path_);
  }
  void release() {
    armed_ = false;
    note_.reset();
  }

 private:
  fs::path path_;
  LeftoverNote note_;  // dropped after the file is deleted
  bool armed_ = true;
};

}  // namespace

kzq::Result<uint64_t, CommandError> protect_inputs(const std::vector<fs::path>& inputs, const fs::path& output,
                                                   kzq::ConstBytes passphrase, bool zip, bool overwrite,
                                                   kzq::Control& control, const BeforeMove& before_move,
                                                   std::optional<std::string>* fingerprint) {
  const OutputPlace place = place_of(output);
  if (auto checked = check_request(inputs, output, place, overwrite); !checked) return std::move(checked).error();

  const fs::path& folder = *place.folder;
  auto created = kzq::create_temp_file(folder, temp_prefix(place), kTempSuffix);
  if (!created) return describe_io_error(std::move(created).error());
  auto [temp_path, file] = std::move(created).value();
  TempFileGuard guard(temp_path);

  // The file was created empty and only `buffered` writes to it, so its bytes are exactly those hashed.
  std::optional<detail::Sha256> hash;
  {
    // Written behind by a thread of this operation, joined when `buffered` goes on every path.
    detail::WriteBehind buffered(file, detail::kOverlapBufferSize, fingerprint ? &hash.emplace() : nullptr);
    if (auto written = write_archive(inputs, buffered, passphrase, zip, control); !written) {
      return describe_error(std::move(written).error());
    }
    if (auto flushed = buffered.flush(); !flushed) return describe_io_error(std::move(flushed).error());
  }
  if (auto synced = file.sync(); !synced) return describe_io_error(std::move(synced).error());
  auto meta = file.stat();
  if (!meta) return describe_io_error(std::move(meta).error());

  // Nothing at the output has changed yet. A stop asked for during the sync (a hang-up, Ctrl-C) is
  // honoured here, and so is a caller that cannot hand over what the archive needs (the console's
  // generated passphrase): the archive goes and whatever stood at the output stays.
  if (auto go_on = control.check_cancel(); !go_on) return describe_error(std::move(go_on).error());
  if (before_move) {
    if (auto ready = before_move(); !ready) return std::move(ready).error();
    if (auto go_on = control.check_cancel(); !go_on) return describe_error(std::move(go_on).error());
  }

  // Without overwrite the rename itself refuses a target, so a file that appeared since the checks is
  // never replaced; there is no window between a look and the move.
  const fs::path& target = place.path;
  auto moved = overwrite ? platform::rename_replace(temp_path, target) : platform::rename_noreplace(temp_path, target);
  if (!moved) {
    if (moved.error().kind() == kzq::IoKind::AlreadyExists) return already_exists(output);
    return describe_io_error(std::move(moved).error());
  }
  guard.release();
  if (hash) *fingerprint = hash->finish();
  // The new name is durable once the folder's entry is; a failure here cannot undo the finished archive.
  if (auto dir = platform::File::open_dir(folder)) (void)dir->sync();
  (void)file.close();
  return meta->size;
}

}  // namespace ops
