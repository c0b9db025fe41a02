/*
 * Builds zip archives byte by byte for the tests, and reads one entry back using the same order of
 * checks as the extraction. The little-endian writers feed the builders for extra fields, local
 * headers, central records and end records. build_zip lays out each local header with its data,
 * notes where each one starts, and then appends the central directory and the end record. Setting
 * an optional field in FakeEntry or EndRecord replaces a computed size, offset or count, so a test
 * can build an archive that contradicts itself. read_entry takes the AES, ZipCrypto or plain path,
 * and each path ends by expanding the stored bytes.
 */
#pragma once
// Zip bytes built by hand for the reader's tests, and a small entry reader that follows the order of
// checks the extraction uses (verifier, authentication pass, decryption pass, CRC).
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kzq/seekable_reader.hpp"
#include "kzq/zip_aes.hpp"
#include "zip/zipcrypto/zip_crypto.hpp"
#include "kzq/zip_reader.hpp"

namespace zipfix {

// Writes the low byte first, because zip fields are little-endian; 0x1234 becomes 0x34 then 0x12.
// The cast to char keeps only the low 8 bits.
inline void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v));
  put16(s, static_cast<uint16_t>(v >> 16));
}
inline void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}

// An extra-field block is the id, a 16-bit data length and the data, so data longer than 65535
// bytes would give a wrapped length.
inline std::string extra(uint16_t id, const std::string& data) {
  std::string s;
  put16(s, id);
  put16(s, static_cast<uint16_t>(data.size()));
  return s + data;
}

// Seeded with 0, so this is the plain CRC-32 of the whole string.
inline uint32_t crc_of(const std::string& s) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// With the default id, the data is 7 bytes: vendor (2), id (2), strength (1) and method (2).
// Passing another id lets a test write a bad signature.
inline std::string aes_extra(uint16_t vendor, uint8_t strength, uint16_t method, const char* id = "AE") {
  std::string d;
  put16(d, vendor);
  d += id;
  d.push_back(static_cast<char>(strength));
  put16(d, method);
  return extra(0x9901, d);
}

// Version byte 1, then the CRC of the raw name XOR crc_xor, then the UTF-8 name. Any nonzero
// crc_xor makes the stored CRC disagree with the raw name.
inline std::string unicode_path_extra(const std::string& raw_name, const std::string& utf8, uint32_t crc_xor = 0) {
  std::string d(1, '\x01');
  put32(d, crc_of(raw_name) ^ crc_xor);
  return extra(0x7075, d + utf8);
}

// Flag byte 1 followed by a single 32-bit modification time.
inline std::string timestamp_extra(uint32_t mtime) {
  std::string d(1, '\x01');
  put32(d, mtime);
  return extra(0x5455, d);
}

struct FakeEntry {
  std::string name;
  std::string data;  // the bytes after the local header
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0x21;
  uint32_t crc = 0;
  std::string central_extra;
  std::optional<uint32_t> usize32;  // uncompressed size field; data.size() otherwise
  // Only the central record uses this; the local header always writes data.size() as the
  // compressed size.
  std::optional<uint32_t> csize32;
  // Replaces the real local-header offset in the central record only.
  std::optional<uint32_t> offset32;
  std::string comment;
  uint16_t made_by = 63;                  // "version made by": host 0 (MS-DOS FAT), version 6.3
  std::optional<std::string> local_name;  // the local header's name, when it differs
  // Written only into the local header, while central_extra goes only into the central record.
  std::string local_extra;
};

// Each unset field takes the value build_zip computed. comment_len can differ from comment.size(),
// so the stated length can disagree with the bytes that follow.
struct EndRecord {
  std::optional<uint16_t> count;
  std::optional<uint32_t> cd_size;
  std::optional<uint32_t> cd_offset;
  uint16_t this_disk = 0;
  uint16_t cd_disk = 0;
  std::string comment;
  std::optional<uint16_t> comment_len;
};

// Version needed is fixed at 20. The name comes from local_name when that is set, so the local and
// central names can disagree.
inline std::string local_header(const FakeEntry& e) {
  std::string h;
  put32(h, 0x04034B50);
  put16(h, 20);
  put16(h, e.flags);
  put16(h, e.method);
  put16(h, e.dos_time);
  put16(h, e.dos_date);
  put32(h, e.crc);
  put32(h, static_cast<uint32_t>(e.data.size()));
  put32(h, e.usize32.value_or(static_cast<uint32_t>(e.data.size())));
  const std::string& name = e.local_name ? *e.local_name : e.name;
  put16(h, static_cast<uint16_t>(name.size()));
  put16(h, static_cast<uint16_t>(e.local_extra.size()));
  return h + name + e.local_extra;
}

// offset is used unless offset32 overrides it.
inline std::string central_record(const FakeEntry& e, uint32_t offset) {
  std::string h;
  put32(h, 0x02014B50);
  put16(h, e.made_by);
  put16(h, 20);
  put16(h, e.flags);
  put16(h, e.method);
  put16(h, e.dos_time);
  put16(h, e.dos_date);
  put32(h, e.crc);
  put32(h, e.csize32.value_or(static_cast<uint32_t>(e.data.size())));
  put32(h, e.usize32.value_or(static_cast<uint32_t>(e.data.size())));
  put16(h, static_cast<uint16_t>(e.name.size()));
  put16(h, static_cast<uint16_t>(e.central_extra.size()));
  put16(h, static_cast<uint16_t>(e.comment.size()));
  // Disk number start, internal attributes and external attributes are all zero.
  put16(h, 0);
  put16(h, 0);
  put32(h, 0);
  put32(h, e.offset32.value_or(offset));
  return h + e.name + e.central_extra + e.comment;
}

// Counts, size and offset are cut to the record's 16- and 32-bit widths. A count override fills
// both the this-disk and total entry counts.
inline std::string end_record(uint64_t count, uint64_t cd_size, uint64_t cd_offset, const EndRecord& o = {}) {
  std::string h;
  put32(h, 0x06054B50);
  put16(h, o.this_disk);
  put16(h, o.cd_disk);
  put16(h, o.count.value_or(static_cast<uint16_t>(count)));
  put16(h, o.count.value_or(static_cast<uint16_t>(count)));
  put32(h, o.cd_size.value_or(static_cast<uint32_t>(cd_size)));
  put32(h, o.cd_offset.value_or(static_cast<uint32_t>(cd_offset)));
  put16(h, o.comment_len.value_or(static_cast<uint16_t>(o.comment.size())));
  return h + o.comment;
}

// The size 44 counts the bytes after the size field: 2+2+4+4+8+8+8+8. build_zip never calls this,
// so a test has to place it and the locator itself.
inline std::string zip64_end_record(uint64_t count, uint64_t cd_size, uint64_t cd_offset) {
  std::string h;
  put32(h, 0x06064B50);
  put64(h, 44);
  put16(h, 63);
  put16(h, 45);
  put32(h, 0);
  put32(h, 0);
  put64(h, count);
  put64(h, count);
  put64(h, cd_size);
  put64(h, cd_offset);
  return h;
}

// The disk holding the record is 0, and the total disk count is 1.
inline std::string zip64_locator(uint64_t record_offset) {
  std::string h;
  put32(h, 0x07064B50);
  put32(h, 0);
  put64(h, record_offset);
  put32(h, 1);
  return h;
}

// Local headers with data, then the central directory, then the end record.
inline std::string build_zip(const std::vector<FakeEntry>& entries, const EndRecord& end = {}) {
  std::string out;
  std::vector<uint32_t> offsets;
  for (const auto& e : entries) {
    // Offsets are cut to 32 bits, matching the central record's field width.
    offsets.push_back(static_cast<uint32_t>(out.size()));
    out += local_header(e) + e.data;
  }
  // With one entry named "a" holding "xy", the local header is 30+1 bytes plus 2 data bytes, so
  // the directory starts at 33.
  const size_t cd_offset = out.size();
  for (size_t i = 0; i < entries.size(); ++i) out += central_record(entries[i], offsets[i]);
  const size_t cd_size = out.size() - cd_offset;
  return out + end_record(entries.size(), cd_size, cd_offset, end);
}

inline std::unique_ptr<kzq::SeekableReader> memory(const std::string& bytes) {
  return std::make_unique<kzq::SeekableMemoryReader>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

inline kzq::ArchiveResult<kzq::ZipArchive> open_bytes(const std::string& bytes) { return kzq::open_zip(memory(bytes)); }

// The non-const overload gives a view that writes through into the string's own buffer.
inline kzq::Bytes bytes_of(std::string& s) { return {reinterpret_cast<uint8_t*>(s.data()), s.size()}; }
inline kzq::ConstBytes bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Raw inflate of a whole stream.
inline std::optional<std::string> inflate_raw(const std::string& in) {
  z_stream z{};
  // A window of -15 means raw deflate with no zlib header or trailer, as zip entries store it.
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// Reads chunk bytes at a time until a read returns 0; small chunks test how the readers handle
// boundaries.
inline kzq::ArchiveResult<std::string> read_all(kzq::Reader& r, size_t chunk) {
  std::string out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    auto n = r.read(kzq::Bytes(buf));
    if (!n) return kzq::error_from_io(std::move(n).error());
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

inline kzq::ArchiveResult<std::string> expand(const std::string& stored, uint16_t method) {
  // Method 0 is stored as is; any other method is treated as deflate.
  if (method == 0) return stored;
  auto inflated = inflate_raw(stored);
  if (!inflated) return kzq::ArchiveError::damaged("an entry's compressed data is corrupt");
  return *inflated;
}

// One entry's contents, with the checks in the extraction's order; `chunk` is the read size.
inline kzq::ArchiveResult<std::string> read_entry(kzq::ZipArchive& zip, size_t index, const std::string& passphrase,
                                                  size_t chunk = 65536) {
  using namespace kzq;
  // at() throws for an index past the end. The entry is copied, so later use does not depend on
  // zip.entries.
  const ZipEntry e = zip.entries.at(index);
  KZQ_TRY(check_openable(zip, e));
  // Directories pass the openable check but have no contents to read.
  if (e.is_dir) return std::string();
  const ConstBytes pass = bytes_of(passphrase);
  // start is where the entry's data begins, after the checked local header.
  KZQ_TRY_ASSIGN(uint64_t start, check_entry_local_header(zip, e, zip_entry_overhead(e.encryption)));
  auto io = [](IoResult<void> r) -> ArchiveResult<void> {
    if (!r) return error_from_io(std::move(r).error());
    return {};
  };
  SeekableReader& r = *zip.reader;
  if (const auto* aes = e.encryption.aes()) {
    const size_t salt_len = aes_salt_length(aes->strength);
    // The salt is followed by a 2-byte password verifier.
    std::vector<uint8_t> head(salt_len + 2);
    KZQ_TRY(io(r.seek(start)));
    KZQ_TRY(io(read_exact(r, Bytes(head))));
    const ConstBytes salt(head.data(), salt_len);
    KZQ_TRY_ASSIGN(AesDerivedKeys d, derive_aes_keys(pass, salt, aes->strength));
    // A verifier mismatch is reported as a wrong passphrase before any ciphertext is read.
    if (d.verifier[0] != head[salt_len] || d.verifier[1] != head[salt_len + 1]) return ArchiveError::wrong_passphrase();
    // A second derivation gives the authentication pass its own cipher state, which leaves
    // d.cipher fresh for decryption.
    KZQ_TRY_ASSIGN(AesDerivedKeys a, derive_aes_keys(pass, salt, aes->strength));
    const uint64_t ct_len = e.compressed_size - aes_overhead(aes->strength);
    std::vector<uint8_t> buf(65536);
    // The first pass only feeds the ciphertext to the MAC, so nothing is decrypted until the whole
    // entry has authenticated.
    for (uint64_t left = ct_len; left > 0;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      KZQ_TRY(io(read_exact(r, Bytes(buf.data(), n))));
      KZQ_TRY(io(aes_entry_mac_update(a.cipher, ConstBytes(buf.data(), n))));
      left -= n;
    }
    AesAuthCode code1{};
    KZQ_TRY(io(read_exact(r, Bytes(code1))));
    if (!aes_entry_verify(std::move(a.cipher), code1)) return ArchiveError::damaged("an entry failed authentication");
    // Goes back to just after the salt and verifier to decrypt from the first ciphertext byte.
    KZQ_TRY(io(r.seek(start + salt_len + 2)));
    AesEntryReader reader(std::move(d.cipher), r, ct_len);
    KZQ_TRY_ASSIGN(std::string stored, read_all(reader, chunk));
    AesAuthCode code2{};
    KZQ_TRY(io(read_exact(r, Bytes(code2))));
    // The auth code is read a second time and must equal the first and verify against the
    // decryption pass's MAC, so bytes that changed between the two passes are caught.
    if (code1 != code2 || !aes_entry_verify(reader.take_cipher(), code2)) {
      return ArchiveError::damaged("the zip changed while it was being read");
    }
    KZQ_TRY_ASSIGN(std::string plain, expand(stored, aes->method));
    // Only AE-1 entries carry a CRC to check; other vendor versions rely on authentication alone.
    if (aes->vendor == AesVendorVersion::Ae1 && crc_of(plain) != e.crc32) {
      return ArchiveError::damaged("an entry's CRC-32 does not match");
    }
    return plain;
  }
  if (const auto* zc = e.encryption.zipcrypto()) {
    uint8_t head[kZipCryptoHeaderLength];
    KZQ_TRY(io(r.seek(start)));
    KZQ_TRY(io(read_exact(r, Bytes(head, sizeof head))));
    ZipCryptoKeys keys = zipcrypto_init_keys(pass);
    zipcrypto_decrypt(keys, Bytes(head, sizeof head));
    // Byte 11 of the decrypted header must match the check byte taken from the flags, time and
    // CRC.
    if (head[11] != zipcrypto_check_byte(e.flags, e.dos_time, e.crc32)) return ArchiveError::wrong_passphrase();
    ZipCryptoReader reader(std::move(keys), r, e.compressed_size - kZipCryptoHeaderLength);
    KZQ_TRY_ASSIGN(std::string stored, read_all(reader, chunk));
    auto plain = expand(stored, zc->method);
    // ZipCrypto has no MAC, so corrupt deflate data or a CRC mismatch cannot be told apart from a
    // wrong passphrase.
    if (!plain || crc_of(*plain) != e.crc32) return ArchiveError::wrong_passphrase_or_damaged();
    return *plain;
  }
  // An unencrypted entry reads exactly compressed_size bytes from the data start.
  KZQ_TRY(io(r.seek(start)));
  LimitedReader reader(r, e.compressed_size);
  KZQ_TRY_ASSIGN(std::string stored, read_all(reader, chunk));
  KZQ_TRY_ASSIGN(std::string plain, expand(stored, e.method));
  if (crc_of(plain) != e.crc32) return ArchiveError::damaged("an entry's CRC-32 does not match");
  return plain;
}

}  // namespace zipfix
