// The zip reader against directories built by hand: edge cases and hostile values.
#include <dirent.h>
#include <gtest/gtest.h>

#include "kzq/zip_reader.hpp"
#include "test_support.hpp"
#include "zip_fixtures.hpp"

using namespace kzq;
using namespace zipfix;

namespace {

// Turns a result into "ok" or its variant name, so each case can compare against a plain string.
std::string error_of(const ArchiveResult<ZipArchive>& r) { return r.ok() ? "ok" : r.error().variant_name(); }

// Writes each value as 8 bytes in the order given, the layout of a zip64 field's body.
std::string u64_field(std::initializer_list<uint64_t> values) {
  std::string d;
  for (uint64_t v : values) put64(d, v);
  return d;
}

// The CRC is set from the data, so each case changes only the fields it means to test.
FakeEntry file(const std::string& name, const std::string& data = "data") {
  FakeEntry e;
  e.name = name;
  e.data = data;
  e.crc = crc_of(data);
  return e;
}

// A zip whose one entry has the given central extra and 32-bit fields.
ZipEntry parse_one(FakeEntry e) {
  // On failure the EXPECT records it and an empty ZipEntry is returned, so the caller's checks
  // fail instead of crashing.
  auto zip = open_bytes(build_zip({std::move(e)}));
  EXPECT_TRUE(zip.ok()) << error_of(zip);
  if (!zip.ok()) return {};
  EXPECT_EQ(zip->entries.size(), 1u);
  return zip->entries.at(0);
}

// The zip64 end records placed after a central directory at `cd_offset` of `cd_size` bytes.
std::string zip64_tail(uint64_t count, uint64_t cd_size, uint64_t cd_offset, uint64_t at) {
  // All three 32-bit fields of the end record are saturated, so the reader has to take the count,
  // size and offset from the zip64 records. at is the offset that the locator gives for the zip64
  // end record.
  EndRecord forced;
  forced.count = 0xFFFF;
  forced.cd_size = 0xFFFFFFFF;
  forced.cd_offset = 0xFFFFFFFF;
  return zip64_end_record(count, cd_size, cd_offset) + zip64_locator(at) + end_record(0, 0, 0, forced);
}

EndRecord comment_len(uint16_t n) {
  // Sets only the declared comment length. No comment bytes are written, which lets a case claim a
  // comment longer than what follows.
  EndRecord r;
  r.comment_len = n;
  return r;
}

}  // namespace

TEST(ZipOpen, HostileAndBrokenDirectoriesGiveExactErrors) {
  const std::string one = build_zip({file("a.txt")});
  // The central record for a.txt, with its local header at offset 0.
  const std::string one_cd = central_record(file("a.txt"), 0);
  // The local header for a.txt followed by its 4 data bytes.
  const std::string entry_bytes = local_header(file("a.txt")) + "data";

  EndRecord split;
  split.cd_disk = 1;
  EndRecord split2;
  split2.this_disk = 2;
  EndRecord ffff;
  ffff.count = 0xFFFF;
  // A count or size of 0xFFFF… can also be a real value. Both saturated together are read as
  // needing zip64, so here a missing locator is an error.
  EndRecord zip64_size;  // a size only zip64 records can give, so the locator must be there
  zip64_size.count = 0xFFFF;
  zip64_size.cd_size = 0xFFFFFFFF;
  const std::string three =
      central_record(file("a.txt"), 0) + central_record(file("b.txt"), 0) + central_record(file("c.txt"), 0);
  const std::string five = three + central_record(file("d.txt"), 0) + central_record(file("e.txt"), 0);
  // Three entries side by side, each local header 39 bytes with its data.
  const std::string three_entries = local_header(file("a.txt")) + "data" + local_header(file("b.txt")) + "data" +
                                    local_header(file("c.txt")) + "data";
  // Offsets 0, 39 and 78 are where three_entries puts each 39-byte header-plus-data, so these
  // records point at separate entries.
  const std::string three_apart =
      central_record(file("a.txt"), 0) + central_record(file("b.txt"), 39) + central_record(file("c.txt"), 78);

  struct Case {
    const char* what;
    std::string bytes;
    const char* expected;
  };
  // Strings are checked in full, messages included, so a change to any error text shows up here.
  std::vector<Case> cases = {
      {"21 bytes", std::string(21, '\0'), "Unsupported(\"not a zip file\")"},
      {"no end record", std::string(100, 'x'), "Unsupported(\"not a zip file (no end of central directory record)\")"},
      {"end record too far from the end", end_record(0, 0, 0) + std::string(65536, '\0'),
       "Unsupported(\"not a zip file (no end of central directory record)\")"},
      {"comment longer than the rest", end_record(0, 0, 0, comment_len(1)),
       "Unsupported(\"not a zip file (no end of central directory record)\")"},
      {"central directory on disk 1", end_record(0, 0, 0, split), "Unsupported(\"a zip split across several files\")"},
      {"this disk 2", end_record(0, 0, 0, split2), "Unsupported(\"a zip split across several files\")"},
      {"zip64 size, end record at 0", end_record(0, 0, 0, zip64_size), "Damaged(\"the zip64 locator is missing\")"},
      {"zip64 size, no locator", std::string(40, '\0') + end_record(0, 0, 0, zip64_size),
       "Damaged(\"the zip64 locator is missing\")"},
      {"0xFFFF entries, no locator: the count as it stands", std::string(40, '\0') + end_record(0, 0, 0, ffff),
       "Damaged(\"the central directory is too small for its entry count\")"},
      {"0xFFFF entries after a locator whose record is missing",
       std::string(56, 'z') + zip64_locator(0) + end_record(0, 0, 0, ffff),
       "Damaged(\"the zip64 end record is missing\")"},
      {"five records counted as three", entry_bytes + five + end_record(3, five.size(), entry_bytes.size()),
       "Damaged(\"the central directory is malformed\")"},
      {"three records and bytes that are no record",
       three_entries + three_apart + "PK\x01\x03" + end_record(3, three_apart.size() + 4, three_entries.size()), "ok"},
      {"three records and three bytes of a signature",
       three_entries + three_apart + "PK\x01" + end_record(3, three_apart.size() + 3, three_entries.size()), "ok"},
      {"zip64 record beyond the file", zip64_tail(0, 0, 0, 57), "Damaged(\"the zip64 end record is out of range\")"},
      {"zip64 record offset overflows", zip64_tail(0, 0, 0, UINT64_MAX - 10),
       "Damaged(\"the zip64 end record is out of range\")"},
      {"zip64 record signature wrong", std::string(56, 'z') + zip64_locator(0) + end_record(0, 0, 0, ffff),
       "Damaged(\"the zip64 end record is missing\")"},
      {"central directory beyond the file", end_record(1, 46, 1), "Damaged(\"the central directory is out of range\")"},
      {"zip64 directory offset overflows", zip64_tail(1, 100, UINT64_MAX - 50, 0),
       "Damaged(\"the central directory is out of range\")"},
      {"zip64 directory size overflows", zip64_tail(1, UINT64_MAX, 1, 0),
       "Damaged(\"the central directory is out of range\")"},
      {"45 bytes for one entry", std::string(45, '\0') + end_record(1, 45, 0),
       "Damaged(\"the central directory is too small for its entry count\")"},
      {"2^62 entries in 56 bytes", zip64_tail(uint64_t{1} << 62, 56, 0, 0),
       "Damaged(\"the central directory is too small for its entry count\")"},
      {"directory of zeros", std::string(92, '\0') + end_record(2, 92, 0),
       "Damaged(\"the central directory is malformed\")"},
      {"more entries than records",
       entry_bytes + one_cd + std::string(46, '\0') + end_record(2, one_cd.size() + 46, entry_bytes.size()),
       "Damaged(\"the central directory is malformed\")"},
      {"name beyond the directory", entry_bytes + one_cd + end_record(1, one_cd.size() - 1, entry_bytes.size()),
       "Damaged(\"the central directory is cut short\")"},
  };
  // Each case is opened from memory and must give exactly the expected variant and message.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(open_bytes(c.bytes)), c.expected) << c.what;
  }
  // The same directory, built correctly, opens.
  EXPECT_EQ(error_of(open_bytes(one)), "ok");
}

TEST(ZipOpen, Count0xFFFFWithoutLocatorIsTakenAsItStands) {
  // 65,535 entries still fit the 16-bit count exactly, so a count of 0xFFFF with no locator is
  // taken as it stands and not read as a call for zip64.
  std::vector<FakeEntry> entries(65535, file("e"));
  auto exact = open_bytes(build_zip(entries));
  ASSERT_TRUE(exact.ok()) << error_of(exact);
  EXPECT_EQ(exact->entries.size(), 65535u);

  // A zip64 archive that has lost its locator: its end record says 0xFFFF, more records follow.
  entries.push_back(file("f"));
  EndRecord ffff;
  ffff.count = 0xFFFF;
  // With 65,536 records and a count of 0xFFFF, a whole record follows the counted ones, and that
  // is refused as malformed.
  EXPECT_EQ(error_of(open_bytes(build_zip(entries, ffff))), "Damaged(\"the central directory is malformed\")");
}

TEST(ZipOpen, ExtraFieldsCutShortAndZip64ValuesMissing) {
  struct Case {
    const char* what;
    std::string extra;
    std::optional<uint32_t> usize32, csize32, offset32;
    const char* expected;
  };
  // Each case gives one entry's central extra, along with which of its 32-bit fields are
  // saturated.
  const Case cases[] = {
      {"extra longer than what remains",
       std::string("\x01\x99\x0A\x00", 4) + "ab",
       {},
       {},
       {},
       "Damaged(\"an extra field is cut short\")"},
      {"uncompressed size needs 8 bytes, has 4",
       extra(0x0001, std::string(4, '\0')),
       0xFFFFFFFF,
       {},
       {},
       "Damaged(\"a zip64 field is cut short\")"},
      {"offset needs the third value", extra(0x0001, u64_field({4, 4})), 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
       "Damaged(\"a zip64 field is cut short\")"},
      {"1 to 3 leftover bytes are ignored", std::string("\x01\x02\x03", 3), {}, {}, {}, "ok"},
      {"empty zip64 field when nothing is saturated", extra(0x0001, ""), {}, {}, {}, "ok"},
  };
  // Only the saturated fields make the reader need a zip64 value. An unsaturated field keeps its
  // 32-bit value, as in the last case.
  for (const auto& c : cases) {
    FakeEntry e = file("a.txt");
    e.central_extra = c.extra;
    e.usize32 = c.usize32;
    e.csize32 = c.csize32;
    e.offset32 = c.offset32;
    EXPECT_EQ(error_of(open_bytes(build_zip({e}))), c.expected) << c.what;
  }
}

TEST(ZipOpen, EmptyArchiveAndComments) {
  // 22 bytes, just the end record, is the smallest zip the reader accepts.
  auto empty = open_bytes(end_record(0, 0, 0));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->file_len, 22u);

  EndRecord longest;
  // 65,535 is the longest comment the 16-bit length allows, so the end record is as far from the
  // end as the search can go.
  longest.comment = std::string(65535, 'c');
  auto with_comment = open_bytes(build_zip({file("a.txt")}, longest));
  ASSERT_TRUE(with_comment.ok()) << error_of(with_comment);
  EXPECT_EQ(with_comment->entries.size(), 1u);

  // Bytes after the comment are allowed.
  auto trailing = open_bytes(build_zip({file("a.txt")}) + "trailing");
  ASSERT_TRUE(trailing.ok());
  EXPECT_EQ(trailing->entries.size(), 1u);

  // A comment holding something shaped like an end record is taken for it: the search runs from the end.
  EndRecord fake;
  fake.comment = end_record(0, 0, 0);
  auto faked = open_bytes(build_zip({file("a.txt")}, fake));
  ASSERT_TRUE(faked.ok());
  EXPECT_TRUE(faked->entries.empty());
}

TEST(ZipOpen, FindEndRecordChecksSignatureAndCommentFit) {
  std::string tail = "xx" + end_record(0, 0, 0, comment_len(3)) + "abc";
  const ConstBytes t = bytes_of(tail);
  // The record starts at offset 2. At offset 1 there is no signature.
  EXPECT_TRUE(find_end_record(t, 2));
  EXPECT_FALSE(find_end_record(t, 1));
  EXPECT_FALSE(find_end_record(t.first(t.size() - 1), 2));  // the comment no longer fits
  EXPECT_FALSE(find_end_record(t, t.size()));               // no room for a record
}

TEST(ZipOpen, Zip64EndRecordsAndExtraValues) {
  // One entry whose sizes and offset all come from its zip64 extra.
  FakeEntry e = file("big.bin", "0123456789");
  e.usize32 = 0xFFFFFFFF;
  e.csize32 = 0xFFFFFFFF;
  e.offset32 = 0xFFFFFFFF;
  e.central_extra = extra(0x0001, u64_field({10, 10, 0}));
  const std::string entry = local_header(e) + e.data;
  const std::string cd = central_record(e, 0);
  // The zip64 records sit right after the directory, so the locator points at entry.size() +
  // cd.size().
  const std::string bytes = entry + cd + zip64_tail(1, cd.size(), entry.size(), entry.size() + cd.size());
  auto zip = open_bytes(bytes);
  ASSERT_TRUE(zip.ok()) << error_of(zip);
  ASSERT_EQ(zip->entries.size(), 1u);
  EXPECT_EQ(zip->entries[0].size, 10u);
  EXPECT_EQ(zip->entries[0].compressed_size, 10u);
  EXPECT_EQ(zip->entries[0].local_header_offset, 0u);
  auto data = read_entry(*zip, 0, "");
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(*data, "0123456789");

  // Only the saturated fields are in the extra, in their fixed order.
  FakeEntry only_offset = file("x", "x");
  only_offset.offset32 = 0xFFFFFFFF;
  only_offset.central_extra = extra(0x0001, u64_field({0}));
  ZipEntry parsed = parse_one(only_offset);
  // The 32-bit fields are not saturated, so the size still comes from them: the 1 byte of "x".
  EXPECT_EQ(parsed.size, 1u);
  EXPECT_EQ(parsed.local_header_offset, 0u);
}

TEST(ZipOpen, HugeClaimsAreNumbersUntilTheDataIsChecked) {
  // An entry claiming 2^62 bytes opens (it is only a number) but its data lies beyond the file.
  FakeEntry e = file("huge");
  e.usize32 = 0xFFFFFFFF;
  e.csize32 = 0xFFFFFFFF;
  e.central_extra = extra(0x0001, u64_field({uint64_t{1} << 62, uint64_t{1} << 62}));
  auto zip = open_bytes(build_zip({e}));
  ASSERT_TRUE(zip.ok()) << error_of(zip);
  const ZipEntry& entry = zip->entries[0];
  EXPECT_EQ(entry.size, uint64_t{1} << 62);
  // An overhead of 0: only the claimed size is measured against the file.
  auto start = check_local_header(*zip, entry.compressed_size, entry.local_header_offset, 0);
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error().variant_name(), "Damaged(\"an entry's stored size is out of range\")");
}

TEST(ZipOpen, CountAllowedByTheSizeStillEndsAtTheFirstBadRecord) {
  // 300,000 counted entries in a directory of as many 46-byte records of zeros: the count is allowed by
  // the size, and the first record ends the opening.
  const size_t count = 300000;
  // 13,800,000 bytes of zeros: a count and size that fit the 46-byte minimum per record. The
  // reader fails on the first record's signature and does not read the rest.
  auto r = open_bytes(std::string(count * 46, '\0') + zip64_tail(count, count * 46, 0, count * 46));
  EXPECT_EQ(error_of(r), "Damaged(\"the central directory is malformed\")");
}

TEST(ZipCheckLocalHeader, OffsetsSignaturesAndSizes) {
  const std::string bytes = build_zip({file("a.txt", "0123456789")});
  // The 30-byte fixed local header plus the 5 bytes of "a.txt". No extra field follows.
  const uint64_t data_start = 30 + 5;
  struct Case {
    const char* what;
    uint64_t compressed, offset, overhead;
    const char* expected;  // or nullptr for success
  };
  // Each case gives a compressed size, an offset and an encryption overhead. Success must return
  // data_start.
  const Case cases[] = {
      {"the entry itself", 10, 0, 0, nullptr},
      {"up to the file's end", bytes.size() - data_start, 0, 0, nullptr},
      {"one byte past the end", bytes.size() - data_start + 1, 0, 0,
       "Damaged(\"an entry's stored size is out of range\")"},
      {"sum overflows", UINT64_MAX - 10, 0, 0, "Damaged(\"an entry's stored size is out of range\")"},
      {"shorter than its overhead", 11, 0, 12, "Damaged(\"an entry's stored size is out of range\")"},
      {"no header at the offset", 10, 1, 0, "Damaged(\"a local header is missing\")"},
      {"header cut short", 10, bytes.size() - 29, 0, "Damaged(\"a local header is cut short\")"},
      {"offset beyond the file", 10, uint64_t{1} << 40, 0, "Damaged(\"a local header is cut short\")"},
      {"offset at the largest value", 10, UINT64_MAX, 0, "Damaged(\"a local header is cut short\")"},
  };
  auto zip = open_bytes(bytes);
  ASSERT_TRUE(zip.ok());
  for (const auto& c : cases) {
    auto r = check_local_header(*zip, c.compressed, c.offset, c.overhead);
    if (c.expected == nullptr) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().variant_name();
      EXPECT_EQ(*r, data_start) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().variant_name(), c.expected) << c.what;
    }
  }
  // A local header whose name and extra lengths reach past the file.
  std::string stretched = bytes;
  stretched[28] = '\xFF';
  stretched[29] = '\xFF';
  auto z2 = open_bytes(stretched);
  ASSERT_TRUE(z2.ok());
  // The lengths of 0xFFFF for the name and the extra push the start of the data past the file, so
  // even a compressed size of 0 is out of range.
  auto r = check_local_header(*z2, 0, 0, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variant_name(), "Damaged(\"an entry's stored size is out of range\")");
}

TEST(ZipEntries, EncryptionFromFlagsMethodAndAesField) {
  struct Case {
    const char* what;
    uint16_t flags, method;
    std::string extra;
    ZipEncryption expected;
  };
  // Bit 0 of the flags marks the entry as encrypted, and 0x41 adds bit 6, strong encryption. The
  // cases show the order of precedence: strong encryption beats any AES field, method 99 with a
  // valid AES field means AES, any other encrypted method means ZipCrypto, and without bit 0 the
  // entry is plain whatever its method.
  const Case cases[] = {
      {"plain", 0, 8, "", {ZipEncryption::None{}}},
      {"AES AE-2 256", 1, 99, aes_extra(2, 3, 8), {ZipEncryption::Aes{8, AesStrength::Aes256, AesVendorVersion::Ae2}}},
      {"AES AE-1 128", 1, 99, aes_extra(1, 1, 0), {ZipEncryption::Aes{0, AesStrength::Aes128, AesVendorVersion::Ae1}}},
      {"AES 192", 1, 99, aes_extra(2, 2, 8), {ZipEncryption::Aes{8, AesStrength::Aes192, AesVendorVersion::Ae2}}},
      {"method 99 without the field", 1, 99, "", {ZipEncryption::Unsupported{}}},
      {"strength 4", 1, 99, aes_extra(2, 4, 8), {ZipEncryption::Unsupported{}}},
      {"vendor version 3", 1, 99, aes_extra(3, 3, 8), {ZipEncryption::Unsupported{}}},
      {"vendor id not AE", 1, 99, aes_extra(2, 3, 8, "AX"), {ZipEncryption::Unsupported{}}},
      {"field of 8 bytes",
       1,
       99,
       extra(0x9901, std::string("\x02\x00"
                                 "AE\x03\x08\x00\x00",
                                 8)),
       {ZipEncryption::Unsupported{}}},
      {"strong encryption", 0x41, 8, "", {ZipEncryption::Unsupported{}}},
      {"strong encryption wins over AES", 0x41, 99, aes_extra(2, 3, 8), {ZipEncryption::Unsupported{}}},
      {"ZipCrypto", 1, 8, "", {ZipEncryption::ZipCrypto{8}}},
      {"ZipCrypto ignores an AES field", 1, 0, aes_extra(2, 3, 8), {ZipEncryption::ZipCrypto{0}}},
      {"method 99 without flag bit 0", 0, 99, aes_extra(2, 3, 8), {ZipEncryption::None{}}},
  };
  for (const auto& c : cases) {
    FakeEntry e = file("f");
    e.flags = c.flags;
    e.method = c.method;
    e.central_extra = c.extra;
    EXPECT_TRUE(parse_one(e).encryption == c.expected) << c.what;
  }
}

TEST(ZipEntries, NamesFolderFlagAndCodePages) {
  struct Case {
    const char* what;
    std::string raw;
    uint16_t flags;
    std::string extra;
    const char* expected;  // name, or the error
    bool is_dir;
  };
  // Three bytes above 0x7F, which the reader takes through code page 437 when no UTF-8 flag or
  // Unicode Path applies.
  const std::string raw437 = "\x81\xFF\x80.txt";
  // The Unicode Path field counts only when its stored CRC matches the raw name and its version is
  // 1. Among matching fields the last one wins, and the UTF-8 flag overrides them all. A Unicode
  // Path ending in "/" makes the entry a folder.
  const Case cases[] = {
      {"folder", "dir/", 0, "", "dir/", true},
      {"empty name", "", 0, "", "", false},
      {"code page 437", raw437, 0, "", "\xC3\xBC\xC2\xA0\xC3\x87.txt", false},
      {"unicode path wins", raw437, 0, unicode_path_extra(raw437, "caf\xC3\xA9/"), "caf\xC3\xA9/", true},
      {"mismatching unicode path is unused", raw437, 0, unicode_path_extra(raw437, "other", 1),
       "\xC3\xBC\xC2\xA0\xC3\x87.txt", false},
      {"later matching unicode path replaces an earlier one", "n", 0,
       unicode_path_extra("n", "first") + unicode_path_extra("n", "second"), "second", false},
      {"unicode path version 2 is unused", "n", 0,
       extra(
           0x7075, std::string("\x02", 1) +
                       [] {
                         std::string s;
                         // The CRC of the raw name, which here matches, so only the version byte
                         // of 2 makes the field unused.
                         put32(s, crc_of("n"));
                         return s;
                       }() +
                       "v2"),
       "n", false},
      {"UTF-8 flag ignores the unicode path", "gr\xC3\xBC\xC3\x9F", 0x800,
       unicode_path_extra("gr\xC3\xBC\xC3\x9F", "x"), "gr\xC3\xBC\xC3\x9F", false},
      {"UTF-8 flag, bad bytes", "\xC3(", 0x800, "", "Unsupported(\"an entry name is not UTF-8\")", false},
      {"UTF-8 flag, overlong", "\xC0\xAF", 0x800, "", "Unsupported(\"an entry name is not UTF-8\")", false},
      {"UTF-8 flag, surrogate", "\xED\xA0\x80", 0x800, "", "Unsupported(\"an entry name is not UTF-8\")", false},
      {"unicode path not UTF-8", "n", 0, unicode_path_extra("n", "\xFF"),
       "Unsupported(\"an entry's Unicode Path is not UTF-8\")", false},
  };
  for (const auto& c : cases) {
    FakeEntry e = file(c.raw);
    e.flags = c.flags;
    e.central_extra = c.extra;
    auto zip = open_bytes(build_zip({e}));
    // rfind with position 0 tests for a prefix. Expected strings that start with "Unsupported("
    // are errors, not names.
    if (std::string(c.expected).rfind("Unsupported(", 0) == 0) {
      EXPECT_EQ(error_of(zip), c.expected) << c.what;
      continue;
    }
    ASSERT_TRUE(zip.ok()) << c.what << ": " << error_of(zip);
    EXPECT_EQ(zip->entries[0].name, c.expected) << c.what;
    EXPECT_EQ(zip->entries[0].is_dir, c.is_dir) << c.what;
  }
  EXPECT_EQ(cp437_to_string(bytes_of(std::string("\x81"))), "\xC3\xBC");
  // Bytes below 0x80, 0x7F included, are passed through unchanged.
  EXPECT_EQ(cp437_to_string(bytes_of(std::string("A\x7F"))), "A\x7F");
}

// Info-ZIP zip and other Unix tools store a name's own bytes without the UTF-8 flag; DOS and Windows
// tools store the OEM code page. The host byte of "version made by" tells them apart.
TEST(ZipEntries, NamesAsTheHostThatMadeThemStoredThem) {
  const std::string utf8 =
      "gr\xC3\xBC\xC3\x9F"
      "e-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // grüße-日本.txt
  // The UTF-8 bytes read as code page 437 characters. This is what the reader must give for a name
  // from a host whose names it takes as code page 437.
  const std::string as437 = cp437_to_string(bytes_of(utf8));
  const std::string raw437 = "\x81.txt";
  struct Case {
    const char* what;
    uint8_t host;
    uint16_t flags;
    std::string raw;
    std::string extra;
    std::string expected;  // the name, or the error
  };
  // Unix, OS X and Amiga names are kept as their bytes when they are valid UTF-8 and read as code
  // page 437 otherwise. The DOS, OS/2 and Windows hosts always get code page 437. A matching
  // Unicode Path or the UTF-8 flag wins for any host.
  const Case cases[] = {
      {"Unix, UTF-8 bytes", 3, 0, utf8, "", utf8},
      {"Unix, bytes that are not UTF-8", 3, 0, raw437, "", "\xC3\xBC.txt"},
      {"OS X, UTF-8 bytes", 19, 0, utf8, "", utf8},
      {"Amiga, UTF-8 bytes", 1, 0, utf8, "", utf8},
      {"MS-DOS FAT, UTF-8 bytes", 0, 0, utf8, "", as437},
      {"OS/2 HPFS", 6, 0, utf8, "", as437},
      {"NTFS as PKWARE numbers it", 10, 0, utf8, "", as437},
      {"NTFS as Info-ZIP numbers it", 11, 0, utf8, "", as437},
      {"VFAT", 14, 0, utf8, "", as437},
      {"Unix, matching Unicode Path", 3, 0, utf8, unicode_path_extra(utf8, "caf\xC3\xA9"), "caf\xC3\xA9"},
      {"Unix, mismatching Unicode Path", 3, 0, utf8, unicode_path_extra(utf8, "caf\xC3\xA9", 1), utf8},
      {"FAT, matching Unicode Path", 0, 0, raw437, unicode_path_extra(raw437, utf8), utf8},
      {"FAT, UTF-8 flag", 0, 0x800, utf8, "", utf8},
      {"Unix, UTF-8 flag, bytes not UTF-8", 3, 0x800, raw437, "", "Unsupported(\"an entry name is not UTF-8\")"},
  };
  for (const auto& c : cases) {
    FakeEntry e = file(c.raw);
    // The host number goes in the high byte of "version made by". The low byte is a version number
    // of 30.
    e.made_by = static_cast<uint16_t>((c.host << 8) | 30);
    e.flags = c.flags;
    e.central_extra = c.extra;
    auto zip = open_bytes(build_zip({e}));
    if (c.expected.rfind("Unsupported(", 0) == 0) {
      EXPECT_EQ(error_of(zip), c.expected) << c.what;
      continue;
    }
    ASSERT_TRUE(zip.ok()) << c.what << ": " << error_of(zip);
    EXPECT_EQ(zip->entries[0].name, c.expected) << c.what;
  }
}

// Entries that share bytes of the file would let a few kilobytes stand for gigabytes; a local header
// that names another file than the central record would extract under a name other tools do not show.
TEST(ZipOpen, EntriesThatShareBytesAreRefused) {
  const std::string overlap = "Damaged(\"two entries overlap in the file\")";
  // Forty central records pointing at one local entry.
  FakeEntry one = file("big.txt", std::string(1000, 'x'));
  std::string forty = local_header(one) + one.data;
  const size_t cd_offset = forty.size();
  for (int i = 0; i < 40; ++i) {
    FakeEntry named = one;
    named.name = "big.txt";
    forty += central_record(named, 0);
  }
  forty += end_record(40, forty.size() - cd_offset, cd_offset);
  EXPECT_EQ(error_of(open_bytes(forty)), overlap) << "forty records, one entry";

  FakeEntry a = file("a.txt", "0123456789");
  FakeEntry b = file("b.txt", "abc");
  // The second record points into the first entry's data.
  FakeEntry inside = b;
  // a's data begins at 35 (30 + 5), so offset 39 points at its fifth byte.
  inside.offset32 = 30 + 5 + 4;
  EXPECT_EQ(error_of(open_bytes(build_zip({a, inside}))), overlap) << "an offset inside another entry's data";
  // The first entry claims one byte of the next entry's header.
  FakeEntry longer = a;
  // With a compressed size of 11, a's data ends at 46, one byte into b's header at 45.
  longer.csize32 = static_cast<uint32_t>(a.data.size() + 1);
  EXPECT_EQ(error_of(open_bytes(build_zip({longer, b}))), overlap) << "one byte too long";
  // In the directory's order or not, side by side is fine.
  auto both = open_bytes(build_zip({a, b}));
  ASSERT_TRUE(both.ok()) << error_of(both);
  // Each entry's local header and data check out with no overhead.
  for (const ZipEntry& e : both->entries) EXPECT_TRUE(check_entry_local_header(*both, e, 0).ok()) << e.name;

  // Only the local header says how long its extra field is: the first entry's data then runs into the
  // next entry, which the directory alone cannot show.
  FakeEntry padded = a;
  padded.local_extra = std::string(8, '\0');
  FakeEntry next = b;
  // Offset 45 is where a's data would end without the local extra. With the 8 extra bytes the data
  // runs from 43 to 53, over b's claimed header.
  next.offset32 = 30 + 5 + 10;
  auto shifted = open_bytes(build_zip({padded, next}));
  ASSERT_TRUE(shifted.ok()) << error_of(shifted);
  auto r = check_entry_local_header(*shifted, shifted->entries[0], 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().variant_name(), overlap);
  // The same entry with its extra field, where nothing follows too closely.
  auto fits = open_bytes(build_zip({padded, b}));
  ASSERT_TRUE(fits.ok()) << error_of(fits);
  auto start = check_entry_local_header(*fits, fits->entries[0], 0);
  ASSERT_TRUE(start.ok()) << start.error().variant_name();
  // The 8 extra bytes move the start of the data past the name.
  EXPECT_EQ(*start, 30u + 5 + 8);

  const std::string differs = "Damaged(\"an entry's local name differs from its central name\")";
  // A different name, a longer one and a shorter one: each must be refused, not matched by prefix.
  for (const std::string& local : {std::string("b.txt"), std::string("a.txt2"), std::string("a.tx")}) {
    FakeEntry renamed = a;
    renamed.local_name = local;
    auto zip = open_bytes(build_zip({renamed}));
    ASSERT_TRUE(zip.ok()) << error_of(zip);
    auto checked = check_entry_local_header(*zip, zip->entries[0], 0);
    ASSERT_FALSE(checked.ok()) << local;
    EXPECT_EQ(checked.error().variant_name(), differs) << local;
  }
}

// The overlap checks at their boundary: the next local header exactly where an entry ends is fine, one
// byte before it is refused, whether the directory's lengths show it or only the local extra field does.
TEST(ZipOpen, EntriesOverlapFromTheirFirstSharedByte) {
  const std::string overlap = "Damaged(\"two entries overlap in the file\")";
  const FakeEntry a = file("a.txt", "0123456789");
  FakeEntry padded = a;
  padded.local_extra = std::string(8, '\0');
  for (const bool extra : {false, true}) {
    const FakeEntry& first = extra ? padded : a;
    // The end of the first entry's data: 45 without the local extra, 53 with it.
    const uint32_t end = static_cast<uint32_t>(30 + 5 + first.local_extra.size() + 10);
    for (const uint32_t next_at : {end, end - 1}) {
      SCOPED_TRACE(std::string(extra ? "local extra field, " : "directory's lengths, ") +
                   (next_at == end ? "exactly at the end" : "one byte before"));
      FakeEntry next = file("b.txt", "abc");
      next.offset32 = next_at;
      auto zip = open_bytes(build_zip({first, next}));
      // The directory's own lengths already show the one-byte overlap, so opening refuses it. When
      // the overlap comes only from the local extra, opening succeeds and only the local header
      // check can catch it.
      if (!extra && next_at != end) {
        EXPECT_EQ(error_of(zip), overlap);
        continue;
      }
      ASSERT_TRUE(zip.ok()) << error_of(zip);
      auto checked = check_entry_local_header(*zip, zip->entries[0], 0);
      if (next_at == end) {
        ASSERT_TRUE(checked.ok()) << checked.error().variant_name();
        // end - 10 is the start of the data, because the first entry holds 10 data bytes.
        EXPECT_EQ(*checked, end - 10);
      } else {
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error().variant_name(), overlap);
      }
    }
  }
}

TEST(ZipEntries, ModificationTimes) {
  struct Case {
    const char* what;
    std::string extra;
    uint16_t dos_time, dos_date;
    std::optional<int64_t> expected;
  };
  // An extended timestamp with its mtime flag set wins over the DOS fields, and its 32 bits are
  // read as unsigned. When the timestamp is unusable the DOS date is used. A DOS month of 0 gives
  // no time at all.
  const Case cases[] = {
      {"extended timestamp", timestamp_extra(1600000000), 0, 0x21, 1600000000},
      {"unsigned, not before 1970", timestamp_extra(0xFFFFFFFF), 0, 0x21, 4294967295},
      {"DOS time in UTC", "", 0x6355, 0x512D, 1600000000 - 40 + 42},  // 2020-09-13 12:26:42
      {"timestamp without the mtime flag", extra(0x5455, std::string("\x02\x00\x00\x00\x00", 5)), 0, 0x21, 315532800},
      {"timestamp too short", extra(0x5455, std::string("\x01\x00\x00\x00", 4)), 0, 0x21, 315532800},
      {"DOS date with month 0", "", 0, 0x0001, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeEntry e = file("t");
    e.central_extra = c.extra;
    e.dos_time = c.dos_time;
    e.dos_date = c.dos_date;
    ZipEntry parsed = parse_one(e);
    EXPECT_EQ(parsed.modified.has_value(), c.expected.has_value()) << c.what;
    if (parsed.modified && c.expected) {
      EXPECT_EQ(parsed.modified->sec, *c.expected) << c.what;
      EXPECT_EQ(parsed.modified->nsec, 0u) << c.what;
    }
    // The raw DOS time is kept unchanged in every case, including when a timestamp replaced it.
    EXPECT_EQ(parsed.dos_time, c.dos_time);
  }
}

TEST(ZipCheckOpenable, NamesAreQuotedWithControlCharactersEscaped) {
  auto entry = [](uint16_t flags, uint16_t method) {
    FakeEntry e = file("\x1b]0;owned\x07\r\n.txt", "x");
    e.flags = flags;
    e.method = method;
    return e;
  };
  // Control bytes, ESC, BEL, CR and LF among them, are written as \x and two lowercase hex digits.
  // Printable bytes stay as they are.
  const std::string shown = "\\x1b]0;owned\\x07\\x0d\\x0a.txt";
  const struct {
    FakeEntry entry;
    std::string text;
  } cases[] = {
      {entry(0x41, 8), shown + " uses an encryption this reader does not open"},
      {entry(0, 8), shown + " is not encrypted, in a zip that has encrypted entries"},
      {entry(1, 14), shown + " uses compression method 14"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // This encrypted second entry sets has_encrypted_entries, which makes the plain case an error.
    FakeEntry encrypted = file("other", "y");
    encrypted.flags = 1;
    auto zip = open_bytes(build_zip({c.entry, encrypted}));
    ASSERT_TRUE(zip.ok()) << error_of(zip);
    auto r = check_openable(*zip, zip->entries[0]);
    ASSERT_FALSE(r.ok());
    // text() is checked, not variant_name(), so the wording of each refusal is pinned down
    // exactly.
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(ZipCheckOpenable, FoldersEncryptionPlainFilesAndMethods) {
  auto entry = [](const std::string& name, uint16_t flags, uint16_t method, const std::string& extra_field,
                  const std::string& data = "data") {
    FakeEntry e = file(name, data);
    e.flags = flags;
    e.method = method;
    e.central_extra = extra_field;
    return e;
  };
  const std::string aes = aes_extra(2, 3, 8);
  // A folder or an empty plain entry is openable whatever its flags or method. Encrypted entries
  // must use a method the reader supports, whether the header or the AES field carries it. A plain
  // entry with data is refused once the zip holds encrypted entries.
  auto encrypted = open_bytes(build_zip({
      entry("dir/", 0x41, 99, ""),    // a folder with hostile flags
      entry("aes", 1, 99, aes),       // fine
      entry("strong", 0x41, 8, ""),   // unsupported encryption
      entry("empty", 0, 12, "", ""),  // plain and empty: openable, whatever its method
      entry("plain", 0, 0, "", "x"),  // plain and not empty, among encrypted entries
      entry("zc-lzma", 1, 14, ""),    // ZipCrypto over method 14
      entry("aes-bzip2", 1, 99, aes_extra(2, 3, 12)),
  }));
  ASSERT_TRUE(encrypted.ok());
  EXPECT_TRUE(encrypted->has_encrypted_entries);
  const char* expected[] = {
      "ok",
      "ok",
      "Unsupported(\"strong uses an encryption this reader does not open\")",
      "ok",
      "Unsupported(\"plain is not encrypted, in a zip that has encrypted entries\")",
      "Unsupported(\"zc-lzma uses compression method 14\")",
      "Unsupported(\"aes-bzip2 uses compression method 12\")",
  };
  for (size_t i = 0; i < encrypted->entries.size(); ++i) {
    auto r = check_openable(*encrypted, encrypted->entries[i]);
    EXPECT_EQ(r.ok() ? "ok" : r.error().variant_name(), expected[i]) << encrypted->entries[i].name;
  }

  // Nothing here has flag bit 0. So b's 99 is taken as a compression method, which the reader does
  // not support.
  auto plain = open_bytes(build_zip({entry("a", 0, 8, ""), entry("b", 0, 99, aes), entry("c", 0, 0, "")}));
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain->has_encrypted_entries);
  EXPECT_TRUE(check_openable(*plain, plain->entries[0]).ok());
  EXPECT_EQ(check_openable(*plain, plain->entries[1]).error().variant_name(),
            "Unsupported(\"b uses compression method 99\")");
  EXPECT_TRUE(check_openable(*plain, plain->entries[2]).ok());
}

TEST(ZipOpen, OverheadOfEachEncryption) {
  EXPECT_EQ(zip_entry_overhead({ZipEncryption::None{}}), 0u);
  // ZipCrypto puts a 12-byte header before the data.
  EXPECT_EQ(zip_entry_overhead({ZipEncryption::ZipCrypto{8}}), 12u);
  // AES adds a salt, a 2-byte verifier and a 10-byte code: with salts of 8, 12 and 16 bytes that
  // gives 20, 24 and 28. The vendor version does not change it.
  EXPECT_EQ(zip_entry_overhead({ZipEncryption::Aes{8, AesStrength::Aes128, AesVendorVersion::Ae1}}), 20u);
  EXPECT_EQ(zip_entry_overhead({ZipEncryption::Aes{8, AesStrength::Aes192, AesVendorVersion::Ae1}}), 24u);
  EXPECT_EQ(zip_entry_overhead({ZipEncryption::Aes{8, AesStrength::Aes256, AesVendorVersion::Ae2}}), 28u);
}

namespace {

size_t open_descriptors() {
  size_t n = 0;
  // The listing also counts ".", ".." and the descriptor opendir itself holds. These are the same
  // in every call, so differences between calls are exact.
  DIR* d = ::opendir("/proc/self/fd");
  while (::readdir(d) != nullptr) ++n;
  ::closedir(d);
  return n;
}

}  // namespace

TEST(ZipOpen, FailedOpenClosesTheFile) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "bad.zip", std::string(100, 'x'));
  const size_t before = open_descriptors();
  auto reader = BufferedFileReader::open(dir / "bad.zip", 8192);
  ASSERT_TRUE(reader.ok());
  // Opening the reader holds exactly one more descriptor.
  EXPECT_EQ(open_descriptors(), before + 1);
  // open_zip takes ownership of the reader, so a failed open has to close the file itself for the
  // count to return.
  auto zip = open_zip(std::make_unique<BufferedFileReader>(std::move(reader).value()));
  ASSERT_FALSE(zip.ok());
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ZipOpen, TruncatedAndCorruptedArchivesNeverCrash) {
  // Every prefix of a small real archive, and every byte of it replaced, opens or fails cleanly; what
  // opens is read through every entry without a crash.
  FakeEntry a = file("a.txt", "hello");
  // A folder with no data and a CRC of 0, so the archive holds a file, a folder and an AES-128
  // entry that also carries a timestamp field.
  FakeEntry b = file("dir/");
  b.data = "";
  b.crc = 0;
  FakeEntry c = file("c.bin", "ciphertext and more");
  c.flags = 1;
  c.method = 99;
  c.central_extra = aes_extra(2, 1, 0) + timestamp_extra(5);
  const std::string good = build_zip({a, b, c});
  // Every strict prefix, the empty one included, must fail as Damaged or Unsupported, never with
  // another kind of error.
  for (size_t len = 0; len < good.size(); ++len) {
    auto zip = open_bytes(good.substr(0, len));
    ASSERT_FALSE(zip.ok()) << len;
    EXPECT_TRUE(zip.error().is(ArchiveError::Case::Damaged) || zip.error().is(ArchiveError::Case::Unsupported)) << len;
  }
  for (size_t at = 0; at < good.size(); ++at) {
    // Each byte is replaced in turn by 0x00, 0xFF and 0x7F.
    for (char v : {'\x00', '\xFF', '\x7F'}) {
      std::string bytes = good;
      bytes[at] = v;
      auto zip = open_bytes(bytes);
      if (!zip.ok()) continue;
      // The results are discarded. The only check is that reading every entry, with a wrong
      // passphrase, returns at all.
      for (size_t i = 0; i < zip->entries.size(); ++i) (void)read_entry(*zip, i, "pw");
    }
  }
}
