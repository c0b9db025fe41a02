/*
 * Describes an archive without its passphrase. inspect_path opens the file, asks sniff_format
 * whether it is a Zip, and passes it on. inspect_zip walks the zip's entries to count files and
 * folders and sort their encryption. inspect_kzq1 reads only the fixed-size header and checks its
 * version byte. Each returns an ArchiveInfo with a format name, a sentence, and whether a
 * passphrase is needed, or a CommandError with the user's sentence.
 */
#include "ops/inspect.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kzq/kzq1.hpp"
#include "kzq/platform.hpp"
#include "kzq/seekable_reader.hpp"
#include "kzq/zip_aes.hpp"
#include "kzq/zip_reader.hpp"
#include "ops/archive_file.hpp"
#include "ops/open.hpp"
#include "ops/sentences.hpp"

namespace ops {

namespace platform = kzq::platform;
using kzq::ArchiveError;

namespace {

// The only KZQ1 version accepted; header[4] is compared with it.
constexpr uint8_t kReadVersion = 1;

// The separator goes only between parts: {"a", "b"} with ", " gives "a, b".
std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

kzq::Result<ArchiveInfo, CommandError> inspect_zip(platform::File file) {
  // The file moves into a buffered reader that the opened zip then owns.
  auto buffered = std::make_unique<kzq::BufferedFileReader>(std::move(file), kArchiveReadBuffer);
  auto zip = kzq::open_zip(std::move(buffered));
  if (!zip) return describe_error(std::move(zip).error());

  bool any_encrypted = false;
  // A first pass over the entries, so the second can tell whether unencrypted files sit beside
  // encrypted ones.
  for (const kzq::ZipEntry& entry : zip->entries) any_encrypted = any_encrypted || entry.is_encrypted();
  uint64_t files = 0, folders = 0, plain = 0, unsupported = 0;
  bool weak = false;
  std::vector<std::string> aes_kinds;
  for (const kzq::ZipEntry& entry : zip->entries) {
    if (entry.is_dir) {
      ++folders;
      continue;
    }
    ++files;
    const kzq::ZipEncryption& encryption = entry.encryption;
    if (const auto* aes = encryption.aes()) {
      std::string kind =
          std::string(kzq::aes_vendor_version_name(aes->vendor)) + " " + kzq::aes_strength_name(aes->strength);
      // Each distinct AES kind is kept once, in the order first seen.
      if (std::find(aes_kinds.begin(), aes_kinds.end(), kind) == aes_kinds.end()) aes_kinds.push_back(kind);
    } else if (encryption.is_none()) {
      // Empty files carry nothing to protect, so tools leave them unencrypted; that is no reason to refuse.
      if (any_encrypted && entry.size != 0) ++plain;
    } else if (encryption.zipcrypto()) {
      weak = true;
    } else {
      ++unsupported;
    }
  }
  // Unknown encryption is reported before mixed plain and encrypted files when both are present.
  if (unsupported > 0) {
    return describe_error(ArchiveError::unsupported(std::to_string(unsupported) + " of its " + std::to_string(files) +
                                                    " files use an encryption this app does not open"));
  }
  if (plain > 0) {
    return describe_error(ArchiveError::unsupported(std::to_string(plain) + " of its " + std::to_string(files) +
                                                    " files are not encrypted and the others are"));
  }
  std::vector<std::string> parts;
  if (!aes_kinds.empty()) parts.push_back("WinZip AES (" + join(aes_kinds, ", ") + ")");
  if (weak) parts.push_back("ZipCrypto (weak encryption)");
  const std::string encryption = any_encrypted ? join(parts, " and ") : "not encrypted";
  const char* way = any_encrypted ? "with the passphrase" : "with no passphrase";

  ArchiveInfo info;
  info.format = "Zip";
  // For example: "3 files and 1 folders, WinZip AES (…) and ZipCrypto (weak encryption). This app
  // opens it with the passphrase."
  info.detail = std::to_string(files) + " files and " + std::to_string(folders) + " folders, " + encryption +
                ". This app opens it " + way + ".";
  info.needs_passphrase = any_encrypted;
  info.weak_encryption = weak;
  return info;
}

// Only the version byte is looked at: identifiers, parameters and the header MAC are checked when the
// archive is opened, with the passphrase.
kzq::Result<ArchiveInfo, CommandError> inspect_kzq1(platform::File& file, uint64_t size) {
  std::array<uint8_t, kzq::kKzq1HeaderSize> header{};
  // read_full may return fewer bytes than asked at end of file, and the next check turns that into
  // a damaged header.
  auto got = kzq::read_full(file, header);
  if (!got) return describe_io_error(std::move(got).error());
  if (*got < header.size()) return describe_error(ArchiveError::damaged("the header is cut short"));
  if (header[4] != kReadVersion) {
    return describe_error(ArchiveError::unsupported("KZQ1 version " + std::to_string(header[4]) +
                                                    " (this app reads version " + std::to_string(kReadVersion) + ")"));
  }
  ArchiveInfo info;
  info.format = "KZQ1 version " + std::to_string(kReadVersion);
  // The size is the whole file's size from the stat in inspect_path.
  info.detail = "Argon2id and AES-256-GCM in authenticated chunks, " + std::to_string(size) +
                " bytes. This app opens it with the passphrase.";
  info.needs_passphrase = true;
  info.weak_encryption = false;
  return info;
}

}  // namespace

kzq::Result<ArchiveInfo, CommandError> inspect_path(const std::filesystem::path& archive) {
  auto file = open_archive_file(archive);
  if (!file) return std::move(file).error();
  // Stat comes first, because its size is needed only on the KZQ1 path.
  auto meta = file->stat();
  if (!meta) return describe_io_error(std::move(meta).error());
  auto zip = sniff_format(*file);
  if (!zip) return std::move(zip).error();
  // A Zip takes ownership of the file; the KZQ1 path only borrows it.
  if (*zip) return inspect_zip(std::move(file).value());
  return inspect_kzq1(*file, meta->size);
}

}  // namespace ops
