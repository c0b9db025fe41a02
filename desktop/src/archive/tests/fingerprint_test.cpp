/*
 * Tests the fingerprint operations: hex output of bytes, SHA-256 of a file compared with the
 * system sha256sum tool, normalizing and recognizing typed fingerprints, and the error each
 * check_fingerprint failure gives. Most tests are tables: each case builds its fixture in a
 * TempDir, calls the function and compares the result or the error's kind and message. The
 * lower-level sha256_stream and Sha256 are driven directly with a reader that is interrupted,
 * fails, or is cancelled. Tests that need sha256sum or an unprivileged user skip themselves when
 * there is none.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <cstring>
#include <optional>

#include "ops/fingerprint.hpp"
#include "sha256_stream.hpp"
#include "test_support.hpp"

using namespace ops;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// sha256sum prints the hex digest, then the file name, so the first 64 characters are the digest
// alone.
std::string sha256sum(const fs::path& path) {
  auto r = testing_support::run({"sha256sum", path.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out.substr(0, 64);
}

// Builds an error text the way the operation's messages end: the C library's text for the code,
// then "(os error N)".
std::string os_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

// The SHA-256 of zero bytes, in lower-case hex.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

}  // namespace

TEST(HexLower, Bytes) {
  EXPECT_EQ(hex_lower({}), "");
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  // Each byte gives two lower-case digits, high half first: 0x0f gives "0f" and 0xa5 gives "a5".
  EXPECT_EQ(hex_lower(bytes), "000fa5ff");
}

TEST(Sha256File, MatchesSha256sum) {
  if (!testing_support::have_program("sha256sum")) GTEST_SKIP() << "sha256sum is not installed";
  TempDir dir;
  // Sizes around the 64 KiB read block.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{300000}}) {
    SCOPED_TRACE(size);
    // The size is both the file name and the seed, so each size gets its own data and a failure
    // names its file.
    fs::path p = dir / std::string("f").append(std::to_string(size));
    write_file(p, testing_support::pseudo_random_bytes(size, size));
    auto digest = sha256_file(p);
    ASSERT_TRUE(digest) << digest.error().display();
    EXPECT_EQ(*digest, sha256sum(p));
  }
}

// Open and read failures keep their OS code: a missing file gives ENOENT, and reading a folder
// gives EISDIR.
TEST(Sha256File, FailuresComeBackUnchanged) {
  TempDir dir;
  auto missing = sha256_file(dir / "missing.kzqz");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  auto folder = sha256_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().os_code(), EISDIR);
}

TEST(NormalizeFingerprint, DropsWhiteSpaceAndColonsAndLowersAsciiOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AB:CD:ef", "abcdef"},
      {" ab cd\tef\r\n01 ", "abcdef01"},
      {"ab\xC2\xA0"
       "cd\xE2\x80\x83"
       "ef\xE3\x80\x80"
       "01\xC2\x85"
       "23\xE2\x80\xA8"
       "45",
       "abcdef012345"},
      {"\xC3\x84\xC3\xA4Z", "\xC3\x84\xC3\xA4z"},  // only A to Z are lowered
      {"ab\xE2\x80\x8B"
       "cd",
       "ab\xE2\x80\x8B"
       "cd"},  // a zero-width space is not white space
      {"GHIJ", "ghij"},
      {"a\xFF"
       "B",
       "a\xFF"
       "b"},  // bytes that are not UTF-8 stay as they are
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_fingerprint(in), out) << in;
}

TEST(IsFingerprint, Table) {
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper_pairs;
  // Builds "9F:86:D0:..." form: upper-case digit pairs joined by colons.
  for (size_t i = 0; i < digest.size(); i += 2) {
    if (i > 0) upper_pairs += ':';
    upper_pairs += static_cast<char>(std::toupper(digest[i]));
    upper_pairs += static_cast<char>(std::toupper(digest[i + 1]));
  }
  std::string groups;
  // Eight-digit groups split by spaces, with "\r\n" where i % 32 == 24 (i = 24 and 56), that is,
  // after each 32 digits, the last one included.
  for (size_t i = 0; i < digest.size(); i += 8) groups += digest.substr(i, 8) + (i % 32 == 24 ? "\r\n" : " ");
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {digest, digest},
      {upper_pairs, digest},
      {groups, digest},
      {"  " + digest + "\n", digest},
      {digest.substr(0, 63), std::nullopt},
      {digest + "0", std::nullopt},
      {digest.substr(0, 63) + "g", std::nullopt},
      {digest.substr(0, 62) + "\xC3\xA9", std::nullopt},  // 64 bytes, but not 64 digits
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(is_fingerprint(in), out) << in;
}

TEST(CheckFingerprint, Table) {
  TempDir dir;
  write_file(dir / "a.kzqz", "");
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  // The relative link names itself, so opening it fails with ELOOP.
  fs::create_symlink("loop", dir / "loop");
  const std::string wrong_file =
      "This is not the file that was sent: its fingerprint does not match the one you entered. Nothing was "
      "extracted. Ask the sender for the file again.";
  struct Case {
    fs::path archive;
    std::string expected;
    std::optional<CommandError> error;
  };
  // A wrong digest and an empty expected string both count as WrongFile; a path that cannot be
  // read is Other, with a message that says why.
  const Case cases[] = {
      {dir / "a.kzqz", kEmptyDigest, std::nullopt},
      {dir / "a.kzqz", std::string(63, '0') + "1", CommandError{FailureKind::WrongFile, wrong_file}},
      {dir / "a.kzqz", "", CommandError{FailureKind::WrongFile, wrong_file}},
      {dir / "missing.kzqz", kEmptyDigest,
       CommandError{FailureKind::Other, (dir / "missing.kzqz").string() + " does not exist."}},
      // A folder on the way is a file: nothing can be there.
      {dir / "file" / "a.kzqz", kEmptyDigest,
       CommandError{FailureKind::Other, (dir / "file" / "a.kzqz").string() + " does not exist."}},
      // Things that exist but cannot be read are described as what they are.
      {dir / "folder", kEmptyDigest,
       CommandError{FailureKind::Other, (dir / "folder").string() + " is a folder, not an archive."}},
      {dir / "loop", kEmptyDigest,
       CommandError{FailureKind::Other,
                    "A file could not be read or written: " + (dir / "loop").string() + ": " + os_text(ELOOP) + "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive.string());
    auto r = check_fingerprint(c.archive, c.expected);
    if (!c.error) {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.error->kind);
    EXPECT_EQ(r.error().message, c.error->message);
  }
}

// Permissions do not bind root, so the unreadable file is opened as an unprivileged user, who gets
// EACCES.
TEST(CheckFingerprint, NoPermission) {
  const auto user = testing_support::unprivileged_user();
  if (!user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
  TempDir dir;
  write_file(dir / "a.kzqz", "");
  testing_support::hand_over(dir.path(), *user);
  fs::permissions(dir / "a.kzqz", fs::perms::none);
  // The outcome comes back as text: "accepted", or the failure kind's name and message.
  const std::string answer = testing_support::run_as(*user, [&] {
    auto r = check_fingerprint(dir / "a.kzqz", kEmptyDigest);
    if (r) return std::string("accepted");
    return std::string(ops::failure_kind_name(r.error().kind)) + ": " + r.error().message;
  });
  EXPECT_EQ(answer,
            "other: A file could not be read or written: " + (dir / "a.kzqz").string() + ": " + os_text(EACCES) + ".");
}

namespace {

// Gives the data in small reads, each after an interruption, then fails at the end when asked to.
class InterruptedReader final : public kzq::Reader {
 public:
  // Keeps the whole data and, optionally, an OS error code to give once the data runs out.
  InterruptedReader(std::string data, std::optional<int> fail_with) : data_(std::move(data)), fail_with_(fail_with) {}
  kzq::IoResult<size_t> read(kzq::Bytes buf) override {
    // Every other call fails with EINTR, so a stream that did not repeat interrupted reads would
    // fail on the first call.
    interrupt_ = !interrupt_;
    if (interrupt_) return kzq::IoError::from_os(EINTR);
    // At the end, with fail_with_ set, the error is returned where a read of 0 would mark the end,
    // so the hash must report it and not a digest.
    if (pos_ == data_.size() && fail_with_) return kzq::IoError::from_os(*fail_with_);
    // At most 1000 bytes a read: the 70000 bytes take 70 reads that give data, with an EINTR
    // before each.
    size_t n = std::min<size_t>({buf.size(), data_.size() - pos_, 1000});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  std::optional<int> fail_with_;
  size_t pos_ = 0;
  bool interrupt_ = false;
};

}  // namespace

TEST(Sha256File, InterruptedReadsAreRepeatedAndOtherFailuresEndIt) {
  TempDir dir;
  const std::string data = testing_support::pseudo_random_bytes(70000, 7);
  write_file(dir / "f", data);
  InterruptedReader reader(data, std::nullopt);
  auto digest = detail::sha256_stream(reader);
  ASSERT_TRUE(digest) << digest.error().display();
  EXPECT_EQ(*digest, *sha256_file(dir / "f"));

  InterruptedReader failing(data, EIO);
  auto failed = detail::sha256_stream(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code(), EIO);
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  TempDir dir;
  const std::string data = testing_support::pseudo_random_bytes(200001, 3);
  write_file(dir / "f", data);
  detail::Sha256 hash;
  // Piece sizes go 1, 4, 13, 40, 121, ... (each 3n + 1), so the pieces end at many offsets within
  // SHA-256's 64-byte blocks; substr cuts the last piece to what is left.
  for (size_t pos = 0, piece = 1; pos < data.size(); pos += piece, piece = piece * 3 + 1) {
    hash.update(testing_support::to_bytes(data.substr(pos, piece)));
  }
  EXPECT_EQ(hash.finish(), *sha256_file(dir / "f"));
  // Nothing given is the empty input's digest; a finished hash gives nothing more.
  detail::Sha256 empty;
  EXPECT_EQ(empty.finish(), kEmptyDigest);
  EXPECT_EQ(empty.finish(), std::nullopt);
}

TEST(Sha256File, StopsOnceTheCancelFlagIsSet) {
  TempDir dir;
  write_file(dir / "f", testing_support::pseudo_random_bytes(300000, 4));
  // A zero flag lets the read run to the end; once it is 1, the same call fails.
  std::atomic<uint8_t> flag{0};
  kzq::Control control;
  control.cancel = &flag;
  auto digest = sha256_file(dir / "f", control);
  ASSERT_TRUE(digest) << digest.error().display();
  EXPECT_EQ(*digest, *sha256_file(dir / "f"));
  flag = 1;
  EXPECT_FALSE(sha256_file(dir / "f", control));
  // With the flag set, a missing file still reports ENOENT, so the open failure is given ahead of
  // the stop.
  EXPECT_EQ(sha256_file(dir / "missing", control).error().os_code(), ENOENT);
}
