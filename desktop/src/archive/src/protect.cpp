#include "ops/protect.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "keys_ahead.hpp"
#include "kzq/kzq1.hpp"
#include "kzq/path_name.hpp"
#include "kzq/platform.hpp"
#include "kzq/zip_writer.hpp"
#include "ops/path_parts.hpp"
#include "ops/sentences.hpp"
#include "ops/temp_names.hpp"
#include "ops/text.hpp"
#include "overlapped_io.hpp"

namespace ops {

namespace platform = kzq::platform;

namespace {

// True when `inner` is `outer` or lies under it, compared component by component (so /data/ab is
// not under /data/a).
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The folder the archive goes into, as the caller wrote it.
fs::path output_folder(const fs::path& output) {
  auto parent = parent_path(output);
  return parent && !parent->empty() ? *parent : fs::path(".");
}

// Everything that can be refused before a byte is written, in this order.
kzq::Result<void, CommandError> check_request(const std::vector<fs::path>& inputs, const fs::path& output,
                                              bool overwrite) {
  if (inputs.empty()) return no_inputs();
  // Inputs are judged as the default archive name judges them: "does not exist" only when nothing is
  // there, any other failure (a loop of links, no permission) as itself.
  for (const fs::path& input : inputs) {
    auto meta = platform::symlink_metadata(input);
    if (!meta) return describe_path_error(input, std::move(meta).error());
  }
  if (auto meta = platform::symlink_metadata(output)) {
    if (meta->is_dir()) return output_is_folder(output);
    // The archive would take the place of the very file it holds, and the original would be gone.
    // Asked before the exists check, so nobody is told that --force would help.
    for (const fs::path& input : inputs) {
      auto in = platform::symlink_metadata(input);
      if (in && in->dev == meta->dev && in->ino == meta->ino) return output_is_input(output);
    }
    if (!overwrite) return already_exists(output);
  }
  const fs::path folder = output_folder(output);
  auto resolved_folder = platform::canonical(folder);
  if (!resolved_folder) return folder_does_not_exist(folder);
  for (const fs::path& input : inputs) {
    auto resolved = platform::canonical(input);
    if (!resolved) return describe_path_error(input, std::move(resolved).error());
    auto meta = platform::metadata(*resolved);
    // Writing into a folder that is being read would archive the archive itself as it grows.
    if (meta && meta->is_dir() && is_within(*resolved_folder, *resolved)) return archive_inside_input();
  }
  if (!file_name(output)) return output_has_no_name();
  return {};
}

kzq::ArchiveResult<void> write_archive(const std::vector<fs::path>& inputs, kzq::Writer& out,
                                       kzq::ConstBytes passphrase, bool zip, kzq::Control& control) {
  std::span<const fs::path> list(inputs);
  if (zip) {
    AesKeysAhead keys(passphrase, kzq::AesStrength::Aes256);
    return kzq::encrypt_to_zip(list, out, passphrase, kzq::ZipOptions{.deflate = true, .keys = &keys}, control);
  }
  return kzq::write_kzq1(list, out, passphrase, kzq::kKzq1WriteParams, control);
}

// Deletes the temporary file unless the run reached its end.
class TempFileGuard {
 public:
  explicit TempFileGuard(fs::path path) : path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard() {
    if (armed_) (void)platform::remove_file(path_);
  }
  void release() { armed_ = false; }

 private:
  fs::path path_;
  bool armed_ = true;
};

}  // namespace

kzq::Result<uint64_t, CommandError> protect_inputs(const std::vector<fs::path>& inputs, const fs::path& output,
                                                   kzq::ConstBytes passphrase, bool zip, bool overwrite,
                                                   kzq::Control& control, const BeforeMove& before_move,
                                                   std::optional<std::string>* fingerprint) {
  if (auto checked = check_request(inputs, output, overwrite); !checked) return std::move(checked).error();

  const fs::path folder = output_folder(output);
  const std::string prefix = "." + lossy_utf8(*file_name(output)) + ".";
  auto created = detail::create_temp_file(folder, prefix, ".partial");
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
  const fs::path target = kzq::path_trim_end(output);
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
