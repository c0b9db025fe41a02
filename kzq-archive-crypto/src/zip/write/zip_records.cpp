// The zip layout is written by hand: it is pinned byte for byte (one forward pass, sizes in data
// descriptors, AE-2 fields, zip64 only where a value needs it), which no zip library produces.
#include "zip/write/zip_records.hpp"

#include "kzq/zip_aes.hpp"
#include "zip/le_bytes.hpp"

namespace kzq::zipfmt {

namespace {

// The MS-DOS attribute choice matches the external attributes written below.
constexpr uint16_t kVersionMadeBy = 63;  // zip application note 6.3, MS-DOS attributes
// The version needed for every file entry, in both headers, even when zip64 applies, since 51 is
// already above 45.
constexpr uint16_t kVersionAes = 51;
constexpr uint16_t kVersionFolder = 20;
// Used only for folders that need zip64 fields and for the zip64 end record.
constexpr uint16_t kVersionZip64 = 45;
// The data-descriptor flag is why the local header's CRC and size fields are zero.
constexpr uint16_t kFileFlags = kFlagEncrypted | kFlagDataDescriptor | kFlagUtf8;  // 0x0809
constexpr uint16_t kFolderFlags = kFlagUtf8;                                       // 0x0800
// The external attributes are an MS-DOS directory bit for folders and the archive bit for files.
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeArchive = 0x20;

// Equality also counts as overflow. A value of exactly 0xFFFFFFFF would read as the zip64 marker,
// so it too moves into the zip64 extra.
uint32_t field32(uint64_t v) { return v >= kZip64Threshold ? 0xFFFFFFFF : static_cast<uint32_t>(v); }

void append(ByteList& out, const ByteList& more) { out.insert(out.end(), more.begin(), more.end()); }

void append_name(ByteList& out, const std::string& name) { out.insert(out.end(), name.begin(), name.end()); }

}  // namespace

// Four header bytes plus seven data bytes (version 2, vendor 2, strength 1, method 2) give
// kAesExtraSize, 11. The real method is stored here, while the header's method field holds the AES
// marker.
ByteList aes_extra_field(uint16_t method) {
  ByteList out;
  out.reserve(kAesExtraSize);
  put_u16_le(out, kExtraWinZipAes);
  put_u16_le(out, 7);
  put_u16_le(out, aes_vendor_version_field_value(AesVendorVersion::Ae2));
  out.push_back('A');
  out.push_back('E');
  out.push_back(aes_strength_field_value(AesStrength::Aes256));
  put_u16_le(out, method);
  return out;
}

// Four header bytes, one flag byte and a four-byte time give kTimestampExtraSize, 9.
ByteList timestamp_extra_field(std::optional<uint32_t> unix_mtime) {
  ByteList out;
  if (!unix_mtime) return out;
  out.reserve(kTimestampExtraSize);
  put_u16_le(out, kExtraTimestamp);
  put_u16_le(out, 5);
  out.push_back(1);  // the modification time follows
  put_u32_le(out, *unix_mtime);
  return out;
}

// Folders carry only the timestamp extra and method 0. The name length fits 16 bits because
// entry_name caps it at 65535.
ByteList local_header(const CentralRecord& r) {
  ByteList extras;
  if (!r.is_folder) extras = aes_extra_field(r.method);
  append(extras, timestamp_extra_field(r.unix_mtime));
  ByteList out;
  out.reserve(kLocalHeaderSize + r.name.size() + extras.size());
  put_u32_le(out, kLocalHeaderSignature);
  put_u16_le(out, r.is_folder ? kVersionFolder : kVersionAes);
  put_u16_le(out, r.is_folder ? kFolderFlags : kFileFlags);
  put_u16_le(out, r.is_folder ? 0 : kAesMethod);
  put_u16_le(out, r.dos_time);
  put_u16_le(out, r.dos_date);
  put_u32_le(out, 0);  // CRC-32: AE-2 stores none
  put_u32_le(out, 0);  // sizes: in the data descriptor
  put_u32_le(out, 0);
  put_u16_le(out, static_cast<uint16_t>(r.name.size()));
  put_u16_le(out, static_cast<uint16_t>(extras.size()));
  append_name(out, r.name);
  append(out, extras);
  return out;
}

ByteList data_descriptor(uint64_t compressed_size, uint64_t uncompressed_size) {
  // When either size overflows, both are written as eight bytes. That gives 4+4+8+8 = 24 bytes in
  // place of 4+4+4+4 = 16.
  const bool wide = compressed_size >= kZip64Threshold || uncompressed_size >= kZip64Threshold;
  ByteList out;
  out.reserve(wide ? 24 : 16);
  put_u32_le(out, kDataDescriptorSignature);
  // The CRC-32 is zero, as in the local header.
  put_u32_le(out, 0);
  if (wide) {
    put_u64_le(out, compressed_size);
    put_u64_le(out, uncompressed_size);
  } else {
    put_u32_le(out, static_cast<uint32_t>(compressed_size));
    put_u32_le(out, static_cast<uint32_t>(uncompressed_size));
  }
  return out;
}

// The zip64 extra holds only the values that overflow, in the fixed order uncompressed,
// compressed, offset. For example, an offset of 5 GiB alone gives 8 data bytes and a 12-byte
// extra.
ByteList central_header(const CentralRecord& r) {
  ByteList zip64;
  for (uint64_t v : {r.uncompressed_size, r.compressed_size, r.local_header_offset}) {
    if (v >= kZip64Threshold) put_u64_le(zip64, v);
  }
  ByteList extras;
  if (!zip64.empty()) {
    put_u16_le(extras, kExtraZip64);
    put_u16_le(extras, static_cast<uint16_t>(zip64.size()));
    append(extras, zip64);
  }
  if (!r.is_folder) append(extras, aes_extra_field(r.method));
  append(extras, timestamp_extra_field(r.unix_mtime));

  uint16_t version = kVersionAes;
  // Files keep 51, which already covers zip64.
  if (r.is_folder) version = zip64.empty() ? kVersionFolder : kVersionZip64;
  ByteList out;
  out.reserve(kCentralHeaderSize + r.name.size() + extras.size());
  put_u32_le(out, kCentralHeaderSignature);
  put_u16_le(out, kVersionMadeBy);
  put_u16_le(out, version);
  put_u16_le(out, r.is_folder ? kFolderFlags : kFileFlags);
  put_u16_le(out, r.is_folder ? 0 : kAesMethod);
  put_u16_le(out, r.dos_time);
  put_u16_le(out, r.dos_date);
  put_u32_le(out, 0);
  put_u32_le(out, field32(r.compressed_size));
  put_u32_le(out, field32(r.uncompressed_size));
  put_u16_le(out, static_cast<uint16_t>(r.name.size()));
  put_u16_le(out, static_cast<uint16_t>(extras.size()));
  put_u16_le(out, 0);  // comment length
  put_u16_le(out, 0);  // disk number start
  put_u16_le(out, 0);  // internal attributes
  put_u32_le(out, r.is_folder ? kAttributeDirectory : kAttributeArchive);
  put_u32_le(out, field32(r.local_header_offset));
  append_name(out, r.name);
  append(out, extras);
  return out;
}

// Zip64 end records are added when any of the offset, size or count overflows its classic field.
ByteList end_records(uint64_t entries, uint64_t directory_offset, uint64_t directory_size) {
  const bool zip64 =
      directory_offset >= kZip64Threshold || entries >= kZip64EntryThreshold || directory_size >= kZip64Threshold;
  ByteList out;
  out.reserve((zip64 ? kZip64EndRecordSize + kZip64LocatorSize : 0) + kEndRecordSize);
  if (zip64) {
    put_u32_le(out, kZip64EndRecordSignature);
    put_u64_le(out, kZip64EndRecordSize - 12);  // the rest of the record: 44
    put_u16_le(out, kVersionMadeBy);
    put_u16_le(out, kVersionZip64);
    put_u32_le(out, 0);  // this disk
    put_u32_le(out, 0);  // disk of the central directory
    put_u64_le(out, entries);
    put_u64_le(out, entries);
    put_u64_le(out, directory_size);
    put_u64_le(out, directory_offset);

    put_u32_le(out, kZip64LocatorSignature);
    put_u32_le(out, 0);
    // The zip64 end record is written directly after the central directory, so it starts at offset
    // plus size.
    put_u64_le(out, directory_offset + directory_size);  // where the zip64 end record starts
    // The total number of disks.
    put_u32_le(out, 1);
  }
  // A count of 0xFFFF or more is written as the 0xFFFF marker, and the real count is in the zip64
  // end record.
  const auto count = static_cast<uint16_t>(entries >= kZip64EntryThreshold ? 0xFFFF : entries);
  put_u32_le(out, kEndRecordSignature);
  put_u16_le(out, 0);
  put_u16_le(out, 0);
  put_u16_le(out, count);
  put_u16_le(out, count);
  put_u32_le(out, field32(directory_size));
  put_u32_le(out, field32(directory_offset));
  put_u16_le(out, 0);  // no comment
  return out;
}

}  // namespace kzq::zipfmt
