/*
 * Checks an entry before extraction. check_openable rejects unsupported encryption, plain files in
 * an encrypted archive, and methods other than stored or deflate. read_local_header seeks to the
 * local header, checks its signature, and checks that the header and the data fit inside the file.
 * check_entry_local_header also compares the local name byte for byte and keeps the data under the
 * entry's local_end_limit. Both checks return the data's start offset.
 */
#include <string>

#include "kzq/utf8.hpp"
#include "kzq/zip_reader.hpp"
#include "zip/le_bytes.hpp"

namespace kzq {

using namespace zipfmt;

namespace {

// For encrypted entries, the compression method is the one kept with the encryption; the header's
// own method is used only otherwise.
uint16_t method_that_matters(const ZipEntry& entry) {
  if (const auto* aes = entry.encryption.aes()) return aes->method;
  if (const auto* zc = entry.encryption.zipcrypto()) return zc->method;
  return entry.method;
}

}  // namespace

uint64_t zip_entry_overhead(const ZipEncryption& encryption) {
  if (const auto* aes = encryption.aes()) return aes_overhead(aes->strength);
  // ZipCrypto places a 12-byte header before the data, and AES's overhead depends on its strength.
  if (encryption.zipcrypto() != nullptr) return 12;
  return 0;
}

// The names quoted here have not been through safe_entry_path yet.
ArchiveResult<void> check_openable(const ZipArchive& archive, const ZipEntry& entry) {
  if (entry.is_dir) return {};
  if (entry.encryption.is_unsupported()) {
    return ArchiveError::unsupported(escape_controls(entry.name) + " uses an encryption this reader does not open");
  }
  if (entry.encryption.is_none()) {
    // An empty unencrypted file passes even when other entries are encrypted.
    if (entry.size == 0) return {};
    // Nobody can slip a plain file into an encrypted archive unnoticed.
    if (archive.has_encrypted_entries) {
      return ArchiveError::unsupported(escape_controls(entry.name) +
                                       " is not encrypted, in a zip that has encrypted entries");
    }
  }
  const uint16_t method = method_that_matters(entry);
  // Only 0 (stored) and 8 (deflate) are accepted; any other method is reported with its number.
  if (method != 0 && method != 8) {
    return ArchiveError::unsupported(escape_controls(entry.name) + " uses compression method " +
                                     std::to_string(method));
  }
  return {};
}

namespace {

struct LocalHeader {
  uint64_t data_start = 0;
  uint16_t name_len = 0;  // the name follows the 30 fixed bytes, where the reader stands after this
};

ArchiveResult<LocalHeader> read_local_header(ZipArchive& archive, uint64_t compressed_size,
                                             uint64_t local_header_offset, uint64_t overhead) {
  SeekableReader& r = *archive.reader;
  auto s = r.seek(local_header_offset);
  if (!s) return error_from_io(std::move(s).error());
  uint8_t h[kLocalHeaderSize];
  if (!read_exact(r, Bytes(h, sizeof h))) return ArchiveError::damaged("a local header is cut short");
  if (load_u32_le(h) != kLocalHeaderSignature) return ArchiveError::damaged("a local header is missing");
  // compressed_size includes the encryption overhead, so a smaller value cannot hold it.
  if (compressed_size < overhead) return ArchiveError::damaged("an entry's stored size is out of range");
  const uint16_t name_len = load_u16_le(h + 26);
  // The sum is done in 64 bits; for example, a name of 8 bytes and an extra of 20 give 30 + 8 + 20
  // = 58.
  const uint64_t header_len = kLocalHeaderSize + uint64_t{name_len} + load_u16_le(h + 28);
  // Every sum is checked against the file's length before it could wrap.
  const uint64_t len = archive.file_len;
  // The offset is compared with len first, so len - offset cannot wrap, and data_start is then at
  // most len.
  if (local_header_offset > len || len - local_header_offset < header_len) {
    return ArchiveError::damaged("an entry's stored size is out of range");
  }
  const uint64_t data_start = local_header_offset + header_len;
  if (len - data_start < compressed_size) return ArchiveError::damaged("an entry's stored size is out of range");
  return LocalHeader{data_start, name_len};
}

}  // namespace

ArchiveResult<uint64_t> check_local_header(ZipArchive& archive, uint64_t compressed_size, uint64_t local_header_offset,
                                           uint64_t overhead) {
  KZQ_TRY_ASSIGN(const LocalHeader header, read_local_header(archive, compressed_size, local_header_offset, overhead));
  return header.data_start;
}

ArchiveResult<uint64_t> check_entry_local_header(ZipArchive& archive, const ZipEntry& entry, uint64_t overhead) {
  KZQ_TRY_ASSIGN(const LocalHeader header,
                 read_local_header(archive, entry.compressed_size, entry.local_header_offset, overhead));
  // A tool that lists the local headers would show another name than the one extracted here.
  if (header.name_len != entry.raw_name.size()) {
    return ArchiveError::damaged("an entry's local name differs from its central name");
  }
  std::string local_name(header.name_len, '\0');
  if (!read_exact(*archive.reader, Bytes(reinterpret_cast<uint8_t*>(local_name.data()), local_name.size()))) {
    return ArchiveError::damaged("a local header is cut short");
  }
  if (local_name != entry.raw_name) return ArchiveError::damaged("an entry's local name differs from its central name");
  // The data already lies inside the file, so this sum cannot wrap.
  if (header.data_start + entry.compressed_size > entry.local_end_limit) {
    // local_end_limit is the next entry's local header offset in file order, or the file length
    // for the last entry.
    return ArchiveError::damaged("two entries overlap in the file");
  }
  return header.data_start;
}

}  // namespace kzq
