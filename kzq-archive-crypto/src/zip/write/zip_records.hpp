#pragma once
// The byte layouts of the archives this library writes. Each record is assembled in a byte list of
// exactly its size, so that it leaves in one write.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "zip/write/archive_writer.hpp"

namespace kzq::zipfmt {

using ByteList = std::vector<uint8_t>;

inline void put_u16_le(ByteList& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_u32_le(ByteList& out, uint32_t v) {
  put_u16_le(out, static_cast<uint16_t>(v));
  put_u16_le(out, static_cast<uint16_t>(v >> 16));
}
inline void put_u64_le(ByteList& out, uint64_t v) {
  put_u32_le(out, static_cast<uint32_t>(v));
  put_u32_le(out, static_cast<uint32_t>(v >> 32));
}

constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
// A value at or above this does not fit its 32-bit field: the field holds it and zip64 the value.
constexpr uint64_t kZip64Threshold = 0xFFFFFFFF;
// An entry count at or above this does not fit the end record's 16-bit fields.
constexpr uint64_t kZip64EntryThreshold = 0xFFFF;
constexpr size_t kAesExtraSize = 11;
constexpr size_t kTimestampExtraSize = 9;

// 0x9901: AE-2, vendor "AE", AES-256, the actual compression method.
ByteList aes_extra_field(uint16_t method);
// 0x5455 with the modification time only; empty when there is no Unix time.
ByteList timestamp_extra_field(std::optional<uint32_t> unix_mtime);
// The local header of a file (encrypted, sizes in the descriptor) or of a folder.
ByteList local_header(const CentralRecord& record);
// 16 bytes, or 24 when either size reaches the zip64 threshold.
ByteList data_descriptor(uint64_t compressed_size, uint64_t uncompressed_size);
// The central directory header of one entry, zip64 extra first when any value needs it.
ByteList central_header(const CentralRecord& record);
// The end records of a central directory: zip64 end record and locator when needed, then the end record.
ByteList end_records(uint64_t entries, uint64_t directory_offset, uint64_t directory_size);

}  // namespace kzq::zipfmt
