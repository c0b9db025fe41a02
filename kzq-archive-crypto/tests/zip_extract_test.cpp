// Zip extraction: hand-built archives, well-formed and hostile, extracted into a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "kzq/platform.hpp"
#include "kzq/staging.hpp"
#include "zip/zipcrypto/zip_crypto.hpp"
#include "kzq/zip_extract.hpp"
#include "test_support.hpp"
#include "zip/zlib_alloc.hpp"
#include "zip_extract_fixtures.hpp"
#include "memory_io.hpp"

using namespace kzq;
using namespace testing_support;
using zipfix::build_zip;
using zipfix::FakeEntry;
using zipx::aes_entry;
using zipx::AesOptions;
using zipx::deflated;
using zipx::extract_bytes;
using zipx::folder;
using zipx::names_in;
using zipx::stored;
using zipx::zipcrypto_entry;

namespace {

// expect_error compares these texts exactly, so each must match the library's wording character
// for character.
constexpr const char* kUnsafe = "an entry name is unsafe to write to disk";
constexpr const char* kTwice = "the archive names the same file twice";
constexpr const char* kLarger = "an entry is larger than its directory states";
constexpr const char* kNotSize = "an entry is not the size its directory states";
constexpr const char* kCrc = "an entry's CRC-32 does not match";
constexpr const char* kCorrupt = "an entry's compressed data is corrupt";
constexpr const char* kAuth = "an entry failed authentication";
constexpr const char* kChanged = "the zip changed while it was being read";
const std::string kPass = "correct horse";

// Builds a zip64 extended-information extra (ID 0x0001) from 64-bit values in the order given; the
// reader takes them for the 32-bit fields that are 0xFFFFFFFF.
std::string zip64_extra(const std::vector<uint64_t>& values) {
  std::string d;
  for (uint64_t v : values) zipfix::put64(d, v);
  return zipfix::extra(0x0001, d);
}

// An entry whose central directory claims `size` bytes through a zip64 field.
FakeEntry claiming(FakeEntry e, uint64_t size) {
  // Setting usize32 to 0xFFFFFFFF sends the reader to the zip64 field for the uncompressed size,
  // which is the only value given there.
  e.usize32 = 0xFFFFFFFF;
  e.central_extra += zip64_extra({size});
  return e;
}

FakeEntry with_crc(FakeEntry e, uint32_t crc) {
  e.crc = crc;
  return e;
}

FakeEntry with_usize(FakeEntry e, uint32_t size) {
  e.usize32 = size;
  return e;
}

// A salt of the strength's length filled with one character makes the derived keys repeatable,
// which the wrong-passphrase test relies on.
std::string fixed_salt(AesStrength s, char c = 's') { return std::string(aes_salt_length(s), c); }

AesOptions aes_options(AesStrength strength, AesVendorVersion vendor, uint16_t method) {
  AesOptions s;
  s.strength = strength;
  s.vendor = vendor;
  s.method = method;
  s.salt = fixed_salt(strength);
  return s;
}

// Both the case and the exact text are compared, and variant_name is printed on a mismatch so the
// whole error shows.
void expect_error(const ArchiveResult<uint64_t>& r, ArchiveError::Case kind, const std::string& text = "") {
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), kind) << r.error().variant_name();
  EXPECT_EQ(r.error().text(), text) << r.error().variant_name();
}

// Where the data of the n-th entry of build_zip's layout starts (local headers carry no extras).
size_t data_start(const std::vector<FakeEntry>& entries, size_t n) {
  // Each local header is 30 fixed bytes plus the name. For a single entry named f.bin, this gives
  // 30 + 5 = 35 as the start of its data.
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) at += 30 + entries[i].name.size() + entries[i].data.size();
  return at + 30 + entries[n].name.size();
}

// Opens the zip and extracts one entry into a writer, so the test sees exactly which bytes would
// reach an output. Errors from opening are returned as they are.
ArchiveResult<uint64_t> entry_into(const std::string& zip, size_t index, zipx::RecordingWriter& out,
                                   const std::string& pass) {
  auto archive = zipfix::open_bytes(zip);
  if (!archive.ok()) return std::move(archive).error();
  Control control;
  return extract_entry(*archive, index, out, zipfix::bytes_of(pass), control);
}

}  // namespace

TEST(ZipExtract, FilesFoldersTimesAndEvents) {
  TempDir tmp;
  const std::string big = pseudo_random_bytes(200000, 3) + std::string(100000, 'q');
  FakeEntry timed = stored("docs/a.txt", "alpha");
  // The timestamp extra in the central record gives a.txt its mtime directly.
  timed.central_extra = zipfix::timestamp_extra(1600000000);
  FakeEntry dos = deflated("docs/sub/b.bin", big);
  // DOS seconds are stored halved, so 20 in the low five bits means 40 seconds. Together with the
  // date below, this matches the timestamp given to a.txt, and both files are expected to show it.
  dos.dos_time = (12 << 11) | (26 << 5) | 20;  // 12:26:40
  dos.dos_date = ((2020 - 1980) << 9) | (9 << 5) | 13;
  const std::vector<FakeEntry> entries = {folder("docs/"), timed, dos, folder("empty/"), stored("top", "")};
  auto x = extract_bytes(build_zip(entries), tmp / "out");
  ASSERT_TRUE(x.result.ok()) << x.result.error().message();
  // Only file bytes are counted: 5 for alpha plus big, while the folders and the empty top add
  // nothing.
  EXPECT_EQ(*x.result, 5 + big.size());
  EXPECT_EQ(x.progress, 5 + big.size());

  // tmp holds nothing but out, so no staging folder is left after a successful extraction.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
  EXPECT_EQ(read_file(tmp / "out" / "docs" / "a.txt"), "alpha");
  EXPECT_EQ(read_file(tmp / "out" / "docs" / "sub" / "b.bin"), big);
  EXPECT_EQ(read_file(tmp / "out" / "top"), "");
  EXPECT_TRUE(fs::is_directory(tmp / "out" / "empty"));
  for (const char* name : {"docs/a.txt", "docs/sub/b.bin"}) {
    auto meta = platform::symlink_metadata(tmp / "out" / name);
    ASSERT_TRUE(meta.ok());
    EXPECT_EQ(meta->mtime_sec, 1600000000) << name;
    EXPECT_EQ(meta->mtime_nsec, 0u);
    EXPECT_TRUE(meta->is_file());
    // Extracted files carry no execute bits.
    EXPECT_EQ(meta->mode & 0111, 0u) << name;
  }

  ASSERT_EQ(x.plans.size(), 1u);
  EXPECT_EQ(x.plans[0].entries, 5u);
  EXPECT_EQ(x.plans[0].bytes, 5 + big.size());
  ASSERT_EQ(x.entries.size(), 5u);
  // Entry events keep archive order and index, folders included, so index 2 is the deflated file
  // and index 3 the empty folder.
  EXPECT_EQ(x.entries[2].index, 2u);
  EXPECT_EQ(x.entries[2].name, "docs/sub/b.bin");
  EXPECT_EQ(x.entries[2].size, big.size());
  EXPECT_FALSE(x.entries[2].is_dir);
  EXPECT_TRUE(x.entries[3].is_dir);
}

TEST(ZipExtract, EmptyArchiveAndFoldersOnly) {
  TempDir tmp;
  // An archive with no entries still creates the destination, left empty.
  auto empty = extract_bytes(build_zip({}), tmp / "empty");
  ASSERT_TRUE(empty.result.ok());
  EXPECT_EQ(*empty.result, 0u);
  EXPECT_TRUE(fs::is_empty(tmp / "empty"));

  // A folder named twice (a/ here) is accepted, and c/d/ without c/ gets its parent created.
  auto dirs = extract_bytes(build_zip({folder("a/"), folder("a/b/"), folder("c/d/"), folder("a/")}), tmp / "dirs");
  ASSERT_TRUE(dirs.result.ok()) << dirs.result.error().message();
  EXPECT_EQ(*dirs.result, 0u);
  EXPECT_TRUE(fs::is_directory(tmp / "dirs" / "a" / "b"));
  EXPECT_TRUE(fs::is_directory(tmp / "dirs" / "c" / "d"));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"dirs", "empty"}));
}

TEST(ZipExtract, UnsafeNamesRefuseTheWholeArchiveBeforeAnythingIsWritten) {
  // The names cover empty and absolute names, empty and . or .. components, reserved device names
  // in any case and with extensions, a drive prefix, a backslash and an embedded NUL.
  const std::string names[] = {"",
                               "/",
                               "/a",
                               "a//b",
                               "./a",
                               "a/../b",
                               "a/.",
                               "..",
                               "../x",
                               "dir//",
                               "con",
                               "Con.txt",
                               "nul.tar.gz",
                               "com1",
                               "LPT9.log",
                               "aux/readme",
                               "C:x",
                               "a\\b",
                               std::string("a\0b", 3)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    TempDir tmp;
    // fine.txt comes first, so an empty tmp shows that the refusal happens before even a good
    // entry is written.
    auto x = extract_bytes(build_zip({stored("fine.txt", "ok"), stored(name, "bad")}), tmp / "out");
    expect_error(x.result, ArchiveError::Case::Damaged, kUnsafe);
    // The absence of a plan event shows that every name was checked before extraction was planned.
    EXPECT_TRUE(x.plans.empty());
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(ZipExtract, TheSameNameTwiceInEitherOrder) {
  // Each list clashes as paths: the same name twice, a file and a folder of one name in either
  // order, or a file where another entry needs a folder, at one level or deeper.
  const std::vector<std::vector<FakeEntry>> clashes = {
      {stored("a", "1"), stored("a", "2")},
      {folder("a/"), stored("a", "2")},
      {stored("a", "1"), folder("a/")},
      {stored("a", "1"), stored("a/b", "2")},
      {stored("a/b", "1"), stored("a/b/c/d", "2")},
      {stored("a", "1"), folder("a/b/")},
      {stored("x/a", "1"), folder("x/"), stored("x/a/b", "2")},
  };
  for (const auto& entries : clashes) {
    SCOPED_TRACE(entries[0].name + " then " + entries.back().name);
    TempDir tmp;
    auto x = extract_bytes(build_zip(entries), tmp / "out");
    expect_error(x.result, ArchiveError::Case::Damaged, kTwice);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(ZipExtract, HostileArchivesGiveTheirExactErrors) {
  using C = ArchiveError::Case;
  struct Case {
    const char* what;
    std::string zip;
    C kind;
    std::string text;
  };
  const FakeEntry hello = stored("h.txt", "hello");
  const FakeEntry hello_z = deflated("h.txt", "hello, hello, hello");
  FakeEntry cut_z = hello_z;
  // Half of the deflate stream ends it early, and the 0xFF bytes in junk_z form no stream inflate
  // accepts.
  cut_z.data.resize(cut_z.data.size() / 2);
  FakeEntry junk_z = hello_z;
  junk_z.data = "\xFF\xFF\xFF\xFF\xFF\xFF";
  FakeEntry bzip = stored("b.bz2", "BZh91AY&SY");
  bzip.method = 12;
  FakeEntry strong = stored("s.bin", "xxxxxxxxxxxxxxxx");
  // 0x0041 sets the encryption bit together with bit 6, the strong-encryption flag.
  strong.flags = 0x0041;
  FakeEntry far_offset = hello;
  far_offset.offset32 = 0xFFFFFFFF;
  // An offset near 2^64 taken from the zip64 field makes the local header's end overflow, and this
  // is reported as cut short.
  far_offset.central_extra = zip64_extra({0xFFFFFFFFFFFFFFF0ull});
  FakeEntry huge_csize = hello;
  huge_csize.csize32 = 0xFFFFFFFF;
  huge_csize.central_extra = zip64_extra({0xFFFFFFFFFFFFFFFFull});
  FakeEntry short_zip64 = hello;
  short_zip64.usize32 = 0xFFFFFFFF;
  // A four-byte zip64 field cannot supply the 8-byte size that usize32's 0xFFFFFFFF asks for.
  short_zip64.central_extra = zipfix::extra(0x0001, "1234");
  FakeEntry inside = stored("k.txt", "hello");
  inside.offset32 = 32;  // inside the first entry's data
  FakeEntry nowhere = hello;
  // Offset 1 falls inside the first local header itself, so no header starts there.
  nowhere.offset32 = 1;

  // A zip64 end record whose offset points past the end of 64-bit space.
  std::string z64_overflow;
  {
    std::string body = build_zip({hello});
    // The 22-byte end record is dropped and rebuilt with a count of 0xFFFF, which sends the reader
    // to a zip64 locator pointing near 2^64. cd_offset is the one local header (30 + 5-byte name)
    // plus its 5 data bytes.
    body.resize(body.size() - 22);
    const size_t cd_offset = 30 + 5 + 5;
    zipfix::EndRecord forced;
    forced.count = 0xFFFF;
    z64_overflow = body + zipfix::zip64_locator(0xFFFFFFFFFFFFFFF0ull) +
                   zipfix::end_record(1, body.size() - cd_offset, cd_offset, forced);
  }
  std::string cd_overflow;
  {
    std::string body = build_zip({hello});
    body.resize(body.size() - 22);
    const size_t record = body.size();
    zipfix::EndRecord forced;
    forced.count = 0xFFFF;
    // Here the locator is in range, but the zip64 end record places the directory near 2^64.
    cd_overflow = body + zipfix::zip64_end_record(1, 100, 0xFFFFFFFFFFFFFF00ull) + zipfix::zip64_locator(record) +
                  zipfix::end_record(1, 0, 0, forced);
  }
  // This end record counts two entries over a directory that holds one.
  zipfix::EndRecord two;
  two.count = 2;

  const std::vector<Case> cases = {
      {"stored one byte short", build_zip({with_usize(hello, 6)}), C::Damaged, kNotSize},
      {"stored one byte over", build_zip({with_usize(hello, 4)}), C::Damaged, kLarger},
      {"inflates one byte short", build_zip({with_usize(hello_z, 20)}), C::Damaged, kNotSize},
      {"inflates one byte over", build_zip({with_usize(hello_z, 18)}), C::Damaged, kLarger},
      {"claims 2^62 bytes", build_zip({claiming(hello, 1ull << 62)}), C::Damaged, kNotSize},
      {"deflated claims 2^62", build_zip({claiming(hello_z, 1ull << 62)}), C::Damaged, kNotSize},
      {"wrong crc", build_zip({with_crc(hello, hello.crc ^ 1)}), C::Damaged, kCrc},
      {"deflate cut short", build_zip({cut_z}), C::Damaged, kCorrupt},
      {"deflate garbage", build_zip({junk_z}), C::Damaged, kCorrupt},
      {"unknown method", build_zip({bzip}), C::Unsupported, "b.bz2 uses compression method 12"},
      {"strong encryption", build_zip({strong}), C::Unsupported, "s.bin uses an encryption this reader does not open"},
      {"directory too small", build_zip({hello}, two), C::Damaged,
       "the central directory is too small for its entry count"},
      {"local header past 2^64", build_zip({far_offset}), C::Damaged, "a local header is cut short"},
      {"compressed size 2^64-1", build_zip({huge_csize}), C::Damaged, "an entry's stored size is out of range"},
      {"zip64 field short", build_zip({short_zip64}), C::Damaged, "a zip64 field is cut short"},
      {"zip64 end record offset overflows", z64_overflow, C::Damaged, "the zip64 end record is out of range"},
      {"directory offset overflows", cd_overflow, C::Damaged, "the central directory is out of range"},
      {"local header inside another entry", build_zip({hello, stored("i.txt", "x"), inside}), C::Damaged,
       "two entries overlap in the file"},
      {"local header at a wrong offset", build_zip({nowhere}), C::Damaged, "a local header is missing"},
      {"not a zip", std::string(100, 'x'), C::Unsupported, "not a zip file (no end of central directory record)"},
  };
  // Every case must fail with its own kind and text and leave tmp empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto x = extract_bytes(c.zip, tmp / "out");
    expect_error(x.result, c.kind, c.text);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(ZipExtract, EntriesSharingTheirDataAreRefusedAsDamaged) {
  // Two names for one local header: a few bytes would stand for many copies of a large file.
  TempDir tmp;
  const std::string plain = pseudo_random_bytes(1000, 9);
  std::string zip;
  {
    FakeEntry a = deflated("a.bin", plain);
    const std::string local = zipfix::local_header(a) + a.data;
    FakeEntry b = a;
    b.name = "b.bin";
    // Both central records point at offset 0, so the second entry's data range is identical to the
    // first's.
    const std::string cd = zipfix::central_record(a, 0) + zipfix::central_record(b, 0);
    zip = local + cd + zipfix::end_record(2, cd.size(), local.size());
  }
  auto x = extract_bytes(zip, tmp / "out");
  expect_error(x.result, ArchiveError::Case::Damaged, "two entries overlap in the file");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ZipExtract, TruncatedAndShiftedArchivesNeverSucceedWrongly) {
  const std::string plain = "some text that compresses, some text that compresses";
  // One plain archive, and one with a ZipCrypto stored entry and an AES deflated entry; each is
  // cut at every length and has each single byte removed in turn.
  const std::vector<std::vector<FakeEntry>> archives = {
      {folder("d/"), stored("d/s.txt", plain), deflated("d/z.txt", plain)},
      {folder("d/"), zipcrypto_entry("d/s.txt", plain, kPass, 0), aes_entry("d/z.txt", plain, kPass)},
  };
  for (const auto& entries : archives) {
    const std::string zip = build_zip(entries);
    TempDir tmp;
    auto whole = extract_bytes(zip, tmp / "whole", kPass);
    ASSERT_TRUE(whole.result.ok()) << whole.result.error().message();
    auto check_same = [&](const fs::path& out) {
      for (const char* name : {"s.txt", "z.txt"}) EXPECT_EQ(read_file(out / "d" / name), plain) << name;
    };
    check_same(tmp / "whole");
    // Every proper prefix must fail without the destination being created.
    for (size_t len = 0; len < zip.size(); ++len) {
      auto x = extract_bytes(zip.substr(0, len), tmp / "cut", kPass);
      ASSERT_FALSE(x.result.ok()) << "cut at " << len;
      ASSERT_FALSE(fs::exists(tmp / "cut"));
    }
    // One byte taken out anywhere shifts every offset after it.
    for (size_t at = 0; at < zip.size(); ++at) {
      std::string shifted = zip;
      shifted.erase(at, 1);
      auto x = extract_bytes(shifted, tmp / "shifted", kPass);
      if (x.result.ok()) {
        // A name may have changed (a byte of it taken out, the next one taken in); contents never.
        for (const auto& file : fs::recursive_directory_iterator(tmp / "shifted")) {
          if (file.is_regular_file()) {
            EXPECT_EQ(read_file(file.path()), plain) << "byte " << at << " " << file.path();
          }
        }
        fs::remove_all(tmp / "shifted");
      }
      // After each attempt only whole remains, so a failure leaves neither a destination nor a
      // staging folder.
      ASSERT_EQ(names_in(tmp.path()), std::vector<std::string>{"whole"}) << "byte " << at;
    }
  }
}

// A folder's and an empty file's local header names them too, and other tools extract by that name:
// one that differs from the central record's is refused as for a file with data, before the archive
// counts as extracted.
TEST(ZipExtract, LocalNamesOfFoldersAndEmptyFilesAreCompared) {
  // The cases differ only in a mismatched local name: on a folder, on an empty file, and on an
  // empty file with stray data beside an AES entry.
  FakeEntry docs = folder("docs/");
  docs.local_name = "evil/";
  FakeEntry empty = stored("empty.txt", "");
  empty.local_name = "other.txt";
  FakeEntry stuffed = empty;
  stuffed.data = "never read";
  // A usize32 of 0 with data present gives an entry whose directory says it is empty.
  stuffed.usize32 = 0;
  const struct {
    const char* what;
    std::vector<FakeEntry> entries;
  } cases[] = {
      {"folder", {docs, stored("docs/a.txt", "a")}},
      {"empty file", {stored("a.txt", "a"), empty}},
      {"empty file beside encrypted ones", {aes_entry("secret.txt", "s3cret", kPass), stuffed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    auto x = extract_bytes(build_zip(c.entries), tmp / "out", kPass);
    expect_error(x.result, ArchiveError::Case::Damaged, "an entry's local name differs from its central name");
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(ZipExtract, EmptyPlainFiles) {
  TempDir tmp;
  // Inside an encrypted archive an empty plain file stays empty whatever its data holds.
  FakeEntry stuffed = stored("empty.txt", "");
  stuffed.data = "not really empty";
  stuffed.usize32 = 0;
  auto ok = extract_bytes(build_zip({aes_entry("secret.txt", "s3cret", kPass), stuffed}), tmp / "enc", kPass);
  ASSERT_TRUE(ok.result.ok()) << ok.result.error().message();
  EXPECT_EQ(read_file(tmp / "enc" / "empty.txt"), "");
  EXPECT_EQ(read_file(tmp / "enc" / "secret.txt"), "s3cret");

  // A 1-byte plain file there refuses the whole archive before anything is written.
  auto refused =
      extract_bytes(build_zip({aes_entry("secret.txt", "s3cret", kPass), stored("one", "1")}), tmp / "refused", kPass);
  expect_error(refused.result, ArchiveError::Case::Unsupported,
               "one is not encrypted, in a zip that has encrypted entries");
  EXPECT_FALSE(fs::exists(tmp / "refused"));

  // In a plain archive the same stuffed entry is larger than its directory states.
  auto larger = extract_bytes(build_zip({stuffed}), tmp / "larger");
  expect_error(larger.result, ArchiveError::Case::Damaged, kLarger);

  // An empty file under a method this reader cannot decode is known without its data.
  FakeEntry bzip = stored("e.bz2", "");
  bzip.method = 12;
  // The data is never decoded, because a size of 0 already settles the result. The CRC is still
  // checked, as the next case shows.
  bzip.data = "BZh9\x17\x72\x45\x38\x50\x90";
  bzip.usize32 = 0;
  auto empty = extract_bytes(build_zip({bzip}), tmp / "bz");
  ASSERT_TRUE(empty.result.ok()) << empty.result.error().message();
  EXPECT_EQ(read_file(tmp / "bz" / "e.bz2"), "");
  auto bad_crc = extract_bytes(build_zip({with_crc(bzip, 7)}), tmp / "bzcrc");
  expect_error(bad_crc.result, ArchiveError::Case::Damaged, kCrc);
  // The failed runs leave nothing behind; only the two successful destinations remain.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"bz", "enc"}));
}

TEST(ZipExtract, PlanBytesSaturate) {
  TempDir tmp;
  // Two claims of 2^63 add up to 2^64, which the plan reports as the largest uint64_t rather than
  // wrapping to 0.
  auto x = extract_bytes(build_zip({claiming(stored("a", "x"), 1ull << 63), claiming(stored("b", "y"), 1ull << 63)}),
                         tmp / "out");
  ASSERT_EQ(x.plans.size(), 1u);
  EXPECT_EQ(x.plans[0].entries, 2u);
  EXPECT_EQ(x.plans[0].bytes, std::numeric_limits<uint64_t>::max());
  expect_error(x.result, ArchiveError::Case::Damaged, kNotSize);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ZipExtract, DestinationThatExistsIsNeverTouched) {
  TempDir tmp;
  write_file(tmp / "out", "mine");
  auto x = extract_bytes(build_zip({stored("a", "1")}), tmp / "out");
  expect_error(x.result, ArchiveError::Case::InvalidInput, (tmp / "out").string() + " already exists");
  EXPECT_EQ(read_file(tmp / "out"), "mine");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
}

TEST(ZipExtract, CancelAtTheStartAndBetweenEntries) {
  TempDir tmp;
  const std::string zip = build_zip({stored("a", "1"), stored("b", "2"), stored("c", "3")});
  // A cancel flag that is already set stops the run before any plan event.
  std::atomic<uint8_t> cancel{1};
  auto at_start = zipx::extract_with(zipfix::memory(zip), tmp / "out", "", &cancel);
  expect_error(at_start.result, ArchiveError::Case::Cancelled);
  EXPECT_TRUE(at_start.plans.empty());

  cancel = 0;
  Control control;
  control.cancel = &cancel;
  // Raising the flag from the event for index 1 cancels between entries, and the files written
  // before that are not left in tmp.
  control.entry = [&](const EntryEvent& e) {
    if (e.index == 1) cancel = 1;
  };
  auto r = extract_zip(zipfix::memory(zip), tmp / "out", {}, control);
  expect_error(r, ArchiveError::Case::Cancelled);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ZipExtract, WinZipAesInEveryStrengthVersionAndMethod) {
  const std::string plain = pseudo_random_bytes(70000, 4) + std::string(70000, 'r');
  for (auto strength : {AesStrength::Aes128, AesStrength::Aes192, AesStrength::Aes256}) {
    for (auto vendor : {AesVendorVersion::Ae1, AesVendorVersion::Ae2}) {
      for (uint16_t method : {0, 8}) {
        SCOPED_TRACE(std::string(aes_strength_name(strength)) + aes_vendor_version_name(vendor) +
                     std::to_string(method));
        TempDir tmp;
        // Each combination writes a large file and an empty one, so the result counts only
        // plain.size().
        auto x = extract_bytes(build_zip({aes_entry("f.bin", plain, kPass, aes_options(strength, vendor, method)),
                                          aes_entry("e.txt", "", kPass, aes_options(strength, vendor, method))}),
                               tmp / "out", kPass);
        ASSERT_TRUE(x.result.ok()) << x.result.error().message();
        EXPECT_EQ(*x.result, plain.size());
        EXPECT_EQ(read_file(tmp / "out" / "f.bin"), plain);
        EXPECT_EQ(read_file(tmp / "out" / "e.txt"), "");
      }
    }
  }
}

TEST(ZipExtract, WinZipAesWrongPassphraseLeavesNothing) {
  TempDir tmp;
  const AesOptions s = aes_options(AesStrength::Aes256, AesVendorVersion::Ae2, 8);
  const std::string zip = build_zip({stored("plain-empty", ""), aes_entry("f.txt", "contents", kPass, s)});
  // With this fixed salt the wrong passphrase's verifier differs (checked, so the test cannot flake).
  const std::string wrong = "correct horse!";
  auto keys = derive_aes_keys(zipfix::bytes_of(wrong), zipfix::bytes_of(s.salt), s.strength);
  auto right = derive_aes_keys(zipfix::bytes_of(kPass), zipfix::bytes_of(s.salt), s.strength);
  // Deriving both key sets first confirms that the 2-byte verifiers differ, so the run must end in
  // WrongPassphrase rather than an authentication failure.
  ASSERT_NE(keys->verifier, right->verifier);
  auto x = extract_bytes(zip, tmp / "out", wrong);
  expect_error(x.result, ArchiveError::Case::WrongPassphrase);
  EXPECT_EQ(x.entries.size(), 2u);  // failed at the first encrypted file
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  zipx::RecordingWriter out;
  // Through extract_entry the same refusal arrives before any byte reaches the writer.
  expect_error(entry_into(zip, 1, out, wrong), ArchiveError::Case::WrongPassphrase);
  EXPECT_TRUE(out.bytes.empty());
}

TEST(ZipExtract, WinZipAesAuthenticationFailsBeforeAnyByteIsWritten) {
  const std::string plain = pseudo_random_bytes(300000, 6);
  for (uint16_t method : {0, 8}) {
    const std::vector<FakeEntry> entries = {
        aes_entry("f.bin", plain, kPass, aes_options(AesStrength::Aes128, AesVendorVersion::Ae2, method))};
    const std::string zip = build_zip(entries);
    // For AES-128 the salt is 8 bytes and the verifier 2, so the ciphertext starts 10 bytes into
    // the data, and the 10-byte code ends it. The flips land at the first ciphertext byte, one in
    // the middle, the last ciphertext byte, and the first and last bytes of the code.
    const size_t ciphertext = data_start(entries, 0) + 8 + 2;
    const size_t code = data_start(entries, 0) + entries[0].data.size() - 10;
    for (size_t at : {ciphertext, ciphertext + 70000, code - 1, code, code + 9}) {
      SCOPED_TRACE(std::to_string(method) + " at " + std::to_string(at));
      std::string flipped = zip;
      // Flipping one bit must make authentication fail before any byte is written, either to the
      // writer or to disk.
      flipped[at] ^= 0x20;
      zipx::RecordingWriter out;
      expect_error(entry_into(flipped, 0, out, kPass), ArchiveError::Case::Damaged, kAuth);
      EXPECT_TRUE(out.bytes.empty());
      TempDir tmp;
      expect_error(extract_bytes(flipped, tmp / "out", kPass).result, ArchiveError::Case::Damaged, kAuth);
      EXPECT_TRUE(fs::is_empty(tmp.path()));
    }
  }
}

TEST(ZipExtract, WinZipAesCrcOnlyForAe1) {
  TempDir tmp;
  const std::string plain = "twenty bytes or more, checked by CRC";
  FakeEntry ae1 = aes_entry("a.txt", plain, kPass, aes_options(AesStrength::Aes256, AesVendorVersion::Ae1, 8));
  // AE-1 keeps a CRC, so one flipped bit in it is reported as a CRC mismatch even though the code
  // still authenticates.
  auto x = extract_bytes(build_zip({with_crc(ae1, ae1.crc ^ 0x100)}), tmp / "ae1", kPass);
  expect_error(x.result, ArchiveError::Case::Damaged, kCrc);
  // AE-2 stores 0 and is not checked; a value there is ignored as well.
  FakeEntry ae2 = aes_entry("a.txt", plain, kPass, aes_options(AesStrength::Aes256, AesVendorVersion::Ae2, 8));
  for (uint32_t crc : {0u, 0x12345678u}) {
    TempDir t2;
    auto y = extract_bytes(build_zip({with_crc(ae2, crc)}), t2 / "ae2", kPass);
    ASSERT_TRUE(y.result.ok()) << y.result.error().message();
    EXPECT_EQ(read_file(t2 / "ae2" / "a.txt"), plain);
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ZipExtract, WinZipAesBytesAfterTheDeflateStreamAreAuthenticatedAndIgnored) {
  AesOptions s = aes_options(AesStrength::Aes256, AesVendorVersion::Ae1, 8);
  // 100,000 authenticated bytes follow the deflate stream; they are decrypted but never written.
  s.trailing = pseudo_random_bytes(100000, 8);
  const std::string plain = "the entry's real contents";
  const std::vector<FakeEntry> entries = {aes_entry("t.txt", plain, kPass, s)};
  const std::string zip = build_zip(entries);
  TempDir tmp;
  auto x = extract_bytes(zip, tmp / "out", kPass);
  ASSERT_TRUE(x.result.ok()) << x.result.error().message();
  EXPECT_EQ(read_file(tmp / "out" / "t.txt"), plain);

  std::string flipped = zip;
  // The flipped byte lies 5000 bytes before the 10-byte code, inside the trailing bytes, so only
  // authentication can notice it.
  flipped[data_start(entries, 0) + entries[0].data.size() - 10 - 5000] ^= 1;
  auto y = extract_bytes(flipped, tmp / "flipped", kPass);
  expect_error(y.result, ArchiveError::Case::Damaged, kAuth);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
}

TEST(ZipExtract, WinZipAesFileChangingBetweenThePasses) {
  const std::string plain = pseudo_random_bytes(5000, 10);
  const std::vector<FakeEntry> entries = {
      aes_entry("f.bin", plain, kPass, aes_options(AesStrength::Aes256, AesVendorVersion::Ae2, 0))};
  const std::string zip = build_zip(entries);
  // For AES-256 the data begins with a 16-byte salt and a 2-byte verifier.
  const size_t ciphertext = data_start(entries, 0) + 16 + 2;
  const size_t code = data_start(entries, 0) + entries[0].data.size() - 10;
  // One change lands in the ciphertext and one in the code; either must be caught as a change
  // between the authentication pass and the writing pass.
  for (size_t at : {ciphertext + 100, code + 3}) {
    SCOPED_TRACE(at);
    auto reader = std::make_unique<zipx::ScriptedReader>(zip);
    // The second pass starts with a seek back to the ciphertext: the file changes just then.
    reader->on_seek = [&, at](uint64_t position, std::string& data) {
      if (position == ciphertext) data[at] ^= 0x01;
    };
    TempDir tmp;
    auto x = zipx::extract_with(std::move(reader), tmp / "out", kPass);
    expect_error(x.result, ArchiveError::Case::Damaged, kChanged);
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(ZipExtract, CancelDuringTheAuthenticationPassStopsWithinABlock) {
  // Two million bytes make the authentication pass long enough to cancel partway through.
  const std::string plain = pseudo_random_bytes(2000000, 11);
  const std::vector<FakeEntry> entries = {
      aes_entry("f.bin", plain, kPass, aes_options(AesStrength::Aes256, AesVendorVersion::Ae2, 0))};
  const size_t ciphertext = data_start(entries, 0) + 16 + 2;
  auto reader = std::make_unique<zipx::ScriptedReader>(build_zip(entries));
  std::atomic<uint8_t> cancel{0};
  uint64_t cancelled_at = 0;
  uint64_t furthest = 0;
  reader->on_read = [&](uint64_t position) {
    furthest = std::max(furthest, position);
    // The flag is raised at the first read at least 500,000 bytes into the ciphertext.
    if (cancel == 0 && position >= ciphertext + 500000) {
      cancel = 1;
      cancelled_at = position;
    }
  };
  TempDir tmp;
  auto x = zipx::extract_with(std::move(reader), tmp / "out", kPass, &cancel);
  expect_error(x.result, ArchiveError::Case::Cancelled);
  ASSERT_GT(cancelled_at, 0u);
  // After the flag is raised, reads may go at most kBlockSize further, and no progress is reported
  // because nothing was written.
  EXPECT_LE(furthest, cancelled_at + kBlockSize);
  EXPECT_EQ(x.progress, 0u);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ZipExtract, ZipCryptoStoredAndDeflatedWithAndWithoutDescriptor) {
  const std::string plain = pseudo_random_bytes(100000, 12) + std::string(50000, 'k');
  for (uint16_t method : {0, 8}) {
    for (bool descriptor : {false, true}) {
      SCOPED_TRACE(std::to_string(method) + (descriptor ? " bit 3" : ""));
      TempDir tmp;
      // Each combination also includes an empty entry, whose data is only the 12-byte encryption
      // header.
      auto x = extract_bytes(build_zip({zipcrypto_entry("z.bin", plain, kPass, method, descriptor),
                                        zipcrypto_entry("e", "", kPass, method, descriptor)}),
                             tmp / "out", kPass);
      ASSERT_TRUE(x.result.ok()) << x.result.error().message();
      EXPECT_EQ(read_file(tmp / "out" / "z.bin"), plain);
      EXPECT_EQ(read_file(tmp / "out" / "e"), "");
    }
  }
}

TEST(ZipExtract, ZipCryptoWrongPassphraseAndDamage) {
  const std::string plain = "zipcrypto protected text, zipcrypto protected text";
  const FakeEntry entry = zipcrypto_entry("z.txt", plain, kPass, 8, true);
  const std::string zip = build_zip({entry});
  // Sort wrong passphrases by whether the one check byte lets them through.
  std::string fails_check, passes_check;
  // Guesses are tried until one fails the check byte and one passes it, each judged by decrypting
  // the header with the library's own functions.
  for (int i = 0; fails_check.empty() || passes_check.empty(); ++i) {
    const std::string guess = "guess " + std::to_string(i);
    ZipCryptoKeys keys = zipcrypto_init_keys(zipfix::bytes_of(guess));
    std::string header = entry.data.substr(0, 12);
    zipcrypto_decrypt(keys, zipfix::bytes_of(header));
    const bool passes =
        static_cast<uint8_t>(header[11]) == zipcrypto_check_byte(entry.flags, entry.dos_time, entry.crc);
    (passes ? passes_check : fails_check) = guess;
  }
  TempDir tmp;
  expect_error(extract_bytes(zip, tmp / "out", fails_check).result, ArchiveError::Case::WrongPassphrase);
  // A guess that passes the check byte can only be caught later, so it is reported as wrong
  // passphrase or damage.
  expect_error(extract_bytes(zip, tmp / "out", passes_check).result, ArchiveError::Case::WrongPassphraseOrDamaged);
  // The check byte is the time's here, so a wrong CRC is found only at the end.
  expect_error(extract_bytes(build_zip({with_crc(entry, entry.crc ^ 1)}), tmp / "out", kPass).result,
               ArchiveError::Case::WrongPassphraseOrDamaged);
  // A size one byte short, and data cut by three bytes, likewise cannot be told apart from a wrong
  // passphrase.
  expect_error(
      extract_bytes(build_zip({with_usize(entry, static_cast<uint32_t>(plain.size() - 1))}), tmp / "out", kPass).result,
      ArchiveError::Case::WrongPassphraseOrDamaged);
  FakeEntry cut = entry;
  cut.data.resize(cut.data.size() - 3);
  expect_error(extract_bytes(build_zip({cut}), tmp / "out", kPass).result,
               ArchiveError::Case::WrongPassphraseOrDamaged);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(ZipExtract, ExtractEntryPieces) {
  const std::string zip = build_zip({folder("d/"), deflated("d/f", "ffff"), stored("d/g", "gg")});
  auto archive = zipfix::open_bytes(zip);
  ASSERT_TRUE(archive.ok());
  Control control;
  zipx::RecordingWriter out;
  // Index 3 is past the three entries.
  auto none = extract_entry(*archive, 3, out, {}, control);
  expect_error(none, ArchiveError::Case::InvalidInput, "there is no entry 3");
  auto dir = extract_entry(*archive, 0, out, {}, control);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, 0u);
  // Entries can be read in any order and more than once.
  for (size_t i : {2, 1, 2}) {
    out.bytes.clear();
    auto r = extract_entry(*archive, i, out, {}, control);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(out.bytes, i == 1 ? "ffff" : "gg");
  }
  // control.total sums the bytes written across all calls: 4 + 2 + 2 = 8, with the folder adding
  // nothing.
  EXPECT_EQ(control.total, 8u);
}

TEST(EntryWriter, RefusesTheBufferThatWouldPassTheLimit) {
  zipx::RecordingWriter inner;
  // With a limit of 5, writing def after abc would reach 6, so that whole buffer is refused and
  // none of it is passed on. de then fits exactly.
  EntryWriter w(inner, 5);
  ASSERT_TRUE(w.write(zipfix::bytes_of(std::string("abc"))).ok());
  auto over = w.write(zipfix::bytes_of(std::string("def")));
  ASSERT_FALSE(over.ok());
  ArchiveError e = error_from_io(std::move(over).error());
  EXPECT_EQ(e.variant_name(), std::string("Damaged(\"") + kLarger + "\")");
  EXPECT_EQ(inner.bytes, "abc");
  EXPECT_EQ(w.written(), 3u);
  ASSERT_TRUE(w.write(zipfix::bytes_of(std::string("de"))).ok());
  // The CRC covers only the bytes accepted, abcde.
  EXPECT_EQ(w.crc32(), zipfix::crc_of("abcde"));
}

TEST(CopyEntryData, OutputFailuresAreNeverTakenForCorruptData) {
  const std::string packed = zipx::deflate_raw(std::string(1000, 'x'));
  // Kinds that could pass for bad input or bad data must still come back as Io errors carrying
  // their own kind.
  for (IoKind kind : {IoKind::InvalidInput, IoKind::InvalidData, IoKind::UnexpectedEof, IoKind::StorageFull}) {
    for (uint16_t method : {0, 8}) {
      SCOPED_TRACE(io_kind_name(kind));
      MemoryReader source(zipfix::bytes_of(packed));
      zipx::RecordingWriter out;
      out.fail_with = kind;
      Control control;
      // For deflate the expected size is the 1000 plain bytes; stored data is copied as it is, so
      // its length is the packed size.
      auto r = copy_entry_data(source, method, method == 8 ? 1000 : packed.size(), out, control);
      ASSERT_FALSE(r.ok());
      ASSERT_TRUE(r.error().is(ArchiveError::Case::Io)) << r.error().variant_name();
      EXPECT_EQ(r.error().io_error().kind(), kind);
    }
  }
}

TEST(CopyEntryData, CorruptAndShortDeflateData) {
  const std::string packed = zipx::deflate_raw(pseudo_random_bytes(100000, 13));
  Control control;
  // An empty stream, one byte, half the stream and all but its last byte each end the stream
  // early.
  for (size_t cut : {size_t{0}, size_t{1}, packed.size() / 2, packed.size() - 1}) {
    SCOPED_TRACE(cut);
    MemoryReader source(zipfix::bytes_of(packed).first(cut));
    zipx::RecordingWriter out;
    auto r = copy_entry_data(source, 8, 100000, out, control);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().variant_name(), std::string("Damaged(\"") + kCorrupt + "\")");
  }
  MemoryReader whole(zipfix::bytes_of(packed));
  zipx::RecordingWriter out;
  auto r = copy_entry_data(whole, 8, 100000, out, control);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->bytes, 100000u);
  EXPECT_EQ(r->crc32, zipfix::crc_of(out.bytes));
}
