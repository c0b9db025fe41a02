/*
 * Parses one central directory record into a ZipEntry. It reads the 46 fixed bytes, then the name,
 * extra and comment, which leaves the reader at the next record. The sizes and offset come from
 * the 32-bit fields unless the zip64 extra replaces the saturated ones. The timestamp and Unicode
 * Path extras take precedence over the DOS time and the raw name. The flags, method and AES extra
 * choose the encryption kind.
 */
#include <zlib.h>

#include <vector>

#include "kzq/zip_reader.hpp"
#include "zip/zip_time.hpp"
#include "zip/le_bytes.hpp"

namespace kzq {

using namespace zipfmt;

namespace {

constexpr uint32_t kSaturated32 = 0xFFFFFFFF;

uint32_t zip_crc32(ConstBytes bytes) {
  // A null buffer gives zlib's initial CRC, so the result is the plain CRC-32 of the bytes, as the
  // Unicode Path extra stores it for the raw name.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB per call; a name is at most 64 KiB.
  return static_cast<uint32_t>(crc32(crc, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace

ArchiveResult<ZipEntry> parse_central_record(Reader& directory) {
  uint8_t h[kCentralHeaderSize];
  auto got = read_full(directory, Bytes(h, sizeof h));
  if (!got) return error_from_io(std::move(got).error());
  if (*got < sizeof h || load_u32_le(h) != kCentralHeaderSignature) {
    return ArchiveError::damaged("the central directory is malformed");
  }
  ZipEntry e;
  const uint8_t host = h[5];
  e.flags = load_u16_le(h + 8);
  e.method = load_u16_le(h + 10);
  e.dos_time = load_u16_le(h + 12);
  const uint16_t dos_date = load_u16_le(h + 14);
  e.crc32 = load_u32_le(h + 16);
  const uint32_t compressed32 = load_u32_le(h + 20);
  const uint32_t size32 = load_u32_le(h + 24);
  const size_t name_len = load_u16_le(h + 28);
  const size_t extra_len = load_u16_le(h + 30);
  const size_t comment_len = load_u16_le(h + 32);
  const uint32_t offset32 = load_u32_le(h + 42);
  e.compressed_size = compressed32;
  e.size = size32;
  e.local_header_offset = offset32;

  // At most 3 * 65,535 bytes, whatever the record claims.
  std::vector<uint8_t> rest(name_len + extra_len + comment_len);
  got = read_full(directory, Bytes(rest));
  if (!got) return error_from_io(std::move(got).error());
  if (*got < rest.size()) return ArchiveError::damaged("the central directory is cut short");
  const ConstBytes raw_name(rest.data(), name_len);
  const ConstBytes extra(rest.data() + name_len, extra_len);

  std::optional<FileTime> unix_mtime;
  std::optional<ConstBytes> unicode_path;
  std::optional<ZipEncryption::Aes> aes;
  size_t at = 0;
  // at never passes extra.size(), so this subtraction cannot wrap; fewer than 4 trailing bytes are
  // ignored.
  while (extra.size() - at >= 4) {
    const uint16_t id = load_u16_le(extra.data() + at);
    const size_t len = load_u16_le(extra.data() + at + 2);
    at += 4;
    if (len > extra.size() - at) return ArchiveError::damaged("an extra field is cut short");
    const ConstBytes data = extra.subspan(at, len);
    at += len;
    switch (id) {
      case kExtraZip64: {
        size_t used = 0;
        auto take = [&](uint64_t& field, uint32_t value32) -> bool {
          if (value32 != kSaturated32) return true;
          if (data.size() - used < 8) return false;
          field = load_u64_le(data.data() + used);
          used += 8;
          return true;
        };
        // The 64-bit values are present only for saturated fields, in the order size, compressed
        // size, offset. For example, when only the offset is saturated, the extra's first 8 bytes
        // are the offset.
        if (!take(e.size, size32) || !take(e.compressed_size, compressed32) || !take(e.local_header_offset, offset32)) {
          return ArchiveError::damaged("a zip64 field is cut short");
        }
        break;
      }
      case kExtraTimestamp:
        if (data.size() >= 5 && (data[0] & 1) != 0) unix_mtime = FileTime{load_u32_le(data.data() + 1), 0};
        break;
      case kExtraUnicodePath:
        // The path is used only at version 1 and when its stored CRC matches the raw name;
        // otherwise the raw name is decoded.
        if (data.size() >= 5 && data[0] == 1 && load_u32_le(data.data() + 1) == zip_crc32(raw_name)) {
          unicode_path = data.subspan(5);
        }
        break;
      case kExtraWinZipAes: {
        // An AES extra of any other length, without the AE tag, or with an unknown vendor version
        // or strength is skipped, so aes stays empty.
        if (data.size() != 7 || data[2] != 'A' || data[3] != 'E') break;
        auto vendor = aes_vendor_version_from_field(load_u16_le(data.data()));
        auto strength = aes_strength_from_field(data[4]);
        if (vendor && strength) aes = ZipEncryption::Aes{load_u16_le(data.data() + 5), *strength, *vendor};
        break;
      }
      default: break;
    }
  }

  KZQ_TRY_ASSIGN(e.name, decode_entry_name(raw_name, e.flags, host, unicode_path));
  e.raw_name.assign(reinterpret_cast<const char*>(raw_name.data()), raw_name.size());

  // Strong encryption takes precedence; an AES method without a usable extra is Unsupported, and
  // any other encrypted method is taken as ZipCrypto over that method.
  if ((e.flags & kFlagEncrypted) == 0) {
    e.encryption.value = ZipEncryption::None{};
  } else if ((e.flags & kFlagStrongEncryption) != 0) {
    e.encryption.value = ZipEncryption::Unsupported{};
  } else if (e.method == kAesMethod) {
    if (aes) {
      e.encryption.value = *aes;
    } else {
      e.encryption.value = ZipEncryption::Unsupported{};
    }
  } else {
    e.encryption.value = ZipEncryption::ZipCrypto{e.method};
  }
  e.is_dir = !e.name.empty() && e.name.back() == '/';
  e.modified = unix_mtime ? unix_mtime : dos_to_system_time(e.dos_time, dos_date);
  return e;
}

}  // namespace kzq
