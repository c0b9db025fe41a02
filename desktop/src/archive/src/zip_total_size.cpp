/*
 * Builds a progress model for a zip archive: the archive's own size as denominator, and each
 * non-directory entry's name with the running total of entry sizes up to it. Both overloads stat
 * the archive and get a readable handle, then share one walk.
 */
#include <memory>
#include <optional>

#include "kzq/seekable_reader.hpp"
#include "kzq/zip_reader.hpp"
#include "ops/archive_file.hpp"
#include "ops/open.hpp"

namespace ops {

namespace {

ProgressModel zip_entries(std::optional<uint64_t> size, kzq::IoResult<kzq::platform::File> file) {
  ProgressModel model;
  if (size) model.denominator = *size;
  // Without a readable file or a parsable zip, the model keeps only the denominator, if the size
  // was known.
  if (!file) return model;
  auto zip = kzq::open_zip(std::make_unique<kzq::BufferedFileReader>(std::move(file).value(), kArchiveReadBuffer));
  if (!zip) return model;
  uint64_t end = 0;
  for (const kzq::ZipEntry& entry : zip->entries) {
    if (entry.is_dir) continue;
    // Saturates rather than wraps: a directory may claim any sizes, and the sum is only compared.
    end = entry.size > UINT64_MAX - end ? UINT64_MAX : end + entry.size;
    model.names.push_back(entry.name);
    model.ends.push_back(end);
  }
  return model;
}

}  // namespace

ProgressModel zip_total_size(const fs::path& archive) {
  auto meta = kzq::platform::metadata(archive);
  return zip_entries(meta ? std::optional<uint64_t>(meta->size) : std::nullopt,
                     kzq::platform::File::open_read(archive));
}

ProgressModel zip_total_size(const kzq::platform::File& archive_file) {
  auto meta = archive_file.stat();
  return zip_entries(meta ? std::optional<uint64_t>(meta->size) : std::nullopt, share_file(archive_file));
}

}  // namespace ops
