// The zip writer's archives read back field by field, its name and time rules, zip64 thresholds,
// cancellation and failures.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "kzq/platform.hpp"
#include "kzq/zip_reader.hpp"
#include "zip/write/archive_writer.hpp"
#include "test_support.hpp"
#include "zip/write/deflater.hpp"
#include "zip/write/zip_records.hpp"
#include "zip/zlib_alloc.hpp"
#include "zip_fixtures.hpp"
#include "zip_writer_util.hpp"
#include "memory_io.hpp"

using namespace kzq;
using testing_support::MemoryReader;
using namespace zipw;
using testing_support::have_program;
using testing_support::pseudo_random_bytes;
using testing_support::run;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kPass = "PASS";
constexpr int64_t kMtime = 1600000000;  // 2020-09-13 12:26:40 UTC
// Packed as hour << 11 | minute << 5 | seconds / 2: 12 << 11 | 26 << 5 | 20 = 0x6000 + 0x340 +
// 0x14 = 0x6354.
constexpr uint16_t kMtimeDosTime = 0x6354;
// Packed as (year − 1980) << 9 | month << 5 | day: 40 << 9 | 9 << 5 | 13 = 0x5000 + 0x120 + 0xD =
// 0x512D.
constexpr uint16_t kMtimeDosDate = 0x512D;

// The 11-byte AES extra that the writer puts on each encrypted file it deflates; the tests compare
// it as a whole.
const std::string kAesExtra(
    "\x01\x99\x07\x00\x02\x00"
    "AE\x03\x08\x00",
    11);
// Differs from kAesExtra in one byte only, the one that marks the stored form, which
// StoredEntriesCarryMethodZero reads back as AES method 0.
const std::string kAesExtraStored(
    "\x01\x99\x07\x00\x02\x00"
    "AE\x03\x00\x00",
    11);

// Builds the 9-byte timestamp extra: a fixed 5-byte head, then t as four bytes, lowest first.
// Those 9 bytes are why a stamped entry's extra length grows by 9.
std::string timestamp_extra(uint32_t t) {
  std::string s("\x55\x54\x05\x00\x01", 5);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(t >> (8 * i)));
  return s;
}

// A failed creation is recorded as a test failure before value() is taken.
ZipWriter make_writer(MemoryOutput& out, ZipOptions options = {}) {
  auto w = ZipWriter::create(out, bytes(kPass), options);
  EXPECT_TRUE(w.ok());
  return std::move(w).value();
}

// Adds data as a file through a MemoryReader and returns the byte count that add_file reports, or
// 0 on failure. The time defaults to kMtime, and passing nullopt gives an entry without one.
uint64_t add_bytes(ZipWriter& w, const std::string& name, const std::string& data,
                   std::optional<FileTime> mtime = FileTime{kMtime, 0}) {
  MemoryReader reader(bytes(data));
  Control control;
  auto r = w.add_file(name, mtime, reader, control);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : 0;
}

// finish consumes the writer; the returned string is everything written to out, including the
// directory and end records.
std::string finish(ZipWriter& w, MemoryOutput& out) {
  auto r = std::move(w).finish();
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return out.data;
}

// One central directory header as read from the archive.
struct Central {
  uint16_t made_by, needed, flags, method, time, date;
  uint32_t crc, csize, usize, external, offset;
  uint16_t comment, disk, internal;
  std::string name, extras;
};

struct Parsed {
  std::vector<Central> central;
  uint64_t directory_offset = 0, directory_size = 0;
  uint16_t count = 0;
};

// Reads the plain end record and every central header after it points at.
Parsed parse(const std::string& zip) {
  Parsed p;
  // The end record is taken as the last 22 bytes, so this only works on archives without a
  // comment, which the comment-length check at +20 confirms.
  const size_t end = zip.size() - 22;
  EXPECT_EQ(u32(zip, end), 0x06054B50u);
  // p.count is the total-entries field at +10.
  p.count = u16(zip, end + 10);
  p.directory_size = u32(zip, end + 12);
  p.directory_offset = u32(zip, end + 16);
  EXPECT_EQ(u16(zip, end + 20), 0);
  size_t at = p.directory_offset;
  while (at < p.directory_offset + p.directory_size) {
    Central c{};
    EXPECT_EQ(u32(zip, at), 0x02014B50u);
    c.made_by = u16(zip, at + 4);
    c.needed = u16(zip, at + 6);
    c.flags = u16(zip, at + 8);
    c.method = u16(zip, at + 10);
    c.time = u16(zip, at + 12);
    c.date = u16(zip, at + 14);
    c.crc = u32(zip, at + 16);
    c.csize = u32(zip, at + 20);
    c.usize = u32(zip, at + 24);
    const uint16_t n = u16(zip, at + 28), m = u16(zip, at + 30);
    c.comment = u16(zip, at + 32);
    c.disk = u16(zip, at + 34);
    c.internal = u16(zip, at + 36);
    c.external = u32(zip, at + 38);
    c.offset = u32(zip, at + 42);
    c.name = zip.substr(at + 46, n);
    c.extras = zip.substr(at + 46 + n, m);
    p.central.push_back(c);
    // Each header is 46 fixed bytes plus the name, extras and comment lengths; stepping by their
    // sum lands on the next header, until the directory's end.
    at += 46 + n + m + c.comment;
  }
  return p;
}

ZipArchive open_back(const std::string& zip) {
  auto archive = zipfix::open_bytes(zip);
  EXPECT_TRUE(archive.ok()) << (archive.ok() ? "" : archive.error().message());
  return std::move(archive).value();
}

}  // namespace

TEST(ZipWriter, EmptyArchiveIsTheEndRecordAlone) {
  MemoryOutput out;
  ZipWriter w = make_writer(out);
  const std::string zip = finish(w, out);
  // Nothing but the end record: its signature and 18 zero bytes, 22 in all.
  EXPECT_EQ(zip, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  // Finishing flushes the output exactly once.
  EXPECT_EQ(out.flushes, 1);
  EXPECT_TRUE(open_back(zip).entries.empty());
}

TEST(ZipWriter, EmptyPassphraseWritesNothing) {
  MemoryOutput out;
  // An empty passphrase is refused at creation; out stays empty but is still flushed once.
  auto w = ZipWriter::create(out, {}, {});
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().variant_name(), "InvalidInput(\"the passphrase is empty\")");
  EXPECT_TRUE(out.data.empty());
  EXPECT_EQ(out.flushes, 1);

  TempDir dir;
  write_file(dir / "f", "x");
  const std::vector<fs::path> inputs{dir / "f"};
  Control control;
  // encrypt_to_zip refuses in the same way, with nothing written.
  auto r = encrypt_to_zip(inputs, out, {}, {}, control);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the passphrase is empty");
  EXPECT_TRUE(out.data.empty());
}

TEST(ZipWriter, HeaderFieldsReadBack) {
  MemoryOutput out;
  ZipWriter w = make_writer(out);
  const std::string text = std::string(3000, 'k') + pseudo_random_bytes(5000, 7);
  // The 5 nanoseconds are dropped: the stamp below holds whole seconds, and the DOS fields are the
  // kMtime values.
  ASSERT_TRUE(w.add_folder("d/", FileTime{kMtime, 5}).ok());
  EXPECT_EQ(add_bytes(w, "d/a.txt", text), text.size());
  // An empty file with no time: 0 bytes are read, and the checks on central[2] cover its missing
  // stamp.
  EXPECT_EQ(add_bytes(w, "e.txt", "", std::nullopt), 0u);
  const std::string zip = finish(w, out);

  // The folder: version 20, flags 0x0800, method 0, sizes 0, the timestamp extra alone, no data.
  const std::string stamp = timestamp_extra(kMtime);
  EXPECT_EQ(u32(zip, 0), 0x04034B50u);
  EXPECT_EQ(u16(zip, 4), 20);
  EXPECT_EQ(u16(zip, 6), 0x0800);
  EXPECT_EQ(u16(zip, 8), 0);
  EXPECT_EQ(u16(zip, 10), kMtimeDosTime);
  EXPECT_EQ(u16(zip, 12), kMtimeDosDate);
  // CRC, compressed size and uncompressed size, all zero for a folder.
  EXPECT_EQ(zip.substr(14, 12), std::string(12, '\0'));
  EXPECT_EQ(u16(zip, 26), 2);
  EXPECT_EQ(u16(zip, 28), 9);
  EXPECT_EQ(zip.substr(30, 2), "d/");
  EXPECT_EQ(zip.substr(32, 9), stamp);

  // The file: version 51, flags 0x0809, method 99, CRC and sizes 0, AES extra then timestamp extra.
  const size_t file = 41;
  EXPECT_EQ(u32(zip, file), 0x04034B50u);
  EXPECT_EQ(u16(zip, file + 4), 51);
  EXPECT_EQ(u16(zip, file + 6), 0x0809);
  EXPECT_EQ(u16(zip, file + 8), 99);
  EXPECT_EQ(u16(zip, file + 10), kMtimeDosTime);
  EXPECT_EQ(u16(zip, file + 12), kMtimeDosDate);
  // Bit 0x8 in the flags sends the sizes to the data descriptor after the data, so these fields
  // stay zero in the local header.
  EXPECT_EQ(zip.substr(file + 14, 12), std::string(12, '\0'));
  EXPECT_EQ(u16(zip, file + 26), 7);
  // Extra length 20 is the 11-byte AES extra plus the 9-byte stamp.
  EXPECT_EQ(u16(zip, file + 28), 20);
  EXPECT_EQ(zip.substr(file + 30, 7), "d/a.txt");
  EXPECT_EQ(zip.substr(file + 37, 20), kAesExtra + stamp);

  const Parsed p = parse(zip);
  ASSERT_EQ(p.central.size(), 3u);
  EXPECT_EQ(p.count, 3);
  // The directory runs right up to the 22-byte end record, with nothing between them.
  EXPECT_EQ(p.directory_offset + p.directory_size + 22, zip.size());

  const Central& d = p.central[0];
  EXPECT_EQ(d.name, "d/");
  EXPECT_EQ(d.made_by, 63);
  EXPECT_EQ(d.needed, 20);
  EXPECT_EQ(d.flags, 0x0800);
  EXPECT_EQ(d.method, 0);
  EXPECT_EQ(d.csize, 0u);
  EXPECT_EQ(d.usize, 0u);
  // External attributes 0x10 and 0x20 are the DOS directory and archive bits.
  EXPECT_EQ(d.external, 0x10u);
  EXPECT_EQ(d.offset, 0u);
  EXPECT_EQ(d.extras, stamp);

  const Central& a = p.central[1];
  EXPECT_EQ(a.name, "d/a.txt");
  EXPECT_EQ(a.made_by, 63);
  EXPECT_EQ(a.needed, 51);
  EXPECT_EQ(a.flags, 0x0809);
  EXPECT_EQ(a.method, 99);
  EXPECT_EQ(a.time, kMtimeDosTime);
  EXPECT_EQ(a.date, kMtimeDosDate);
  // The CRC stays 0 in the central header, as it does in the local header and the descriptor.
  EXPECT_EQ(a.crc, 0u);
  EXPECT_EQ(a.usize, text.size());
  EXPECT_EQ(a.external, 0x20u);
  EXPECT_EQ(a.offset, file);
  EXPECT_EQ(a.comment + a.disk + a.internal, 0);
  EXPECT_EQ(a.extras, kAesExtra + stamp);
  // Salt, verifier, ciphertext and code, then the 16-byte descriptor, then the next entry.
  const size_t data = file + 30 + 7 + 20;
  const size_t descriptor = data + a.csize;
  EXPECT_EQ(u32(zip, descriptor), 0x08074B50u);
  EXPECT_EQ(u32(zip, descriptor + 4), 0u);
  // The descriptor holds the signature, CRC, compressed size and uncompressed size, 4 bytes each.
  EXPECT_EQ(u32(zip, descriptor + 8), a.csize);
  EXPECT_EQ(u32(zip, descriptor + 12), a.usize);
  EXPECT_LT(a.csize, text.size());  // deflated

  // No time: DOS 1980-01-01 00:00:00 and no timestamp extra; 0 bytes still give a deflate stream.
  const Central& e = p.central[2];
  EXPECT_EQ(e.offset, descriptor + 16);
  EXPECT_EQ(e.time, 0x0000);
  EXPECT_EQ(e.date, 0x0021);
  EXPECT_EQ(e.extras, kAesExtra);
  // Local extra length 11 at +28: the AES extra with no stamp.
  EXPECT_EQ(u16(zip, e.offset + 28), 11);
  EXPECT_EQ(e.usize, 0u);
  // 28 is the AES-256 overhead of a 16-byte salt, a 2-byte verifier and a 10-byte code.
  EXPECT_EQ(e.csize, 28u + 2u);  // the empty final block: 03 00
  // Local header 30 + name 5 + extras 11 + data reaches the descriptor; its uncompressed size at
  // +12 is 0.
  EXPECT_EQ(u32(zip, e.offset + 30 + 5 + 11 + e.csize + 12), 0u);
  // The directory begins right after that 16-byte descriptor.
  EXPECT_EQ(p.directory_offset, e.offset + 30 + 5 + 11 + e.csize + 16);

  ZipArchive back = open_back(zip);
  ASSERT_EQ(back.entries.size(), 3u);
  EXPECT_TRUE(back.entries[1].modified == (FileTime{kMtime, 0}));
  // Reading one byte at a time and in 64 KiB chunks must give the same plaintext.
  for (size_t chunk : {size_t{1}, size_t{65536}}) {
    auto r = zipfix::read_entry(back, 1, kPass, chunk);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, text);
  }
  auto empty = zipfix::read_entry(back, 2, kPass);
  ASSERT_TRUE(empty.ok()) << empty.error().message();
  EXPECT_EQ(*empty, "");
  // "pass" differs from kPass only in case and must still be reported as a wrong passphrase.
  EXPECT_EQ(zipfix::read_entry(back, 1, "pass").error().kind(), ArchiveError::Case::WrongPassphrase);
}

TEST(ZipWriter, StoredEntriesCarryMethodZero) {
  MemoryOutput out;
  // ZipOptions{false} gives stored entries: still method 99 with the stored AES extra, and no
  // deflate stream.
  ZipWriter w = make_writer(out, ZipOptions{false});
  const std::string text(100000, 'z');
  add_bytes(w, "z.txt", text);
  add_bytes(w, "0.txt", "");
  const std::string zip = finish(w, out);
  const Parsed p = parse(zip);
  ASSERT_EQ(p.central.size(), 2u);
  EXPECT_EQ(p.central[0].method, 99);
  EXPECT_EQ(p.central[0].extras.substr(0, 11), kAesExtraStored);
  // Stored data plus the 28-byte AES overhead gives 100000 + 28 = 100028; the empty file is the
  // overhead alone.
  EXPECT_EQ(p.central[0].csize, text.size() + 28);
  EXPECT_EQ(p.central[1].csize, 28u);
  ZipArchive back = open_back(zip);
  ASSERT_EQ(back.entries[0].encryption.aes()->method, 0);
  auto r = zipfix::read_entry(back, 0, kPass);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, text);
}

TEST(ZipWriter, EntryNames) {
  MemoryOutput out;
  ZipWriter w = make_writer(out);
  struct Case {
    std::string name;
    bool folder;
    std::string expected;  // the stored name, or "!" and the error text
  };
  // Cases share one writer, so each earlier success registers a name that later cases collide
  // with. "a/" added as a file is stored as "a", which makes both "a/" and "a" duplicates, while
  // "A" is distinct. A folder name gains '/', and the 65,535-byte limit applies after that, so
  // 65535 'q's fail as a folder and then succeed as a file.
  const Case cases[] = {
      {"a/", false, "a"},
      {"a/", true, "!a is added twice"},
      {"a", false, "!a is added twice"},
      {"A", false, "A"},
      {"b", true, "b/"},
      {"b/", false, "!b is added twice"},
      {"b/c", false, "b/c"},
      {"/", false, "!/ cannot be stored safely"},
      {"/", true, "!/ cannot be stored safely"},
      {"", false, "! cannot be stored safely"},
      {"../x/", true, "!../x/ cannot be stored safely"},
      {"x/./y", false, "!x/./y cannot be stored safely"},
      {"/abs", false, "!/abs cannot be stored safely"},
      {"c:d", false, "!c:d cannot be stored safely"},
      {"nul.txt", false, "!nul.txt cannot be stored safely"},
      {"a//", false, "!a// cannot be stored safely"},  // would read back as a folder
      {"e//", true, "!e// cannot be stored safely"},
      {std::string(65535, 'n'), false, std::string(65535, 'n')},
      {std::string(65536, 'm'), false, "!an entry name is longer than 65,535 bytes"},
      {std::string(65534, 'p') + "/", true, std::string(65534, 'p') + "/"},
      {std::string(65535, 'q'), true, "!an entry name is longer than 65,535 bytes"},
      {std::string(65535, 'q'), false, std::string(65535, 'q')},  // the refusal registered nothing
      {"gr\xC3\xBC\xC3\x9F"
       "e",
       false,
       "gr\xC3\xBC\xC3\x9F"
       "e"},
      {"bad\xFF", false, "!bad\xFF cannot be stored safely"},
  };
  std::vector<std::string> stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 20));
    const uint64_t before = w.offset();
    ArchiveResult<void> r;
    if (c.folder) {
      r = w.add_folder(c.name, std::nullopt);
    } else {
      // A file with no bytes; only the name matters here.
      MemoryReader empty(ConstBytes{});
      Control control;
      auto n = w.add_file(c.name, std::nullopt, empty, control);
      // add_file returns a byte count; only its error is kept, for the checks both branches share.
      if (!n) r = std::move(n).error();
    }
    if (c.expected[0] == '!') {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().is(ArchiveError::Case::InvalidInput));
      EXPECT_EQ(r.error().text(), c.expected.substr(1));
      EXPECT_EQ(w.offset(), before);  // nothing of the entry was written
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message();
      // records().back() is the entry just added.
      EXPECT_EQ(w.records().back().name, c.expected);
      stored.push_back(c.expected);
    }
  }
  const std::string zip = finish(w, out);
  ZipArchive back = open_back(zip);
  ASSERT_EQ(back.entries.size(), stored.size());
  // Reading the archive back shows the same stored names in the same order.
  for (size_t i = 0; i < stored.size(); ++i) EXPECT_EQ(back.entries[i].name, stored[i]);
}

TEST(ZipWriter, DosTimeTable) {
  struct Case {
    std::optional<FileTime> mtime;
    uint16_t time, date;
    bool stamp;
  };
  // Each case becomes a folder and a one-byte file with the same time. The stamp appears only for
  // times from 0 to 4294967295, but the next second still gets DOS fields: 06:28:15 packs to 6 <<
  // 11 | 28 << 5 | 7 = 0x3387, and 06:28:16 takes seconds field 8, giving 0x3388.
  const Case cases[] = {
      {FileTime{315532799, 0}, 0x0000, 0x0021, true},  // 1979-12-31 23:59:59
      {FileTime{315532800, 0}, 0x0000, 0x0021, true},  // 1980-01-01 00:00:00
      {FileTime{978307203, 0}, 0x0001, 0x2A21, true},  // 2001-01-01 00:00:03: odd second down
      {FileTime{kMtime, 999999999}, kMtimeDosTime, kMtimeDosDate, true},
      {FileTime{4294967295, 0}, 0x3387, 0xFC47, true},  // 2106-02-07 06:28:15, the last u32 second
      {FileTime{4294967296, 0}, 0x3388, 0xFC47, false},
      {FileTime{4354819199, 0}, 0xBF7D, 0xFF9F, false},  // 2107-12-31 23:59:59
      {FileTime{4354819200, 0}, 0xBF7D, 0xFF9F, false},  // 2108-01-01
      {FileTime{-1, 0}, 0x0000, 0x0021, false},
      {std::nullopt, 0x0000, 0x0021, false},
  };
  MemoryOutput out;
  ZipWriter w = make_writer(out);
  std::vector<uint64_t> local_offsets;
  int i = 0;
  for (const Case& c : cases) {
    // Offsets are taken before each add, so they are where each local header starts.
    local_offsets.push_back(w.offset());
    ASSERT_TRUE(w.add_folder("f" + std::to_string(i) + "/", c.mtime).ok());
    local_offsets.push_back(w.offset());
    add_bytes(w, "g" + std::to_string(i++), "x", c.mtime);
  }
  const std::string zip = finish(w, out);
  const Parsed p = parse(zip);
  ASSERT_EQ(p.central.size(), 2 * std::size(cases));
  for (size_t k = 0; k < p.central.size(); ++k) {
    // There are two headers per case, folder first, so k / 2 picks the case and an even k is the
    // folder.
    const Case& c = cases[k / 2];
    const Central& h = p.central[k];
    SCOPED_TRACE(h.name);
    const bool folder = k % 2 == 0;
    const std::string stamp = c.stamp ? timestamp_extra(static_cast<uint32_t>(c.mtime->sec)) : "";
    EXPECT_EQ(h.time, c.time);
    EXPECT_EQ(h.date, c.date);
    EXPECT_EQ(h.extras, (folder ? "" : kAesExtra) + stamp);
    const size_t local = local_offsets[k];
    EXPECT_EQ(h.offset, local);
    EXPECT_EQ(u16(zip, local + 10), c.time);
    EXPECT_EQ(u16(zip, local + 12), c.date);
    // The file's 11-byte AES extra, plus 9 bytes when a stamp is written.
    EXPECT_EQ(u16(zip, local + 28), (folder ? 0 : 11) + (c.stamp ? 9 : 0));
    // Local and central headers carry the same extras.
    EXPECT_EQ(zip.substr(local + 30 + h.name.size(), h.extras.size()), h.extras);
  }
}

TEST(ZipWriter, Zip64EndRecordsFrom65535Entries) {
  // At 65535 the plain count fields hold 0xFFFF and the zip64 records are added; 65534 still fits.
  for (size_t count : {size_t{65534}, size_t{65535}}) {
    SCOPED_TRACE(count);
    MemoryOutput out;
    ZipWriter w = make_writer(out);
    char name[32];
    for (size_t i = 0; i < count; ++i) {
      // Names like 00042/ are 6 bytes, and untimed folders have no extras, so each central header
      // is 46 + 6 = 52 bytes; for example, 65535 × 52 = 3,407,820.
      std::snprintf(name, sizeof name, "%05zu/", i);
      ASSERT_TRUE(w.add_folder(name, std::nullopt).ok());
    }
    const uint64_t directory_offset = w.offset();
    const std::string zip = finish(w, out);
    const size_t end = zip.size() - 22;
    const uint64_t directory_size = count * (46 + 6);
    EXPECT_EQ(u32(zip, end), 0x06054B50u);
    EXPECT_EQ(u32(zip, end + 12), directory_size);
    EXPECT_EQ(u32(zip, end + 16), directory_offset);
    if (count == 65534) {
      EXPECT_EQ(u16(zip, end + 8), 65534);
      EXPECT_EQ(u16(zip, end + 10), 65534);
      EXPECT_EQ(directory_offset + directory_size + 22, zip.size());
    } else {
      EXPECT_EQ(u16(zip, end + 8), 0xFFFF);
      EXPECT_EQ(u16(zip, end + 10), 0xFFFF);
      const size_t record = directory_offset + directory_size;
      // The zip64 end record is 56 bytes, the locator 20 and the plain end record 22.
      EXPECT_EQ(record + 56 + 20 + 22, zip.size());
      EXPECT_EQ(u32(zip, record), 0x06064B50u);
      // The record's size field counts the bytes after its first 12: 56 − 12 = 44.
      EXPECT_EQ(u64(zip, record + 4), 44u);
      EXPECT_EQ(u16(zip, record + 12), 63);
      EXPECT_EQ(u16(zip, record + 14), 45);
      EXPECT_EQ(u32(zip, record + 16), 0u);
      EXPECT_EQ(u32(zip, record + 20), 0u);
      EXPECT_EQ(u64(zip, record + 24), count);
      EXPECT_EQ(u64(zip, record + 32), count);
      EXPECT_EQ(u64(zip, record + 40), directory_size);
      EXPECT_EQ(u64(zip, record + 48), directory_offset);
      const size_t locator = record + 56;
      EXPECT_EQ(u32(zip, locator), 0x07064B50u);
      EXPECT_EQ(u32(zip, locator + 4), 0u);
      // The locator points back at the zip64 record and counts one disk.
      EXPECT_EQ(u64(zip, locator + 8), record);
      EXPECT_EQ(u32(zip, locator + 16), 1u);
    }
    EXPECT_EQ(open_back(zip).entries.size(), count);
    // 7-Zip, when installed, must also count every folder.
    if (have_program("7zz")) {
      TempDir dir;
      write_file(dir / "many.zip", zip);
      auto r = run({"7zz", "t", (dir / "many.zip").string()});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("Folders: " + std::to_string(count)), std::string::npos) << r.out;
    }
  }
}

TEST(ZipRecords, DataDescriptorWidth) {
  using zipfmt::data_descriptor;
  const auto as_string = [](const zipfmt::ByteList& b) { return std::string(b.begin(), b.end()); };
  // Below 0xFFFFFFFF both sizes fit: signature, CRC and two 4-byte sizes make 16 bytes.
  const std::string narrow = as_string(data_descriptor(0xFFFFFFFE, 0xFFFFFFFE));
  ASSERT_EQ(narrow.size(), 16u);
  EXPECT_EQ(u32(narrow, 0), 0x08074B50u);
  EXPECT_EQ(u32(narrow, 8), 0xFFFFFFFEu);
  EXPECT_EQ(u32(narrow, 12), 0xFFFFFFFEu);
  // Either size reaching 0xFFFFFFFF widens both to 8 bytes, 24 in all.
  for (auto [c, u] : {std::pair<uint64_t, uint64_t>{0xFFFFFFFF, 5}, {5, 0xFFFFFFFF}, {0x123456789A, 0x1000000000}}) {
    const std::string wide = as_string(data_descriptor(c, u));
    ASSERT_EQ(wide.size(), 24u);
    EXPECT_EQ(u32(wide, 0), 0x08074B50u);
    EXPECT_EQ(u32(wide, 4), 0u);
    EXPECT_EQ(u64(wide, 8), c);
    EXPECT_EQ(u64(wide, 16), u);
  }
}

TEST(ZipRecords, CentralHeaderZip64Extra) {
  const auto header = [](const CentralRecord& r) {
    const auto b = zipfmt::central_header(r);
    return std::string(b.begin(), b.end());
  };
  CentralRecord file;
  file.name = "f";
  file.method = 8;
  file.unix_mtime = 7;
  // Only the sizes and offset that reach 0xFFFFFFFF move to the zip64 extra, in its order.
  file.uncompressed_size = 0xFFFFFFFF;
  file.compressed_size = 0xFFFFFFFE;
  file.local_header_offset = 0x100000000;
  std::string h = header(file);
  EXPECT_EQ(u16(h, 6), 51);
  // The compressed size 0xFFFFFFFE fits and stays in place; the other two fields read 0xFFFFFFFF,
  // and their values move to the extra.
  EXPECT_EQ(u32(h, 20), 0xFFFFFFFEu);
  EXPECT_EQ(u32(h, 24), 0xFFFFFFFFu);
  EXPECT_EQ(u32(h, 42), 0xFFFFFFFFu);
  // Extra length: zip64 head 4 + two 8-byte values 16 + AES 11 + stamp 9 = 40.
  EXPECT_EQ(u16(h, 30), 4 + 16 + 11 + 9);
  // 46 fixed bytes plus the 1-byte name "f".
  std::string extras = h.substr(47);
  EXPECT_EQ(u16(extras, 0), 0x0001);
  EXPECT_EQ(u16(extras, 2), 16);
  EXPECT_EQ(u64(extras, 4), 0xFFFFFFFFu);
  EXPECT_EQ(u64(extras, 12), 0x100000000u);
  EXPECT_EQ(extras.substr(20), kAesExtra + timestamp_extra(7));

  // With both sizes over 32 bits and a small offset, the extra holds uncompressed then compressed
  // size, still 16 bytes.
  file.uncompressed_size = 0x200000000;
  file.compressed_size = 0x1FFFFFFFF;
  file.local_header_offset = 12;
  file.unix_mtime.reset();
  h = header(file);
  EXPECT_EQ(u32(h, 20), 0xFFFFFFFFu);
  EXPECT_EQ(u32(h, 24), 0xFFFFFFFFu);
  EXPECT_EQ(u32(h, 42), 12u);
  extras = h.substr(47);
  EXPECT_EQ(u16(extras, 2), 16);
  EXPECT_EQ(u64(extras, 4), 0x200000000u);
  EXPECT_EQ(u64(extras, 12), 0x1FFFFFFFFu);
  EXPECT_EQ(extras.substr(20), kAesExtra);

  CentralRecord folder;
  folder.name = "d/";
  folder.is_folder = true;
  // Folders reach zip64 only through the offset: 0xFFFFFFFE keeps version 20 and no extras, while
  // 0xFFFFFFFF gives version 45 and a zip64 extra of 4 + 8 bytes after the 2-byte name.
  folder.local_header_offset = 0xFFFFFFFE;
  h = header(folder);
  EXPECT_EQ(u16(h, 6), 20);
  EXPECT_EQ(u16(h, 30), 0);
  folder.local_header_offset = 0xFFFFFFFF;
  h = header(folder);
  EXPECT_EQ(u16(h, 6), 45);
  EXPECT_EQ(u32(h, 42), 0xFFFFFFFFu);
  EXPECT_EQ(h.substr(48), std::string("\x01\x00\x08\x00\xFF\xFF\xFF\xFF\x00\x00\x00\x00", 12));
}

TEST(ZipRecords, EndRecordsAtTheThresholds) {
  const auto records = [](uint64_t n, uint64_t offset, uint64_t size) {
    const auto b = zipfmt::end_records(n, offset, size);
    return std::string(b.begin(), b.end());
  };
  // 65534 entries, with offset and size of 0xFFFFFFFE, need only the 22-byte plain record.
  EXPECT_EQ(records(65534, 0xFFFFFFFE, 0xFFFFFFFE).size(), 22u);
  std::string r = records(3, 0xFFFFFFFF, 10);
  // 98 = zip64 record 56 + locator 20 + plain record 22.
  ASSERT_EQ(r.size(), 98u);
  EXPECT_EQ(u64(r, 48), 0xFFFFFFFFu);
  // The locator's pointer is where the zip64 record starts, right after the directory: 0xFFFFFFFF
  // + 10.
  EXPECT_EQ(u64(r, 56 + 8), uint64_t{0xFFFFFFFF} + 10);
  EXPECT_EQ(u16(r, 76 + 8), 3);  // the count still fits
  EXPECT_EQ(u32(r, 76 + 12), 10u);
  // Only the field that reached 0xFFFFFFFF saturates; the size 10 stays as it is.
  EXPECT_EQ(u32(r, 76 + 16), 0xFFFFFFFFu);
  // A directory size of 0xFFFFFFFF on its own also brings in the zip64 records.
  r = records(3, 0, 0xFFFFFFFF);
  ASSERT_EQ(r.size(), 98u);
  EXPECT_EQ(u32(r, 76 + 12), 0xFFFFFFFFu);
  EXPECT_EQ(u32(r, 76 + 16), 0u);
}

TEST(AesEntryWriter, SameOutputWhateverThePieces) {
  const std::string key(32, '\x11'), auth(32, '\x22');
  // 200003 is not a multiple of 16 or of 65536, so every run ends with a partial piece.
  const std::string plain = pseudo_random_bytes(200003, 9);
  struct Run {
    std::string out;
    AesAuthCode code{};
    uint64_t written = 0;
  };
  const auto encrypt = [&](size_t piece) {
    auto cipher = aes_entry_cipher_from_keys(AesStrength::Aes256, bytes(key), bytes(auth));
    EXPECT_TRUE(cipher.ok());
    MemoryOutput out;
    ZipOutput output(out);
    AesEntryWriter w(output, std::move(cipher).value());
    for (size_t at = 0; at < plain.size(); at += piece) {
      EXPECT_TRUE(w.write_all(bytes(plain).subspan(at, std::min(piece, plain.size() - at))).ok());
    }
    // The authentication code is taken once the cipher has seen all pieces.
    auto code = aes_entry_finish(w.take_cipher());
    EXPECT_TRUE(code.ok());
    // Every byte written is counted in output's offset.
    EXPECT_EQ(output.offset(), out.data.size());
    return Run{out.data, *code, w.written()};
  };
  const Run one = encrypt(1);
  const Run block = encrypt(65536);
  const Run whole = encrypt(plain.size());
  // The ciphertext is exactly as long as the plaintext and differs from it.
  EXPECT_EQ(one.out.size(), plain.size());
  EXPECT_EQ(one.written, plain.size());
  EXPECT_NE(one.out, plain);
  EXPECT_EQ(one.out, block.out);
  EXPECT_EQ(one.out, whole.out);
  // Piece sizes of 1, 65536 and the whole input give identical ciphertext and code, so the
  // cipher's state carries across write boundaries.
  EXPECT_EQ(one.code, block.code);
  EXPECT_EQ(one.code, whole.code);

  // A write takes at most 64 KiB.
  auto cipher = aes_entry_cipher_from_keys(AesStrength::Aes256, bytes(key), bytes(auth));
  ASSERT_TRUE(cipher.ok());
  MemoryOutput out;
  ZipOutput output(out);
  AesEntryWriter w(output, std::move(cipher).value());
  // A single write of the whole input accepts only 65536 bytes, while write_all above took all
  // 200003 at once.
  auto n = w.write(bytes(plain));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 65536u);
}

TEST(ZipWriter, SameEntryFromOneBytePiecesAndWholeBlocks) {
  // Long runs around 90000 random bytes, 210000 bytes in all.
  const std::string text = std::string(70000, 'r') + pseudo_random_bytes(90000, 3) + std::string(50000, 's');
  MemoryOutput out;
  ZipWriter w = make_writer(out);
  Control control;
  TrickleReader trickle(text);
  // TrickleReader hands the same text over in small reads; the count must still be the full
  // length.
  auto n = w.add_file("trickle", std::nullopt, trickle, control);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, text.size());
  add_bytes(w, "blocks", text);
  const std::string zip = finish(w, out);
  const Parsed p = parse(zip);
  // Only the salts differ: the deflate streams have the same length.
  EXPECT_EQ(p.central[0].csize, p.central[1].csize);
  ZipArchive back = open_back(zip);
  for (size_t i : {0, 1}) {
    auto r = zipfix::read_entry(back, i, kPass);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, text);
  }
}

TEST(ZipWriter, EncryptToZipWalksReportsAndReadsBack) {
  TempDir dir;
  fs::create_directories(dir / "in" / "sub" / "empty");
  write_file(dir / "in" / "top.txt", std::string(1000, 't'));
  write_file(dir / "in" / "sub" / "x.bin", pseudo_random_bytes(150000, 4));
  write_file(dir / "lone.txt", "lone");
  const std::vector<fs::path> inputs{dir / "in", dir / "lone.txt"};

  std::vector<EntryEvent> entries;
  std::vector<PlanEvent> plans;
  uint64_t last_progress = 0;
  Control control;
  control.plan = [&](const PlanEvent& e) { plans.push_back(e); };
  control.entry = [&](const EntryEvent& e) { entries.push_back(e); };
  control.progress = [&](uint64_t total) { last_progress = total; };
  MemoryOutput out;
  ASSERT_TRUE(encrypt_to_zip(inputs, out, bytes(kPass), {}, control).ok());

  // Walk order: a folder before its contents, children by byte order (sub/ before top.txt), and
  // inputs in the order given.
  const std::vector<std::pair<std::string, uint64_t>> expected = {{"in/", 0},           {"in/sub/", 0},
                                                                  {"in/sub/empty/", 0}, {"in/sub/x.bin", 150000},
                                                                  {"in/top.txt", 1000}, {"lone.txt", 4}};
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].entries, expected.size());
  // Plan bytes are the file sizes summed, with folders counting 0: 150000 + 1000 + 4 = 151004.
  EXPECT_EQ(plans[0].bytes, 151004u);
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].index, i);
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].size, expected[i].second);
    EXPECT_EQ(entries[i].is_dir, expected[i].first.back() == '/');
  }
  EXPECT_EQ(last_progress, 151004u);
  // control.total ends at the same byte count the last progress call reported.
  EXPECT_EQ(control.total, 151004u);
  EXPECT_GE(out.flushes, 1);

  ZipArchive back = open_back(out.data);
  ASSERT_EQ(back.entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(back.entries[i].name, expected[i].first);
    EXPECT_EQ(back.entries[i].size, expected[i].second);
    if (back.entries[i].is_dir) continue;
    auto r = zipfix::read_entry(back, i, kPass);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r,
              testing_support::read_file(expected[i].first == "lone.txt" ? dir / "lone.txt" : dir / expected[i].first));
  }
}

namespace {

// Raises the cancel flag once a number of bytes has been given, and counts what it gives after that.
class CancellingReader final : public Reader {
 public:
  CancellingReader(std::atomic<uint8_t>& flag, uint64_t cancel_at) : flag_(flag), cancel_at_(cancel_at) {}
  IoResult<size_t> read(Bytes buf) override {
    // Ends well past the cancel point, so a writer that ignores the flag finishes (and the test
    // fails) instead of reading forever.
    if (given_ >= 16 * cancel_at_) return size_t{0};
    std::memset(buf.data(), 'c', buf.size());
    given_ += buf.size();
    // Counts only reads that start with the flag already raised, not the one that raises it.
    if (flag_.load() != 0) after_ += buf.size();
    if (given_ >= cancel_at_) flag_.store(1);
    return buf.size();
  }
  uint64_t after() const { return after_; }

 private:
  std::atomic<uint8_t>& flag_;
  uint64_t cancel_at_;
  uint64_t given_ = 0;
  uint64_t after_ = 0;
};

}  // namespace

TEST(ZipWriter, CancelBeforeAnythingAndWithinOneBlock) {
  // The flag starts raised, so encrypt_to_zip must stop before writing anything.
  std::atomic<uint8_t> flag{1};
  Control control;
  control.cancel = &flag;
  TempDir dir;
  write_file(dir / "f", "x");
  const std::vector<fs::path> inputs{dir / "f"};
  MemoryOutput out;
  auto r = encrypt_to_zip(inputs, out, bytes(kPass), {}, control);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ArchiveError::Case::Cancelled));
  EXPECT_TRUE(out.data.empty());

  // Set before a file: nothing of it is written. Folders are not checked.
  ZipWriter w = make_writer(out);
  MemoryReader none(ConstBytes{});
  auto n = w.add_file("f", std::nullopt, none, control);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().is(ArchiveError::Case::Cancelled));
  EXPECT_EQ(w.offset(), 0u);
  EXPECT_TRUE(w.add_folder("d/", std::nullopt).ok());

  flag.store(0);
  // Cancel just past ten full 64 KiB blocks: 10 × 65536 + 5 = 655365 bytes.
  CancellingReader endless(flag, 10 * 65536 + 5);
  n = w.add_file("big", std::nullopt, endless, control);
  ASSERT_FALSE(n.ok());
  EXPECT_TRUE(n.error().is(ArchiveError::Case::Cancelled));
  // At most 64 KiB may be read after the flag rises, so the writer checks it at least once per
  // block.
  EXPECT_LE(endless.after(), 65536u);
}

TEST(ZipWriter, FailuresComeBackAsThemselves) {
  MemoryOutput out;
  ZipWriter w = make_writer(out);
  const std::string ten = "0123456789";
  const struct {
    uint64_t expected;
    const char* text;
  } cases[] = {{20, "a file shrank while it was being archived"}, {5, "a file grew while it was being archived"}};
  int i = 0;
  for (const auto& c : cases) {
    MemoryReader file(bytes(ten));
    SizeCheckedReader checked(file, c.expected);
    Control control;
    auto r = w.add_file("s" + std::to_string(i++), std::nullopt, checked, control);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(ArchiveError::Case::InvalidInput));
    EXPECT_EQ(r.error().text(), c.text);
  }

  MemoryOutput full;
  // The output fails after 100 bytes; 300000 random bytes cannot deflate below that, so the
  // failure comes back from add_file as StorageFull.
  full.fail_after = 100;
  ZipWriter v = make_writer(full);
  const std::string noise = pseudo_random_bytes(300000, 1);
  MemoryReader data(bytes(noise));
  Control control;
  auto r = v.add_file("big", std::nullopt, data, control);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ArchiveError::Case::Io));
  EXPECT_EQ(r.error().io_error().kind(), IoKind::StorageFull);
}

TEST(ZipWriter, DroppedWriterFlushesAndWritesNoDirectory) {
  MemoryOutput out;
  {
    ZipWriter w = make_writer(out);
    add_bytes(w, "a", "data");
    // Nothing is flushed while the writer lives.
    EXPECT_EQ(out.flushes, 0);
  }
  // Dropping an unfinished writer flushes once but writes no central directory or end record, so
  // the bytes do not open as an archive.
  EXPECT_EQ(out.flushes, 1);
  EXPECT_EQ(out.data.find(std::string("PK\x01\x02", 4)), std::string::npos);
  EXPECT_EQ(out.data.find(std::string("PK\x05\x06", 4)), std::string::npos);
  EXPECT_FALSE(zipfix::open_bytes(out.data).ok());
}

TEST(ZlibAllocator, DeflateAndInflateThroughTheWipingHooks) {
  // The compressor's stream round-trips through an inflater that uses the same hooks.
  const std::string text = std::string(40000, 'w') + pseudo_random_bytes(40000, 2);
  MemoryOutput out;
  ZipWriter w = make_writer(out);
  add_bytes(w, "w", text);
  // First the whole writer path: an entry deflated through these hooks must decrypt and inflate.
  ZipArchive back = open_back(finish(w, out));
  auto r = zipfix::read_entry(back, 0, kPass);
  ASSERT_TRUE(r.ok());

  z_stream z{};
  use_wiping_zlib_allocator(z);
  // Negative window bits ask zlib for a raw deflate stream, with no header or checksum.
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound sizes the buffer so that one Z_FINISH call completes the stream.
  std::string packed(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(packed.data());
  z.avail_out = static_cast<uInt>(packed.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);

  z_stream in{};
  use_wiping_zlib_allocator(in);
  ASSERT_EQ(inflateInit2(&in, -15), Z_OK);
  std::string unpacked(text.size(), '\0');
  in.next_in = reinterpret_cast<Bytef*>(packed.data());
  in.avail_in = static_cast<uInt>(packed.size());
  in.next_out = reinterpret_cast<Bytef*>(unpacked.data());
  in.avail_out = static_cast<uInt>(unpacked.size());
  EXPECT_EQ(inflate(&in, Z_FINISH), Z_STREAM_END);
  inflateEnd(&in);
  EXPECT_EQ(unpacked, text);

  // 3 items of 5 bytes ask for 15 bytes; the block must be aligned like std::max_align_t and fully
  // writable.
  void* block = wiping_zalloc(Z_NULL, 3, 5);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
  std::memset(block, 0xAB, 15);
  wiping_zfree(Z_NULL, block);
  // Freeing Z_NULL must be accepted.
  wiping_zfree(Z_NULL, Z_NULL);
}
