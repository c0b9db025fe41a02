// Zips made by 7-Zip, bsdtar and Info-ZIP, extracted by ours: the same bytes and times, and nothing
// left behind by a wrong passphrase.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "kzq/platform.hpp"
#include "kzq/zip_extract.hpp"
#include "test_support.hpp"
#include "zip_extract_fixtures.hpp"

using namespace kzq;
using namespace testing_support;

namespace {

constexpr int64_t kMtime = 1600000000;  // 2020-09-13 12:26:40 UTC, an even second
const std::string kPass = "PASS";

// A failed open is recorded as a test failure here, and the reader is then moved out of the
// result.
std::unique_ptr<SeekableReader> open_archive(const fs::path& path) {
  auto reader = BufferedFileReader::open(path);
  EXPECT_TRUE(reader.ok());
  return std::make_unique<BufferedFileReader>(std::move(reader).value());
}

// The permission bits a new file gets here, whatever an archive stored.
mode_t default_file_mode() {
  // The umask can only be read by setting it, so it is set to 0 and at once restored. For example,
  // a mask of 022 gives 0666 & ~022 = 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Each test gets a TempDir holding in/, the tree the external tools archive; contents_ maps every
// relative path there to its bytes.
class ZipExtractPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // 7-Zip writes DOS times in local time; the reader takes them as UTC.
    ::setenv("TZ", "UTC", 1);
    // The sizes cover distinct cases. nineteen.txt and twenty.txt sit either side of the 20-byte
    // point where bsdtar switches from AE-2 to AE-1, empty.txt has no data, and d/f.bin is 200,000
    // random bytes.
    contents_ = {
        {"big.txt", std::string(200, 'a') + pseudo_random_bytes(3000, 1) + std::string(5000, 'z')},
        {"small.txt", "tiny"},
        {"nineteen.txt", "1234567890123456789"},
        {"twenty.txt", "12345678901234567890"},
        {"empty.txt", ""},
        {"d/f.bin", pseudo_random_bytes(200000, 2)},
        {"d/e/g.txt", "deep"},
    };
    fs::create_directories(in() / "d" / "e");
    for (const auto& [name, data] : contents_) {
      write_file(in() / name, data);
      // Every file gets the same mtime, and expect_extracts compares each extracted file's time
      // with it.
      set_mtime(in() / name, kMtime);
    }
  }

  fs::path in() const { return dir_ / "in"; }

  // The argument "@" is replaced by the zip's path and the top-level inputs are appended. The tool
  // runs inside in(), so it stores relative names, and d brings in its whole subtree.
  fs::path make(const std::string& zip, std::vector<std::string> argv) {
    for (auto& a : argv) {
      if (a == "@") a = (dir_ / zip).string();
    }
    for (const char* name : {"big.txt", "small.txt", "nineteen.txt", "twenty.txt", "empty.txt", "d"}) {
      argv.push_back(name);
    }
    auto r = run(argv, {}, in());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return dir_ / zip;
  }

  // Extracts into a fresh destination and compares every file, its time and its permissions.
  void expect_extracts(const fs::path& zip, const std::string& pass) {
    // The output folder is named after the zip, so several calls in one test do not collide.
    const fs::path out = dir_ / ("out-" + zip.filename().string());
    zipx::Extraction x = zipx::extract_with(open_archive(zip), out, pass);
    ASSERT_TRUE(x.result.ok()) << zip << ": " << x.result.error().message();
    // The expected total is the sum of all file sizes, and both the returned count and the last
    // progress report must equal it.
    uint64_t total = 0;
    for (const auto& [name, data] : contents_) total += data.size();
    EXPECT_EQ(*x.result, total);
    EXPECT_EQ(x.progress, total);
    size_t files = 0;
    // Folders are skipped. Anything else must be a regular file named in contents_, with the right
    // bytes, the mtime and the default mode.
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      const std::string rel = fs::relative(entry.path(), out).string();
      auto meta = platform::symlink_metadata(entry.path());
      ASSERT_TRUE(meta.ok());
      if (meta->is_dir()) continue;
      ASSERT_TRUE(meta->is_file()) << rel;
      ASSERT_TRUE(contents_.count(rel)) << rel;
      ++files;
      EXPECT_EQ(read_file(entry.path()), contents_.at(rel)) << rel;
      EXPECT_EQ(meta->mtime_sec, kMtime) << rel;
      EXPECT_EQ(meta->mode & 07777, default_file_mode()) << rel;
    }
    // Counting catches a file missing from out, which the loop alone would not notice.
    EXPECT_EQ(files, contents_.size());
    EXPECT_TRUE(fs::is_directory(out / "d" / "e"));
  }

  // A wrong passphrase fails at the first encrypted file and leaves neither the destination nor a
  // staging folder. (One wrong passphrase in 65,536 passes an AES verifier, one in 256 a ZipCrypto
  // check byte; those fail a step later, still before anything is kept.)
  void expect_wrong_passphrase(const fs::path& zip, const std::string& wrong) {
    // The temp folder is listed beforehand, so any leftover destination or staging folder shows up
    // as a difference afterwards.
    const auto before = zipx::names_in(dir_.path());
    zipx::Extraction x = zipx::extract_with(open_archive(zip), dir_ / "wrong", wrong);
    ASSERT_FALSE(x.result.ok());
    const ArchiveError& e = x.result.error();
    // Three outcomes are accepted because of the verifier and check-byte odds noted above.
    EXPECT_TRUE(e.is(ArchiveError::Case::WrongPassphrase) || e.is(ArchiveError::Case::WrongPassphraseOrDamaged) ||
                e.text() == "an entry failed authentication")
        << e.variant_name();
    EXPECT_EQ(zipx::names_in(dir_.path()), before);
  }

  TempDir dir_;
  std::map<std::string, std::string> contents_;
};

}  // namespace

TEST_F(ZipExtractPeers, SevenZipWinZipAesInEveryStrength) {
  if (!have_program("7zz")) GTEST_SKIP() << "7zz is not installed";
  // Each strength gets its own zip, which is extracted with the right passphrase and then with one
  // that differs only in case.
  for (const char* strength : {"AES128", "AES192", "AES256"}) {
    SCOPED_TRACE(strength);
    auto zip =
        make(std::string(strength) + ".zip", {"7zz", "a", "-tzip", std::string("-mem=") + strength, "-p" + kPass, "@"});
    expect_extracts(zip, kPass);
    expect_wrong_passphrase(zip, "pass");
  }
}

TEST_F(ZipExtractPeers, BsdtarAes256Ae2BelowTwentyBytesAe1From) {
  if (!have_program("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  auto zip = make("bsdtar-aes.zip", {"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase",
                                     kPass, "-cf", "@"});
  // The archive is opened here only to read each entry's AES vendor version, confirming that
  // bsdtar produced both kinds.
  auto archive = zipfix::open_bytes(read_file(zip));
  ASSERT_TRUE(archive.ok());
  std::map<std::string, AesVendorVersion> vendors;
  for (const auto& e : archive->entries) {
    if (const auto* aes = e.encryption.aes()) vendors[e.name] = aes->vendor;
  }
  // With 19 bytes bsdtar uses AE-2 and with 20 bytes AE-1, so both vendor versions pass through
  // expect_extracts.
  EXPECT_EQ(vendors["nineteen.txt"], AesVendorVersion::Ae2);
  EXPECT_EQ(vendors["twenty.txt"], AesVendorVersion::Ae1);
  expect_extracts(zip, kPass);
  expect_wrong_passphrase(zip, "PASs");
}

TEST_F(ZipExtractPeers, ZipCryptoFromBsdtarInfoZipAndSevenZip) {
  struct Maker {
    const char* program;
    const char* zip;
    std::vector<std::string> argv;
  };
  const std::vector<Maker> makers = {
      {"bsdtar",
       "bsdtar-zc.zip",
       {"bsdtar", "--format", "zip", "--options", "zip:encryption=zipcrypt", "--passphrase", kPass, "-cf", "@"}},
      {"zip", "infozip-zc.zip", {"zip", "-q", "-r", "-P", kPass, "@"}},
      {"7zz", "7z-zc.zip", {"7zz", "a", "-tzip", "-mem=ZipCrypto", "-p" + kPass, "@"}},
  };
  // These flags record whether a ZipCrypto entry with flag bit 3 set, or with it clear, was seen
  // in the archives from any of the installed tools.
  bool with_descriptor = false;
  bool without_descriptor = false;
  for (const auto& m : makers) {
    // A tool that is not installed is skipped, but the two checks at the end still apply to
    // whatever the remaining tools produced.
    if (!have_program(m.program)) continue;
    SCOPED_TRACE(m.program);
    auto zip = make(m.zip, m.argv);
    auto archive = zipfix::open_bytes(read_file(zip));
    ASSERT_TRUE(archive.ok());
    for (const auto& e : archive->entries) {
      if (e.encryption.zipcrypto() == nullptr) continue;
      ((e.flags & 8) != 0 ? with_descriptor : without_descriptor) = true;
    }
    expect_extracts(zip, kPass);
    expect_wrong_passphrase(zip, "wrong");
  }
  // Both places of the check byte were met.
  EXPECT_TRUE(with_descriptor);
  EXPECT_TRUE(without_descriptor);
}

TEST_F(ZipExtractPeers, PlainAndForcedZip64FromInfoZip) {
  if (!have_program("zip")) GTEST_SKIP() << "zip is not installed";
  // Info-ZIP's -fz forces zip64 records and -0 stores entries uncompressed. The search for the
  // zip64 end record's signature confirms that -fz took effect.
  expect_extracts(make("plain.zip", {"zip", "-q", "-r", "@"}), "");
  auto zip64 = make("z64.zip", {"zip", "-q", "-r", "-fz", "@"});
  EXPECT_NE(read_file(zip64).find(std::string("PK\x06\x06", 4)), std::string::npos);
  expect_extracts(zip64, "");
  expect_extracts(make("stored.zip", {"zip", "-q", "-r", "-0", "@"}), "");
}

TEST_F(ZipExtractPeers, LinksAndStoredPermissionsAreNeverRecreated) {
  if (!have_program("zip") || !have_program("bsdtar")) GTEST_SKIP() << "zip or bsdtar is not installed";
  TempDir d;
  // The source files are a setuid script, an owner-only file, and a relative and an absolute
  // symlink; -y makes Info-ZIP store the links as links.
  write_file(d / "target.txt", "the target");
  write_file(d / "run.sh", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((d / "run.sh").c_str(), 04755), 0);
  write_file(d / "secret.txt", "owner only");
  ASSERT_EQ(::chmod((d / "secret.txt").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("target.txt", (d / "link").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/passwd", (d / "abs").c_str()), 0);
  const std::vector<std::string> files = {"target.txt", "run.sh", "secret.txt", "link", "abs"};
  std::vector<std::string> infozip = {"zip", "-q", "-y", (d / "y.zip").string()};
  std::vector<std::string> bsdtar = {"bsdtar", "--format", "zip", "-cf", (d / "b.zip").string()};
  infozip.insert(infozip.end(), files.begin(), files.end());
  bsdtar.insert(bsdtar.end(), files.begin(), files.end());
  ASSERT_EQ(run(infozip, {}, d.path()).exit_code, 0);
  ASSERT_EQ(run(bsdtar, {}, d.path()).exit_code, 0);
  for (const char* zip : {"y.zip", "b.zip"}) {
    SCOPED_TRACE(zip);
    const fs::path out = d / (std::string("out-") + zip);
    auto x = zipx::extract_with(open_archive(d / zip), out, "");
    ASSERT_TRUE(x.result.ok()) << x.result.error().message();
    // Every name, links included, must come out as a regular file with the default mode, whatever
    // the archive stored.
    for (const std::string& name : files) {
      auto meta = platform::symlink_metadata(out / name);
      ASSERT_TRUE(meta.ok()) << name;
      EXPECT_TRUE(meta->is_file()) << name;
      EXPECT_EQ(meta->mode & 07777, default_file_mode()) << name;
    }
    // A link's entry holds its target's name, and that is what the file holds.
    EXPECT_EQ(read_file(out / "link"), "target.txt");
    EXPECT_EQ(read_file(out / "abs"), "/etc/passwd");
    EXPECT_EQ(read_file(out / "run.sh"), "#!/bin/sh\n");
  }
}

TEST(ZipExtractMany, SixtyFiveThousandFiveHundredThirtyFiveEntriesFromSevenZip) {
  if (!have_program("7zz")) GTEST_SKIP() << "7zz is not installed";
  TempDir d;
  fs::create_directory(d / "in");
  constexpr int kCount = 65535;
  for (int i = 0; i < kCount; ++i) {
    char name[16];
    // The names are five zero-padded digits, so they fit the buffer and sort in order; each file
    // holds i * 7 as text.
    std::snprintf(name, sizeof name, "%05d", i);
    write_file(d / "in" / name, std::to_string(i * 7));
  }
  // 7-Zip writes the zip64 end records for exactly 65,535 entries (the end record's count is full).
  auto r = run({"7zz", "a", "-tzip", "-mx0", (d / "many.zip").string(), "."}, {}, d / "in");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The inputs are removed so that out is the only copy left to check.
  fs::remove_all(d / "in");
  auto x = zipx::extract_with(open_archive(d / "many.zip"), d / "out", "");
  ASSERT_TRUE(x.result.ok()) << x.result.error().message();
  // Exactly one plan event counting every entry is expected, followed by one entry event per
  // entry.
  ASSERT_EQ(x.plans.size(), 1u);
  EXPECT_EQ(x.plans[0].entries, static_cast<uint64_t>(kCount));
  EXPECT_EQ(x.entries.size(), static_cast<size_t>(kCount));
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(d / "out")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, static_cast<size_t>(kCount));
  // The files read back are the first, the second, one in the middle and the last.
  for (int i : {0, 1, 4096, 65534}) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d", i);
    EXPECT_EQ(read_file(d / "out" / name), std::to_string(i * 7));
  }
}
