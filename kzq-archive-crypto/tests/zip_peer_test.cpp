// Zips made by other tools (7-Zip, bsdtar, Info-ZIP), read by ours; and an AE-2 entry made with our
// encrypt side, read by them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "kzq/control.hpp"
#include "kzq/seekable_reader.hpp"
#include "kzq/zip_reader.hpp"
#include "test_support.hpp"
#include "zip_fixtures.hpp"

using namespace kzq;
using namespace testing_support;

namespace {

// DOS time fields keep seconds only in two-second steps, so an even second is the only kind that
// every tool here can store and give back unchanged, whether it writes a DOS time or an extended
// timestamp.
constexpr int64_t kMtime = 1600000000;  // 2020-09-13 12:26:40 UTC, an even second
const std::string kPass = "PASS";

// Each test runs one outside tool in dir_/in, over the tree that SetUp writes, and then opens the
// resulting zip with the reader. contents_ maps each archive name to the bytes that entry must
// decrypt to, so every check compares against that one map.
class ZipPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // 7-Zip writes DOS times in local time; the reader takes them as UTC.
    ::setenv("TZ", "UTC", 1);
    // big.txt has long runs around a random middle, so deflate shrinks parts of it and not others.
    // empty.txt gives a zero-length entry. d/f.bin is larger than 64 KiB, so even the 65536-byte
    // reads in expect_contents take more than one call. twenty.txt is exactly 20 bytes, the size
    // at which the bsdtar test expects AE-1 to start.
    contents_ = {
        {"big.txt", std::string(200, 'a') + pseudo_random_bytes(3000, 1) + std::string(5000, 'z')},
        {"small.txt", "tiny"},
        {"twenty.txt", "12345678901234567890"},
        {"empty.txt", ""},
        {"d/f.bin", pseudo_random_bytes(70000, 2)},
    };
    // The folders must exist before the loop writes d/f.bin into them.
    fs::create_directory(dir_ / "in");
    fs::create_directory(dir_ / "in" / "d");
    for (const auto& [name, data] : contents_) {
      write_file(dir_ / "in" / name, data);
      set_mtime(dir_ / "in" / name, kMtime);
    }
    // The folder's time is set last because writing d/f.bin inside it changes the folder's own
    // modification time.
    set_mtime(dir_ / "in" / "d", kMtime);
  }

  // Replaces each "@" with the zip's path, appends the inputs by relative name and runs from
  // dir_/in, so the names stored in the archive match contents_. Naming "d" rather than "d/f.bin"
  // is what makes the tools store the folder entry that expect_listing looks for.
  fs::path make(const std::string& zip, std::vector<std::string> argv) {
    for (auto& a : argv) {
      if (a == "@") a = (dir_ / zip).string();
    }
    for (const char* name : {"big.txt", "small.txt", "twenty.txt", "empty.txt", "d"}) argv.push_back(name);
    auto r = run(argv, {}, dir_ / "in");
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return dir_ / zip;
  }

  // buffer is the BufferedFileReader's buffer size. PlainZipAndForcedZip64 passes 1, so every read
  // of the directory goes through a one-byte buffer.
  static ZipArchive open_file(const fs::path& path, size_t buffer = 8192) {
    auto reader = BufferedFileReader::open(path, buffer);
    EXPECT_TRUE(reader.ok());
    auto zip = open_zip(std::make_unique<BufferedFileReader>(std::move(reader).value()));
    EXPECT_TRUE(zip.ok()) << (zip.ok() ? "" : zip.error().message());
    return std::move(zip).value();
  }

  // The pointers point into zip.entries, so they stay valid only while that archive lives and its
  // entries are left unchanged. If two entries share a name, only the later one is kept.
  static std::map<std::string, const ZipEntry*> by_name(const ZipArchive& zip) {
    std::map<std::string, const ZipEntry*> m;
    for (const auto& e : zip.entries) m[e.name] = &e;
    return m;
  }

  // Every file entry decrypts to its contents, in 64 KiB and in 1-byte reads.
  void expect_contents(ZipArchive& zip, const std::string& pass) {
    // contents_.at throws for any file entry whose name the fixture did not write, so an
    // unexpected entry fails the test instead of being skipped. Each file is read twice, with
    // chunks of 65536 bytes and of 1 byte, so that both large reads and reads of a single byte are
    // checked.
    for (size_t i = 0; i < zip.entries.size(); ++i) {
      const ZipEntry& e = zip.entries[i];
      if (e.is_dir) continue;
      for (size_t chunk : {size_t{65536}, size_t{1}}) {
        auto data = zipfix::read_entry(zip, i, pass, chunk);
        ASSERT_TRUE(data.ok()) << e.name << ": " << data.error().message();
        EXPECT_EQ(*data, contents_.at(e.name)) << e.name;
      }
    }
  }

  void expect_listing(const ZipArchive& zip, bool with_folder = true) {
    auto m = by_name(zip);
    // The expected count is the five files, plus the "d/" folder entry when the tool stores one.
    EXPECT_EQ(m.size(), contents_.size() + (with_folder ? 1 : 0));
    for (const auto& [name, data] : contents_) {
      ASSERT_TRUE(m.count(name)) << name;
      EXPECT_EQ(m[name]->size, data.size()) << name;
      EXPECT_FALSE(m[name]->is_dir);
      // Exact equality, with nsec 0. For tools that write DOS times this only holds because SetUp
      // set TZ to UTC.
      EXPECT_TRUE(m[name]->modified == (FileTime{kMtime, 0})) << name;
    }
    if (with_folder) {
      ASSERT_TRUE(m.count("d/"));
      EXPECT_TRUE(m["d/"]->is_dir);
      // The folder has no data, so every tool here leaves it unencrypted even when all the files
      // are encrypted.
      EXPECT_FALSE(m["d/"]->is_encrypted());
    }
  }

  TempDir dir_;
  std::map<std::string, std::string> contents_;
};

// A wrong passphrase fails at the verifier; one time in 65,536 a wrong one passes the 2-byte verifier
// and fails authentication instead. Counts the verifier failures.
int expect_wrong_passphrase(ZipArchive& zip, const std::string& pass) {
  // Entries that are not encrypted are skipped. Callers expect a result above zero, which means at
  // least one entry was refused at its verifier or check byte rather than later.
  int at_verifier = 0;
  for (size_t i = 0; i < zip.entries.size(); ++i) {
    if (!zip.entries[i].is_encrypted()) continue;
    auto r = zipfix::read_entry(zip, i, pass);
    // ZipCrypto has nothing but its check byte to tell a wrong passphrase by: one that passes it (one in
    // 256) opens an empty entry exactly as the right one does, there being no data to come out wrong.
    if (r.ok() && zip.entries[i].size == 0 && zip.entries[i].encryption.zipcrypto() != nullptr) continue;
    EXPECT_FALSE(r.ok());
    // Stops here on success, so r.error() is only read from a failed result.
    if (r.ok()) continue;
    if (r.error().is(ArchiveError::Case::WrongPassphrase)) {
      ++at_verifier;
    } else {
      // Any failure after the verifier must still be one of these three cases, never a success or
      // some other kind of error.
      EXPECT_TRUE(r.error().is(ArchiveError::Case::Damaged) ||
                  r.error().is(ArchiveError::Case::WrongPassphraseOrDamaged))
          << r.error().message();
    }
  }
  return at_verifier;
}

}  // namespace

TEST_F(ZipPeers, SevenZipWinZipAesInEveryStrength) {
  if (!have_program("7zz")) GTEST_SKIP() << "7zz is not installed";
  const std::pair<const char*, AesStrength> strengths[] = {
      {"AES128", AesStrength::Aes128}, {"AES192", AesStrength::Aes192}, {"AES256", AesStrength::Aes256}};
  for (const auto& [flag, strength] : strengths) {
    SCOPED_TRACE(flag);
    // 7-Zip takes both the method and the passphrase joined to their flags. Each strength writes
    // its own archive, named after the flag.
    auto path = make(std::string(flag) + ".zip", {"7zz", "a", "-tzip", std::string("-mem=") + flag, "-p" + kPass, "@"});
    ZipArchive zip = open_file(path);
    expect_listing(zip);
    for (const auto& e : zip.entries) {
      if (e.is_dir) continue;
      const auto* aes = e.encryption.aes();
      ASSERT_NE(aes, nullptr) << e.name;
      EXPECT_EQ(aes->strength, strength);
      // In the header, method 99 only marks the entry as AES. The real compression method sits in
      // the AES field and is 0 or 8, because 7-Zip may store a file that deflate does not shrink.
      EXPECT_EQ(e.method, 99);
      EXPECT_TRUE(aes->method == 0 || aes->method == 8);
      EXPECT_TRUE(e.is_encrypted());
    }
    // The empty file's data is salt, verifier and code only: no ciphertext at all.
    auto m = by_name(zip);
    EXPECT_EQ(m["empty.txt"]->compressed_size, aes_overhead(strength));
    EXPECT_TRUE(zip.has_encrypted_entries);
    expect_contents(zip, kPass);
    // "pass" differs from kPass only in letter case.
    EXPECT_GT(expect_wrong_passphrase(zip, "pass"), 0);
  }
}

TEST_F(ZipPeers, SevenZipLongPassphrase) {
  if (!have_program("7zz")) GTEST_SKIP() << "7zz is not installed";
  // More than 64 bytes, HMAC's block size, so the key is hashed before use: a path that a short
  // passphrase never takes.
  const std::string pass = "a passphrase of more than sixty-four bytes, which HMAC hashes before it keys";
  ASSERT_GT(pass.size(), 64u);
  auto path = make("long.zip", {"7zz", "a", "-tzip", "-mem=AES256", "-p" + pass, "@"});
  ZipArchive zip = open_file(path);
  expect_contents(zip, pass);
}

TEST_F(ZipPeers, FlippedCiphertextByteFailsAuthentication) {
  if (!have_program("7zz")) GTEST_SKIP() << "7zz is not installed";
  auto path = make("flip.zip", {"7zz", "a", "-tzip", "-mem=AES256", "-p" + kPass, "@"});
  std::string bytes = read_file(path);
  // If big.txt is missing, index ends at the entry count and the at() call below throws.
  size_t index = 0;
  uint64_t target = 0;
  {
    ZipArchive zip = open_file(path);
    for (; index < zip.entries.size(); ++index) {
      if (zip.entries[index].name == "big.txt") break;
    }
    const ZipEntry& e = zip.entries.at(index);
    // Returns the offset where the entry's data starts, after checking that the data, with an
    // overhead of 28 bytes, fits in the file. 28 is the AES-256 overhead that the
    // OverheadOfEachEncryption test checks.
    auto start = check_local_header(zip, e.compressed_size, e.local_header_offset, 28);
    ASSERT_TRUE(start.ok());
    // The data begins with an 18-byte prefix: a 16-byte salt and a 2-byte verifier. The ciphertext
    // is compressed_size minus the 28-byte overhead, so this targets its middle byte and leaves
    // the salt, the verifier and the trailing code untouched.
    target = *start + 18 + (e.compressed_size - 28) / 2;
  }
  // bytes is the copy read before the archive was opened, so only the in-memory archive built from
  // it sees the flipped bit.
  bytes[target] ^= 0x01;
  auto zip = zipfix::open_bytes(bytes);
  ASSERT_TRUE(zip.ok());
  auto r = zipfix::read_entry(*zip, index, kPass);
  ASSERT_FALSE(r.ok());
  // The salt and verifier are intact, so the passphrase passes the verifier and the flipped bit
  // can only be caught by the authentication code.
  EXPECT_EQ(r.error().variant_name(), "Damaged(\"an entry failed authentication\")");
}

TEST_F(ZipPeers, BsdtarWritesAe1FromTwentyBytesAndAe2Below) {
  if (!have_program("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  auto path = make("bsdtar.zip", {"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase",
                                  kPass, "-cf", "@"});
  ZipArchive zip = open_file(path);
  expect_listing(zip);
  auto m = by_name(zip);
  for (const char* name : {"big.txt", "twenty.txt", "d/f.bin"}) {
    const auto* aes = m[name]->encryption.aes();
    ASSERT_NE(aes, nullptr) << name;
    // AE-1 keeps the CRC of the plain data, which is why the next check compares it with the
    // file's contents.
    EXPECT_EQ(aes->vendor, AesVendorVersion::Ae1) << name;
    EXPECT_EQ(aes->strength, AesStrength::Aes256);
    EXPECT_EQ(m[name]->crc32, zipfix::crc_of(contents_.at(name))) << name;
  }
  const auto* small = m["small.txt"]->encryption.aes();
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->vendor, AesVendorVersion::Ae2);
  // small.txt, at 4 bytes, gets AE-2, which stores a CRC of zero and relies on the authentication
  // code alone.
  EXPECT_EQ(m["small.txt"]->crc32, 0u);
  // bsdtar leaves an empty file unencrypted (with 2 bytes of deflate data): still openable.
  EXPECT_TRUE(m["empty.txt"]->encryption.is_none());
  EXPECT_GT(m["empty.txt"]->compressed_size, 0u);
  EXPECT_TRUE(check_openable(zip, *m["empty.txt"]).ok());
  expect_contents(zip, kPass);
  EXPECT_GT(expect_wrong_passphrase(zip, "PASs"), 0);
}

TEST_F(ZipPeers, InfoZipZipCryptoChecksTheTimeByte) {
  if (!have_program("zip")) GTEST_SKIP() << "zip is not installed";
  auto path = make("zc.zip", {"zip", "-q", "-r", "-P", kPass, "@"});
  ZipArchive zip = open_file(path);
  expect_listing(zip);
  for (const auto& e : zip.entries) {
    if (e.is_dir) continue;
    const auto* zc = e.encryption.zipcrypto();
    ASSERT_NE(zc, nullptr) << e.name;
    // Unlike AES with its 99, ZipCrypto leaves the real compression method in the header.
    EXPECT_EQ(zc->method, e.method);
    // Info-ZIP streams encrypted entries: sizes in a data descriptor, so the check byte is the time's.
    EXPECT_NE(e.flags & 8, 0) << e.name;
  }
  expect_contents(zip, kPass);
  // One wrong passphrase in 256 passes the one-byte check and fails later.
  int at_check = 0;
  // Three wrong passphrases are summed, so the test needs a verifier failure from only one of them
  // across all the encrypted entries.
  for (const char* wrong : {"pass", "PAS", "PASS!"}) at_check += expect_wrong_passphrase(zip, wrong);
  EXPECT_GT(at_check, 0);
}

TEST_F(ZipPeers, InfoZipZipCryptoLongPassphrase) {
  if (!have_program("zip")) GTEST_SKIP() << "zip is not installed";
  // ZipCrypto's key schedule takes the passphrase one byte at a time, so 90 bytes checks that
  // nothing in the reader caps its length.
  const std::string pass(90, 'q');
  auto path = make("zclong.zip", {"zip", "-q", "-r", "-P", pass, "@"});
  ZipArchive zip = open_file(path);
  expect_contents(zip, pass);
}

TEST_F(ZipPeers, SevenZipZipCryptoChecksTheCrcByte) {
  if (!have_program("7zz")) GTEST_SKIP() << "7zz is not installed";
  auto path = make("7zc.zip", {"7zz", "a", "-tzip", "-mem=ZipCrypto", "-p" + kPass, "@"});
  ZipArchive zip = open_file(path);
  expect_listing(zip);
  for (const auto& e : zip.entries) {
    if (e.is_dir) continue;
    ASSERT_NE(e.encryption.zipcrypto(), nullptr) << e.name;
    // 7-Zip writes the sizes in the local header and sets no data-descriptor flag, so here the
    // check byte comes from the CRC instead of the time.
    EXPECT_EQ(e.flags & 8, 0) << e.name;
  }
  expect_contents(zip, kPass);
}

TEST_F(ZipPeers, PlainZipAndForcedZip64) {
  if (!have_program("zip")) GTEST_SKIP() << "zip is not installed";
  for (bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64);
    std::vector<std::string> argv = {"zip", "-q", "-r"};
    if (zip64) argv.push_back("-fz");
    argv.push_back("@");
    auto path = make(zip64 ? "z64.zip" : "plain.zip", argv);
    if (zip64) {
      // The end record points at the zip64 records.
      const std::string bytes = read_file(path);
      // The signature of the zip64 end record must appear somewhere in the file.
      EXPECT_NE(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    }
    ZipArchive zip = open_file(path, 1);
    expect_listing(zip);
    EXPECT_FALSE(zip.has_encrypted_entries);
    for (const auto& e : zip.entries) EXPECT_TRUE(e.encryption.is_none());
    // Nothing is encrypted, so an empty passphrase is enough to read every entry.
    expect_contents(zip, "");
  }
}

TEST_F(ZipPeers, NamesInCodePage437AndUtf8) {
  if (!have_program("zip") || !have_program("7zz")) GTEST_SKIP() << "zip or 7zz is not installed";
  // A directory of its own, so these names do not mix with the fixture's inputs.
  TempDir d;
  // A name byte 0x81 (not UTF-8), as an old DOS tool would have stored it.
  write_file(d / "\x81.txt", "x");
  write_file(d / "gr\xC3\xBC\xC3\x9F.txt", "y");
  ASSERT_EQ(run({"zip", "-q", (d / "cp.zip").string(), "\x81.txt"}, {}, d.path()).exit_code, 0);
  ASSERT_EQ(run({"7zz", "a", "-tzip", (d / "u8.zip").string(), "gr\xC3\xBC\xC3\x9F.txt"}, {}, d.path()).exit_code, 0);
  ZipArchive cp = open_file(d / "cp.zip");
  ASSERT_EQ(cp.entries.size(), 1u);
  EXPECT_EQ(cp.entries[0].name, "\xC3\xBC.txt");  // ü
  ZipArchive u8 = open_file(d / "u8.zip");
  ASSERT_EQ(u8.entries.size(), 1u);
  // Bit 11 (0x800) is the zip format's flag for names stored as UTF-8, which 7-Zip sets for this
  // non-ASCII name.
  EXPECT_NE(u8.entries[0].flags & 0x800, 0);
  EXPECT_EQ(u8.entries[0].name, "gr\xC3\xBC\xC3\x9F.txt");
}

namespace {

// One AE-2 AES-256 deflated entry made with our encrypt side, laid out as the zip writer lays it out
// (sizes in the central directory; the local header carries the AES extra too).
std::string our_aes_zip(const std::string& name, const std::string& plain, const std::string& pass) {
  using namespace zipfix;
  z_stream z{};
  // A windowBits of -15 gives raw deflate with no zlib header or trailer, which is the form zip
  // method 8 stores. deflateBound sizes the output so that one Z_FINISH call completes the stream.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string deflated(deflateBound(&z, plain.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(deflated.data());
  z.avail_out = static_cast<uInt>(deflated.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  deflated.resize(z.total_out);
  deflateEnd(&z);

  // 16 bytes is the salt size for AES-256, the strength used for the keys below.
  std::string salt(16, '\0');
  EXPECT_TRUE(random_fill(bytes_of(salt)).ok());
  auto keys = derive_aes_keys(bytes_of(pass), bytes_of(salt), AesStrength::Aes256);
  EXPECT_TRUE(keys.ok());
  // Encrypted in uneven chunks, as a writer fed by a compressor would.
  for (size_t at = 0; at < deflated.size(); at += 1000) {
    // Each call continues the cipher's state from the last. aes_entry_finish then takes the cipher
    // and returns the authentication code over all the ciphertext.
    size_t n = std::min<size_t>(1000, deflated.size() - at);
    EXPECT_TRUE(aes_entry_encrypt(keys->cipher, bytes_of(deflated).subspan(at, n)).ok());
  }
  auto code = aes_entry_finish(std::move(keys->cipher));
  EXPECT_TRUE(code.ok());
  // The stored data is laid out as salt, then verifier, then ciphertext, then code. This is the
  // same layout that the flip test's offsets assume.
  std::string data = salt + std::string(keys->verifier.begin(), keys->verifier.end()) + deflated +
                     std::string(code->begin(), code->end());

  FakeEntry e;
  e.name = name;
  e.data = data;
  // Bit 0 marks the entry as encrypted and bit 11 marks its name as UTF-8.
  e.flags = 0x0801;
  e.method = 99;
  e.usize32 = static_cast<uint32_t>(plain.size());
  // As the EncryptionFromFlagsMethodAndAesField cases show, these arguments give AE-2, AES-256 and
  // an inner method of 8 (deflate).
  e.central_extra = aes_extra(2, 3, 8);
  // The local header needs the AES extra as well for other readers.
  std::string local = local_header(e);
  // Offset 28 of a local header is the low byte of its extra-field length. It is set to the length
  // of the AES field appended right after the header.
  local[28] = 11;
  local += e.central_extra;
  const std::string cd = central_record(e, 0);
  // The directory sits after the single entry, so its offset is the local header plus the data.
  return local + data + cd + end_record(1, cd.size(), local.size() + data.size());
}

}  // namespace

TEST_F(ZipPeers, OurAe2EntryOpensInOtherTools) {
  const std::string plain = std::string(5000, 'w') + pseudo_random_bytes(100000, 5);
  // 105,000 bytes, so the encryption loop runs through many 1000-byte chunks.
  const std::string bytes = our_aes_zip("ours.bin", plain, kPass);
  write_file(dir_ / "ours.zip", bytes);

  auto zip = zipfix::open_bytes(bytes);
  ASSERT_TRUE(zip.ok());
  auto back = zipfix::read_entry(*zip, 0, kPass);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, plain);

  // Each outside tool is optional. Without it only our own round trip above is checked, and the
  // test is not skipped.
  if (have_program("7zz")) {
    fs::create_directory(dir_ / "x7");
    auto r = run({"7zz", "x", "-p" + kPass, "-o" + (dir_ / "x7").string(), (dir_ / "ours.zip").string()});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir_ / "x7" / "ours.bin"), plain);
  }
  if (have_program("bsdtar")) {
    fs::create_directory(dir_ / "xb");
    auto r = run({"bsdtar", "-x", "--passphrase", kPass, "-f", (dir_ / "ours.zip").string()}, {}, dir_ / "xb");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(dir_ / "xb" / "ours.bin"), plain);
  }
}

// Info-ZIP, bsdtar and Python all write exactly 65,535 entries without zip64 records; every other tool
// opens such a zip, so ours must too.
TEST(ZipPeerCounts, Exactly65535EntriesWithoutZip64Records) {
  // 65,535 is the largest count that the end record's 16-bit field holds, so these zips have no
  // need of zip64 records.
  constexpr size_t kCount = 65535;
  TempDir dir;
  fs::create_directory(dir / "in");
  std::string names;
  for (size_t i = 0; i < kCount; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Only every thousandth file has content (its own name), so 65,535 entries stay small while
    // the three reads below still find data to compare.
    write_file(dir / "in" / name, i % 1000 == 0 ? name : "");
    // The names go to stdin for zip's -@ and bsdtar's -T -. The Python script ignores stdin and
    // writes the same names and contents itself.
    names += name + "\n";
  }
  const std::string py =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for i in range(65535):\n"
      "        z.writestr('f%d' % i, ('f%d' % i) if i % 1000 == 0 else '')\n";
  struct Tool {
    const char* program;
    std::vector<std::string> argv;  // "@" stands for the zip's path
  } tools[] = {
      {"zip", {"zip", "-q", "@", "-@"}},
      // Stored: bsdtar's deflate setup per entry takes minutes over 65,535 entries.
      {"bsdtar", {"bsdtar", "--format", "zip", "--options", "zip:compression=store", "-cf", "@", "-T", "-"}},
      {"python3", {"python3", "-c", py, "@"}},
  };
  std::vector<std::string> missing;
  for (const Tool& tool : tools) {
    SCOPED_TRACE(tool.program);
    if (!have_program(tool.program)) {
      missing.push_back(tool.program);
      continue;
    }
    const fs::path zip_path = dir / (std::string(tool.program) + ".zip");
    std::vector<std::string> argv = tool.argv;
    for (auto& a : argv) {
      if (a == "@") a = zip_path.string();
    }
    auto made = run(argv, names, dir / "in");
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

    auto reader = BufferedFileReader::open(zip_path, 8192);
    ASSERT_TRUE(reader.ok());
    auto zip = open_zip(std::make_unique<BufferedFileReader>(std::move(reader).value()));
    ASSERT_TRUE(zip.ok()) << zip.error().message();
    // The count must match exactly, so the reader may not stop early or count twice.
    ASSERT_EQ(zip->entries.size(), kCount);
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < zip->entries.size(); ++i) index[zip->entries[i].name] = i;
    // The map's size shows that all 65,535 names are distinct, so no entry was read twice.
    EXPECT_EQ(index.size(), kCount);
    for (size_t i : {size_t{0}, size_t{1000}, size_t{65000}}) {
      const std::string name = "f" + std::to_string(i);
      ASSERT_TRUE(index.count(name)) << name;
      auto data = zipfix::read_entry(*zip, index[name], "");
      ASSERT_TRUE(data.ok()) << name << ": " << data.error().message();
      EXPECT_EQ(*data, name);
    }
  }
  // The skip is reported only after the loop, so the tools that are installed were still checked.
  // Only the first missing tool is named.
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing.front();
}
