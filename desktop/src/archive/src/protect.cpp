#include "ops/protect.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <span>
#include <utility>

#include "ahead/files_ahead.hpp"
#include "ahead/keys_ahead.hpp"
#include "kzq/kzq1.hpp"
#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "kzq/temp_names.hpp"
#include "kzq/utf8.hpp"
#include "kzq/zip_writer.hpp"
#include "ops/leftovers.hpp"
#include "ops/sentences.hpp"
#include "ahead/write_behind.hpp"

namespace ops {

namespace platform = kzq::platform;

namespace {

constexpr char kTempSuffix[] = ".partial";

// Where the archive goes, worked out once from the output as the caller wrote it. The folder is held
// open from then on: every check, the temporary file and the final move go through it, so no later
// step can meet another folder than the checks did, whatever its path leads to meanwhile.
struct OutputPlace {
  fs::path folder_as_written;       // the output's parent, or "." when it has none
  std::optional<fs::path> folder;   // that folder resolved (links followed), when it is one
  std::optional<std::string> name;  // the final name, when the output has one
  fs::path path;                    // folder / name; the output as written while either is missing
  platform::File held;              // the folder, open, when it is one
};

OutputPlace place_of(const fs::path& output) {
  OutputPlace place;
  auto parent = kzq::path_parent(output);
  place.folder_as_written = parent && !parent->empty() ? *parent : fs::path(".");
  if (auto resolved = platform::canonical(place.folder_as_written)) {
    // The resolved path has no link left in it; one swapped in since is refused.
    if (auto held = platform::File::open_dir_path_at(nullptr, *resolved)) {
      place.held = std::move(held).value();
      place.folder = std::move(resolved).value();
    }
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

using Identity = std::pair<dev_t, ino_t>;

// The open folder and every folder above it, by device and inode, found through ".." from the folder
// itself: a second path to a folder (a link, a bind mount) names the same pair.
std::vector<Identity> folder_and_parents(const platform::File& folder) {
  std::vector<Identity> chain;
  auto meta = folder.stat();
  if (!meta) return chain;
  chain.emplace_back(meta->dev, meta->ino);
  platform::File at;
  const platform::File* current = &folder;
  for (;;) {
    auto up = platform::File::open_dir_path_at(current, "..");
    if (!up) break;
    auto up_meta = up->stat();
    if (!up_meta || Identity(up_meta->dev, up_meta->ino) == chain.back()) break;  // the root is its own parent
    chain.emplace_back(up_meta->dev, up_meta->ino);
    at = std::move(up).value();
    current = &at;
  }
  return chain;
}

// What is at the output now, looked at through the held folder, against the inputs: asked before
// anything is written and again right before the move, so that an input or a link put there meanwhile
// is never replaced. Nothing there is fine.
kzq::Result<void, CommandError> check_output_meta(const std::vector<fs::path>& inputs, const fs::path& output,
                                                  const kzq::IoResult<platform::Metadata>& meta, bool overwrite) {
  if (!meta) return {};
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
  return {};
}

kzq::Result<void, CommandError> check_output_entry(const std::vector<fs::path>& inputs, const fs::path& output,
                                                   const OutputPlace& place, bool overwrite) {
  return check_output_meta(inputs, output, platform::symlink_metadata_at(&place.held, *place.name), overwrite);
}

// Writing into a folder that is being read would archive the archive itself as it grows.
kzq::Result<void, CommandError> check_folder_outside_inputs(const std::vector<fs::path>& inputs,
                                                            const OutputPlace& place) {
  const auto chain = folder_and_parents(place.held);
  for (const fs::path& input : inputs) {
    auto resolved = platform::canonical(input);
    if (!resolved) return describe_path_error(input, std::move(resolved).error());
    auto meta = platform::metadata(*resolved);
    if (meta && meta->is_dir() &&
        std::find(chain.begin(), chain.end(), Identity(meta->dev, meta->ino)) != chain.end()) {
      return archive_inside_input();
    }
  }
  return {};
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
  auto entry = place.folder && place.name
                   ? check_output_entry(inputs, output, place, overwrite)
                   : check_output_meta(inputs, output, platform::symlink_metadata(place.path), overwrite);
  if (!entry) return std::move(entry).error();
  if (!place.folder) return folder_does_not_exist(place.folder_as_written);
  if (auto outside = check_folder_outside_inputs(inputs, place); !outside) return std::move(outside).error();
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
  TempFileGuard(const platform::File& folder, fs::path name, fs::path shown)
      : folder_(folder),
        name_(std::move(name)),
        shown_(std::move(shown)),
        note_(folder_, name_, shown_, LeftoverKind::File) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() { (void)discard(); }

  const fs::path& name() const { return name_; }

  void release() {
    armed_ = false;
    note_.reset();
  }

  // Deletes the file; a sentence about it when it stays.
  std::string discard() {
    if (!armed_) return {};
    armed_ = false;
    auto removed = platform::remove_file_at(folder_, name_);
    note_.reset();
    if (removed || removed.error().kind() == kzq::IoKind::NotFound) return {};
    return "The unfinished archive " + kzq::display_path(shown_) + " was left behind: it could not be removed (" +
           removed.error().display() + "). Delete it.";
  }

 private:
  const platform::File& folder_;
  fs::path name_;
  fs::path shown_;
  LeftoverNote note_;  // dropped after the file is deleted
  bool armed_ = true;
};

// A failure after the temporary file was made: whatever of it stays is said, in place of the claim
// that nothing was written.
CommandError with_leftover(CommandError error, const std::string& left) {
  if (left.empty()) return error;
  static constexpr std::string_view kNothing = "Nothing was written.";
  if (const size_t at = error.message.find(kNothing); at != std::string::npos) {
    error.message.replace(at, kNothing.size(), left);
  } else {
    error.message += " " + left;
  }
  return error;
}

// Marks the temporary file as the archive being written for the walk, for as long as it is written.
class ArchiveFileMark {
 public:
  ArchiveFileMark(kzq::Control& control, const platform::Metadata& meta, const fs::path& name) : control_(control) {
    control_.archive_file = kzq::Control::FileId{meta.dev, meta.ino};
    control_.archive_name = name.native();
  }
  ArchiveFileMark(const ArchiveFileMark&) = delete;
  ArchiveFileMark& operator=(const ArchiveFileMark&) = delete;
  ~ArchiveFileMark() {
    control_.archive_file.reset();
    control_.archive_name.clear();
  }

 private:
  kzq::Control& control_;
};

}  // namespace

kzq::Result<uint64_t, CommandError> protect_inputs(const std::vector<fs::path>& inputs, const fs::path& output,
                                                   kzq::ConstBytes passphrase, bool zip, bool overwrite,
                                                   kzq::Control& control, const BeforeMove& before_move,
                                                   std::optional<std::string>* fingerprint) {
  const OutputPlace place = place_of(output);
  if (auto checked = check_request(inputs, output, place, overwrite); !checked) return std::move(checked).error();

  const fs::path& folder = *place.folder;
  auto created = kzq::create_temp_file_at(place.held, temp_prefix(place), kTempSuffix);
  // The folder is named: "Permission denied" alone does not say where.
  if (!created) return describe_io_error_at(place.folder_as_written, std::move(created).error());
  const fs::path temp_name = std::move(created->first);
  platform::File file = std::move(created->second);
  TempFileGuard guard(place.held, temp_name, folder / temp_name);

  auto written = [&]() -> kzq::Result<uint64_t, CommandError> {
    auto identity = file.stat();
    if (!identity) return describe_io_error_at(output, std::move(identity).error());
    // The file was created empty and only `buffered` writes to it, so its bytes are exactly those hashed.
    std::optional<detail::Sha256> hash;
    {
      const ArchiveFileMark mark(control, *identity, temp_name);
      // Written behind by a thread of this operation, joined when `buffered` goes on every path.
      detail::WriteBehind buffered(file, detail::kRotationBufferSize, fingerprint ? &hash.emplace() : nullptr);
      if (auto done = write_archive(inputs, buffered, passphrase, zip, control); !done) {
        return describe_error(std::move(done).error());
      }
      if (auto flushed = buffered.flush(); !flushed) return describe_io_error_at(output, std::move(flushed).error());
    }
    if (auto synced = file.sync(); !synced) return describe_io_error_at(output, std::move(synced).error());
    auto meta = file.stat();
    if (!meta) return describe_io_error_at(output, std::move(meta).error());

    // Nothing at the output has changed yet. A stop asked for during the sync (a hang-up, Ctrl-C) is
    // honoured here, and so is a caller that cannot hand over what the archive needs (the console's
    // generated passphrase): the archive goes and whatever stood at the output stays.
    if (auto go_on = control.check_cancel(); !go_on) return describe_error(std::move(go_on).error());
    if (before_move) {
      if (auto ready = before_move(); !ready) return std::move(ready).error();
      if (auto go_on = control.check_cancel(); !go_on) return describe_error(std::move(go_on).error());
    }

    // Looked at again right before the move: what was put at the output, or where the folder's path
    // leads, while the archive was written must not be replaced by it.
    if (auto entry = check_output_entry(inputs, output, place, overwrite); !entry) return std::move(entry).error();
    if (auto outside = check_folder_outside_inputs(inputs, place); !outside) return std::move(outside).error();
    // Without overwrite the rename itself refuses a target, so a file that appeared since the look is
    // never replaced.
    const fs::path& name = *place.name;
    auto moved = overwrite ? platform::rename_replace_at(&place.held, temp_name, &place.held, name)
                           : platform::rename_noreplace_at(&place.held, temp_name, &place.held, name);
    if (!moved) {
      if (moved.error().kind() == kzq::IoKind::AlreadyExists) return already_exists(output);
      return describe_io_error_at(output, std::move(moved).error());
    }
    guard.release();
    if (hash) *fingerprint = hash->finish();
    return meta->size;
  }();
  if (!written) {
    // Closed before it is removed: a network or FUSE file system keeps a file removed while open under
    // a hidden name of its own.
    (void)file.close();
    return with_leftover(std::move(written).error(), guard.discard());
  }

  // The new name is durable once the folder's entry is; a failure here cannot undo the finished archive.
  if (auto dir = platform::File::open_dir_at(&place.held, ".")) (void)dir->sync();
  (void)file.close();
  return written;
}

}  // namespace ops
