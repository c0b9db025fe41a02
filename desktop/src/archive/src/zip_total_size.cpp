#include <memory>

#include "kzq/seekable_reader.hpp"
#include "kzq/zip_reader.hpp"
#include "ops/open.hpp"

namespace ops {

ProgressModel zip_total_size(const fs::path& archive) {
  ProgressModel model;
  if (auto meta = kzq::platform::metadata(archive)) model.denominator = meta->size;
  auto reader = kzq::BufferedFileReader::open(archive, kArchiveReadBuffer);
  if (!reader) return model;
  auto zip = kzq::open_zip(std::make_unique<kzq::BufferedFileReader>(std::move(reader).value()));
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

}  // namespace ops
