#include "ops/inspect.hpp"

#include <array>
#include <string>
#include <utility>

#include "kzq/kzq1.hpp"
#include "kzq/platform.hpp"
#include "ops/open.hpp"
#include "ops/sentences.hpp"

namespace ops {

namespace platform = kzq::platform;
using kzq::ArchiveError;

namespace {

constexpr uint8_t kReadVersion = 1;

kzq::Result<ArchiveInfo, CommandError> inspect_zip(platform::File& file) {
  return describe_error(ArchiveError::unsupported("inspecting zip archives is not available yet"));
}

// Only the version byte is looked at: identifiers, parameters and the header MAC are checked when the
// archive is opened, with the passphrase.
kzq::Result<ArchiveInfo, CommandError> inspect_kzq1(platform::File& file, uint64_t size) {
  std::array<uint8_t, kzq::kKzq1HeaderSize> header{};
  auto got = kzq::read_full(file, header);
  if (!got) return describe_io_error(std::move(got).error());
  if (*got < header.size()) return describe_error(ArchiveError::damaged("the header is cut short"));
  if (header[4] != kReadVersion) {
    return describe_error(ArchiveError::unsupported("KZQ1 version " + std::to_string(header[4]) +
                                                    " (this app reads version " + std::to_string(kReadVersion) +
                                                    ")"));
  }
  ArchiveInfo info;
  info.format = "KZQ1 version " + std::to_string(kReadVersion);
  info.detail = "Argon2id and AES-256-GCM in authenticated chunks, " + std::to_string(size) +
                " bytes. This app opens it with the passphrase.";
  info.needs_passphrase = true;
  info.weak_encryption = false;
  return info;
}

}  // namespace

kzq::Result<ArchiveInfo, CommandError> inspect_path(const std::filesystem::path& archive) {
  auto file = platform::File::open_read(archive);
  if (!file) return does_not_exist(archive);
  auto meta = file->stat();
  if (!meta) return describe_io_error(std::move(meta).error());
  auto zip = sniff_format(*file);
  if (!zip) return std::move(zip).error();
  if (*zip) return inspect_zip(*file);
  return inspect_kzq1(*file, meta->size);
}

}  // namespace ops
