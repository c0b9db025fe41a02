#pragma once
// What an archive file is, told before anything is extracted: read from the zip's central directory
// or the KZQ1 header only, so it needs no passphrase and derives no key.
#include <filesystem>
#include <string>

#include "kzq/result.hpp"
#include "ops/failure.hpp"

namespace ops {

struct ArchiveInfo {
  std::string format;  // "Zip" or "KZQ1 version 1"
  std::string detail;  // one sentence for people
  bool needs_passphrase = false;
  bool weak_encryption = false;  // some file uses ZipCrypto

  friend bool operator==(const ArchiveInfo&, const ArchiveInfo&) = default;
};

// Refuses zips that open_archive would refuse: files in an encryption this app does not open, or
// unencrypted files with content beside encrypted ones.
kzq::Result<ArchiveInfo, CommandError> inspect_path(const std::filesystem::path& archive);

}  // namespace ops
