#pragma once
// Opens a zip file through its central directory and checks an entry before its data is read. Nothing
// in the file is trusted: every offset and length is checked against the file's size before it is used.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kzq/archive_error.hpp"
#include "kzq/file_time.hpp"
#include "kzq/io.hpp"
#include "kzq/seekable_reader.hpp"
#include "kzq/zip_aes.hpp"

namespace kzq {

// How an entry's data is encrypted.
struct ZipEncryption {
  struct None {
    bool operator==(const None&) const = default;
  };
  // WinZip AES; `method` is the actual compression method from the 0x9901 extra field.
  struct Aes {
    uint16_t method = 0;
    AesStrength strength = AesStrength::Aes256;
    AesVendorVersion vendor = AesVendorVersion::Ae2;
    bool operator==(const Aes&) const = default;
  };
  // Traditional PKWARE encryption; `method` is the entry's compression method field.
  struct ZipCrypto {
    uint16_t method = 0;
    bool operator==(const ZipCrypto&) const = default;
  };
  // Strong encryption, or method 99 without a valid WinZip AES extra field.
  struct Unsupported {
    bool operator==(const Unsupported&) const = default;
  };

  std::variant<None, Aes, ZipCrypto, Unsupported> value;

  bool is_none() const { return std::holds_alternative<None>(value); }
  bool is_unsupported() const { return std::holds_alternative<Unsupported>(value); }
  const Aes* aes() const { return std::get_if<Aes>(&value); }
  const ZipCrypto* zipcrypto() const { return std::get_if<ZipCrypto>(&value); }
  bool operator==(const ZipEncryption&) const = default;
};

// One central-directory entry. Sizes, CRC-32 and flags come from the central directory only.
struct ZipEntry {
  std::string name;              // decoded; folders end in '/'
  std::string raw_name;          // the name's bytes as the central directory stores them
  uint64_t size = 0;             // uncompressed
  uint64_t compressed_size = 0;  // the data's length in the file, encryption headers and codes included
  uint64_t local_header_offset = 0;
  // Where the next entry's local header begins (the file's length for the last one): this entry's
  // local header and data end there at the latest. Set by open_zip.
  uint64_t local_end_limit = UINT64_MAX;
  std::optional<FileTime> modified;  // from the 0x5455 extra field, else the DOS time taken as UTC
  ZipEncryption encryption;
  uint32_t crc32 = 0;
  uint16_t method = 0;  // the method field (99 for WinZip AES)
  uint16_t flags = 0;   // general purpose flags
  uint16_t dos_time = 0;
  bool is_dir = false;  // the name is not empty and ends in '/'

  // Not a folder and not None (so Unsupported counts as encrypted).
  bool is_encrypted() const { return !is_dir && !encryption.is_none(); }
};

// An opened zip. Read-only apart from its reader's position, which every data read moves; one thread
// at a time.
struct ZipArchive {
  std::vector<ZipEntry> entries;  // central-directory order; an entry's index is its position
  std::unique_ptr<SeekableReader> reader;
  uint64_t file_len = 0;
  // Some entry is_encrypted(); found once when the archive is opened.
  bool has_encrypted_entries = false;
};

// Reads the end records and the whole central directory. Takes the reader over; on failure it is
// dropped (and its file closed).
ArchiveResult<ZipArchive> open_zip(std::unique_ptr<SeekableReader> reader);

// Whether this library can open the entry's data at all (Unsupported naming the entry otherwise).
ArchiveResult<void> check_openable(const ZipArchive& archive, const ZipEntry& entry);

// Reads the local header at `local_header_offset` and returns where the entry's data begins, after
// checking that its `compressed_size` bytes lie inside the file and hold at least `overhead` bytes
// (the encryption's: see zip_entry_overhead). Moves the archive's reader.
ArchiveResult<uint64_t> check_local_header(ZipArchive& archive, uint64_t compressed_size, uint64_t local_header_offset,
                                           uint64_t overhead);

// check_local_header for one entry of the archive, and also that the local header holds the same name
// bytes as the central record and that the header and data end by the entry's local_end_limit: a name
// that differs or data that runs into the next entry is Damaged. Moves the archive's reader.
ArchiveResult<uint64_t> check_entry_local_header(ZipArchive& archive, const ZipEntry& entry, uint64_t overhead);

// The bytes the entry's encryption adds to its data: 0 plain, 12 ZipCrypto, 20/24/28 WinZip AES
// (0 for Unsupported, which is never opened).
uint64_t zip_entry_overhead(const ZipEncryption& encryption);

// Steps of open_zip, public for their own tests.
// Whether an end record starts at `position` of the file's tail and its comment fits in what follows.
bool find_end_record(ConstBytes tail, size_t position);
// Sets each entry's local_end_limit from where the entries' local headers begin; Damaged when one
// entry's local header, name and data, as the central directory gives their lengths, reach into the
// next entry's local header (entries that share bytes would let a small file stand for many large ones).
ArchiveResult<void> set_local_end_limits(std::vector<ZipEntry>& entries, uint64_t file_len);
// Reads one central-directory record from a reader limited to the directory.
ArchiveResult<ZipEntry> parse_central_record(Reader& directory);
// The entry name: UTF-8 under flag bit 11, else the Unicode Path when one matched, else the bytes as
// UTF-8 when the host that made the entry (the upper byte of "version made by") is not a DOS or Windows
// one and they are UTF-8, else code page 437.
ArchiveResult<std::string> decode_entry_name(ConstBytes raw, uint16_t flags, uint8_t host,
                                             std::optional<ConstBytes> unicode_path);
// Whether entries made on this host (the upper byte of "version made by") store names in a DOS code
// page: FAT, HPFS, NTFS and VFAT.
bool host_names_in_code_page(uint8_t host);
// Code page 437 to UTF-8: bytes below 0x80 stay, the upper half maps to its characters.
std::string cp437_to_string(ConstBytes raw);

}  // namespace kzq
