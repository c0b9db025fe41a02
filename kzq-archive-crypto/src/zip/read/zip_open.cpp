// The zip layouts are read by hand: no library on the system parses a central directory with the
// checks and error texts this reader must give.
#include <algorithm>
#include <numeric>
#include <vector>

#include "kzq/zip_reader.hpp"
#include "zip/le_bytes.hpp"

namespace kzq {

using namespace zipfmt;

namespace {

// The end record plus the longest possible comment.
constexpr uint64_t kMaxTail = kEndRecordSize + 65535;
// Entries reserved up front at most. The count is already bounded by the directory's size, but in a
// large file that bound is still gigabytes; past this the list grows only with records actually read.
constexpr uint64_t kMaxReservedEntries = 65536;

ArchiveResult<void> seek_to(SeekableReader& r, uint64_t position) {
  auto s = r.seek(position);
  if (!s) return error_from_io(std::move(s).error());
  return {};
}

ArchiveResult<void> read_exactly(SeekableReader& r, Bytes buf) {
  auto s = read_exact(r, buf);
  if (!s) return error_from_io(std::move(s).error());
  return {};
}

struct DirectoryBounds {
  uint64_t count;
  uint64_t size;
  uint64_t offset;
};

// Whether the 20 bytes before the end record start with the zip64 locator's signature.
ArchiveResult<bool> has_zip64_locator(SeekableReader& r, uint64_t end_pos) {
  if (end_pos < kZip64LocatorSize) return false;
  uint8_t loc[kZip64LocatorSize];
  KZQ_TRY(seek_to(r, end_pos - kZip64LocatorSize));
  KZQ_TRY(read_exactly(r, Bytes(loc, sizeof loc)));
  return load_u32_le(loc) == kZip64LocatorSignature;
}

ArchiveResult<DirectoryBounds> read_zip64_bounds(SeekableReader& r, uint64_t file_len, uint64_t end_pos) {
  if (end_pos < kZip64LocatorSize) return ArchiveError::damaged("the zip64 locator is missing");
  uint8_t loc[kZip64LocatorSize];
  KZQ_TRY(seek_to(r, end_pos - kZip64LocatorSize));
  KZQ_TRY(read_exactly(r, Bytes(loc, sizeof loc)));
  if (load_u32_le(loc) != kZip64LocatorSignature) return ArchiveError::damaged("the zip64 locator is missing");
  const uint64_t record = load_u64_le(loc + 8);
  if (record > file_len || file_len - record < kZip64EndRecordSize) {
    return ArchiveError::damaged("the zip64 end record is out of range");
  }
  uint8_t z[kZip64EndRecordSize];
  KZQ_TRY(seek_to(r, record));
  KZQ_TRY(read_exactly(r, Bytes(z, sizeof z)));
  if (load_u32_le(z) != kZip64EndRecordSignature) return ArchiveError::damaged("the zip64 end record is missing");
  return DirectoryBounds{load_u64_le(z + 32), load_u64_le(z + 40), load_u64_le(z + 48)};
}

ArchiveResult<ZipArchive> open_zip_from(SeekableReader& r) {
  auto end = r.seek_end();
  if (!end) return error_from_io(std::move(end).error());
  const uint64_t file_len = *end;
  if (file_len < kEndRecordSize) return ArchiveError::unsupported("not a zip file");

  const size_t tail_len = static_cast<size_t>(std::min(file_len, kMaxTail));
  const uint64_t tail_start = file_len - tail_len;
  std::vector<uint8_t> tail(tail_len);
  KZQ_TRY(seek_to(r, tail_start));
  KZQ_TRY(read_exactly(r, Bytes(tail)));

  std::optional<size_t> found;
  for (size_t pos = tail_len - kEndRecordSize + 1; pos-- > 0;) {
    if (find_end_record(tail, pos)) {
      found = pos;
      break;
    }
  }
  if (!found) return ArchiveError::unsupported("not a zip file (no end of central directory record)");
  const uint8_t* eocd = tail.data() + *found;
  if (load_u16_le(eocd + 4) != 0 || load_u16_le(eocd + 6) != 0) {
    return ArchiveError::unsupported("a zip split across several files");
  }
  DirectoryBounds cd{load_u16_le(eocd + 10), load_u32_le(eocd + 12), load_u32_le(eocd + 16)};
  const uint64_t end_pos = tail_start + *found;
  bool zip64 = cd.size == 0xFFFFFFFF || cd.offset == 0xFFFFFFFF;
  if (!zip64 && cd.count == 0xFFFF) {
    KZQ_TRY_ASSIGN(zip64, has_zip64_locator(r, end_pos));
  }
  if (zip64) {
    KZQ_TRY_ASSIGN(cd, read_zip64_bounds(r, file_len, end_pos));
  }
  // Otherwise a count of 0xFFFF is taken as it stands: Info-ZIP, bsdtar and Python write exactly
  // 65,535 entries without zip64 records. A zip64 archive that lost its locator still fails below,
  // at the record after the 65,535th.
  if (cd.offset > file_len || file_len - cd.offset < cd.size) {
    return ArchiveError::damaged("the central directory is out of range");
  }
  // Bounds the entry list by the directory's size, and so by the file's, before anything is allocated.
  if (cd.size / kCentralHeaderSize < cd.count) {
    return ArchiveError::damaged("the central directory is too small for its entry count");
  }

  KZQ_TRY(seek_to(r, cd.offset));
  LimitedReader directory(r, cd.size);
  ZipArchive archive;
  archive.file_len = file_len;
  archive.entries.reserve(static_cast<size_t>(std::min(cd.count, kMaxReservedEntries)));
  for (uint64_t i = 0; i < cd.count; ++i) {
    KZQ_TRY_ASSIGN(ZipEntry entry, parse_central_record(directory));
    archive.has_encrypted_entries = archive.has_encrypted_entries || entry.is_encrypted();
    archive.entries.push_back(std::move(entry));
  }
  // Other tools list every record the directory holds: one past the count would be an entry that
  // they extract and this reader silently leaves out. Other trailing bytes stay ignored.
  uint8_t next[4];
  auto got = read_full(directory, Bytes(next, sizeof next));
  if (!got) return error_from_io(std::move(got).error());
  if (*got == sizeof next && load_u32_le(next) == kCentralHeaderSignature) {
    return ArchiveError::damaged("the central directory is malformed");
  }
  KZQ_TRY(set_local_end_limits(archive.entries, file_len));
  return archive;
}

}  // namespace

ArchiveResult<void> set_local_end_limits(std::vector<ZipEntry>& entries, uint64_t file_len) {
  // One index per entry, sorted once: a few bytes for every 46 the directory already took.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return entries[a].local_header_offset < entries[b].local_header_offset; });
  for (size_t k = 0; k < order.size(); ++k) {
    ZipEntry& e = entries[order[k]];
    if (k + 1 == order.size()) {
      e.local_end_limit = file_len;
      break;
    }
    // The local extra field's length is not known yet: this is the least the entry takes, and
    // check_entry_local_header holds the whole of it to the limit.
    const uint64_t room = entries[order[k + 1]].local_header_offset - e.local_header_offset;
    const uint64_t least = kLocalHeaderSize + e.raw_name.size();
    if (room < least || room - least < e.compressed_size) {
      return ArchiveError::damaged("two entries overlap in the file");
    }
    e.local_end_limit = entries[order[k + 1]].local_header_offset;
  }
  return {};
}

bool find_end_record(ConstBytes tail, size_t position) {
  if (position > tail.size() || tail.size() - position < kEndRecordSize) return false;
  const uint8_t* p = tail.data() + position;
  if (load_u32_le(p) != kEndRecordSignature) return false;
  return load_u16_le(p + 20) <= tail.size() - position - kEndRecordSize;
}

ArchiveResult<ZipArchive> open_zip(std::unique_ptr<SeekableReader> reader) {
  if (!reader) return ArchiveError::invalid_input("there is no reader");
  auto opened = open_zip_from(*reader);
  // On failure the reader goes with this function's frame, and its file is closed.
  if (!opened) return std::move(opened).error();
  opened->reader = std::move(reader);
  return opened;
}

}  // namespace kzq
