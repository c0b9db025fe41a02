// kzq-zip with zips made and read by 7-Zip, bsdtar and Info-ZIP: plain zips need no passphrase, ZipCrypto
// ones extract with a warning, the AES zips it writes open elsewhere and theirs open here, byte for byte.
// Each test is skipped while the operations in this build report that they cannot yet open or write zips.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "test_support.hpp"

namespace {

using namespace console_test;
using testing_support::have_program;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kPassphrase = "correct horse battery staple";

bool not_available(const RunResult& r) { return r.exit_code == 4 && r.err.find("not available") != std::string::npos; }

class KzqZipZips : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_program("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    fs::create_directories(dir / "docs/sub");
    write_file(dir / "docs/a.txt", "hello\n");
    write_file(dir / "docs/sub/b.bin", testing_support::pseudo_random_bytes(200000, 3));
  }

  // Info-ZIP's zip of docs, with `options` before the archive name.
  fs::path info_zip(const std::string& name, const std::vector<std::string>& options) {
    std::vector<std::string> argv{"zip", "-q", "-r"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(name);
    argv.push_back("docs");
    RunResult r = testing_support::run(argv, {}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return dir / name;
  }

  TempDir dir;
};

TEST_F(KzqZipZips, PlainZipExtractsWithoutReadingStandardInput) {
  const fs::path zip = info_zip("plain.zip", {});
  RunResult info = run_kzq({"inspect", zip.string()});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(info.out.substr(0, 5), "Zip: ");
  write_file(dir / "input", "this is not read by kzq-zip\n");
  ChildSetup from_file;
  from_file.in = Stream::File;
  from_file.input_file = dir / "input";
  RunResult r = run_child({"sh", "-c", "\"$0\" extract \"$1\" -o \"$2\" --passphrase-stdin && cat", kzq_zip_program(),
                           zip.string(), (dir / "out").string()},
                          from_file);
  if (not_available(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, (dir / "out/docs").string() + "\nthis is not read by kzq-zip\n");
  EXPECT_EQ(read_file(dir / "out/docs/sub/b.bin"), read_file(dir / "docs/sub/b.bin"));
}

// Info-ZIP zip on Linux stores a name's UTF-8 bytes without the UTF-8 flag; unzip and bsdtar show the
// name as it was, and so does kzq-zip.
TEST_F(KzqZipZips, NamesFromInfoZipOnLinuxKeepTheirCharacters) {
  const std::string name =
      "gr\xC3\xBC\xC3\x9F"
      "e-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // grüße-日本.txt
  fs::create_directory(dir / "photos");
  write_file(dir / "photos" / name, "hello\n");
  RunResult made = testing_support::run({"zip", "-q", "-r", "../plain.zip", "."}, {}, dir / "photos");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  RunResult r = run_kzq({"extract", (dir / "plain.zip").string(), "-o", (dir / "out").string()});
  if (not_available(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, (dir / "out" / name).string() + "\n");
  EXPECT_EQ(read_file(dir / "out" / name), "hello\n");
}

TEST_F(KzqZipZips, ZipCryptoExtractsWithAWarning) {
  const fs::path zip = info_zip("legacy.zip", {"-P", kPassphrase});
  RunResult info = run_kzq({"inspect", zip.string()});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(info.out.substr(0, 5), "Zip: ");
  RunResult r =
      kzq_with_input({"extract", zip.string(), "-o", (dir / "out").string(), "--passphrase-stdin"}, kPassphrase + "\n");
  if (not_available(r)) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: This zip used ZipCrypto, which is weak encryption: do not count on it to have kept the files "
            "private or unchanged.\n");
  EXPECT_EQ(r.out, (dir / "out/docs").string() + "\n");
  EXPECT_EQ(read_file(dir / "out/docs/a.txt"), "hello\n");
}

TEST_F(KzqZipZips, AesZipOpensIn7Zip) {
  if (!have_program("7zz")) GTEST_SKIP() << "7-Zip is not installed";
  RunResult enc =
      kzq_with_input({"encrypt", (dir / "docs").string(), "--zip", "--passphrase-stdin"}, kPassphrase + "\n");
  if (not_available(enc)) GTEST_SKIP() << enc.err;
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  EXPECT_EQ(enc.out, (dir / "docs.zip").string() + "\n");
  RunResult x = testing_support::run(
      {"7zz", "x", "-y", "-p" + kPassphrase, "-o" + (dir / "by7z").string(), (dir / "docs.zip").string()});
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  EXPECT_EQ(read_file(dir / "by7z/docs/sub/b.bin"), read_file(dir / "docs/sub/b.bin"));
}

// Every file and folder under `root`, by path relative to it: a file's bytes, or "/" for a folder.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    tree[name] = entry.is_directory() ? "/" : read_file(entry.path());
  }
  return tree;
}

TEST_F(KzqZipZips, AesZipsRoundTripWithPeers) {
  // More than the fixture holds: an empty file, an empty folder and a file of many chunks; a name beyond
  // ASCII only where the maker marks its names as UTF-8 (Info-ZIP here writes the bytes unmarked, which
  // the zip format reads as code page 437).
  write_file(dir / "docs/sub/empty", "");
  fs::create_directories(dir / "docs/nothing here");
  write_file(dir / "docs/sub/large.bin", testing_support::pseudo_random_bytes(3 * 1024 * 1024 + 5, 9));
  const fs::path accented = dir / "docs/caf\u00e9 \u00fcber.txt";

  const std::string ours = "kzq-zip";
  struct Case {
    std::string name;
    std::string maker;  // the program that writes the zip
    std::vector<std::string> make;
    std::string reader;  // the program that extracts it, in the folder "out"
    std::vector<std::string> extract;
    bool utf8_names = true;
  };
  const Case cases[] = {
      {"kzq-zip to 7-Zip", ours, {}, "7zz", {"7zz", "x", "-y", "-p" + kPassphrase, "../x.zip"}},
      {"kzq-zip to bsdtar", ours, {}, "bsdtar", {"bsdtar", "-x", "--passphrase", kPassphrase, "-f", "../x.zip"}},
      {"7-Zip to kzq-zip", "7zz", {"7zz", "a", "-tzip", "-mem=AES256", "-p" + kPassphrase, "x.zip", "docs"}, ours, {}},
      {"bsdtar to kzq-zip",
       "bsdtar",
       {"bsdtar", "--format", "zip", "--options", "zip:encryption=aes256", "--passphrase", kPassphrase, "-cf", "x.zip",
        "docs"},
       ours,
       {}},
      {"Info-ZIP to kzq-zip", "zip", {"zip", "-q", "-r", "-P", kPassphrase, "x.zip", "docs"}, ours, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!have_program(c.maker == ours ? c.reader : c.maker)) {
      ADD_FAILURE() << (c.maker == ours ? c.reader : c.maker) << " is not installed";
      continue;
    }
    const fs::path zip = dir / "x.zip";
    const fs::path out = dir / "out";
    fs::remove(zip);
    fs::remove_all(out);
    if (c.utf8_names) {
      write_file(accented, "accents\n");
    } else {
      fs::remove(accented);
    }
    const std::map<std::string, std::string> expected = tree_of(dir / "docs");
    if (c.maker == ours) {
      RunResult made = kzq_with_input({"encrypt", "docs", "--zip", "-o", "x.zip", "--passphrase-stdin"},
                                      kPassphrase + "\n", dir.path());
      if (not_available(made)) GTEST_SKIP() << made.err;
      ASSERT_EQ(made.exit_code, 0) << made.err;
    } else {
      RunResult made = testing_support::run(c.make, {}, dir.path());
      ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    }
    if (c.reader == ours) {
      RunResult opened =
          kzq_with_input({"extract", zip.string(), "-o", out.string(), "--passphrase-stdin"}, kPassphrase + "\n");
      if (not_available(opened)) GTEST_SKIP() << opened.err;
      ASSERT_EQ(opened.exit_code, 0) << opened.err;
      EXPECT_EQ(opened.out, (out / "docs").string() + "\n");
    } else {
      fs::create_directories(out);
      RunResult opened = testing_support::run(c.extract, {}, out);
      ASSERT_EQ(opened.exit_code, 0) << opened.out << opened.err;
    }
    const std::map<std::string, std::string> got = tree_of(out / "docs");
    // Names first, so that a difference reads as a list rather than megabytes of bytes.
    std::vector<std::string> want_names, got_names;
    for (const auto& [name, bytes] : expected) want_names.push_back(name);
    for (const auto& [name, bytes] : got) got_names.push_back(name);
    ASSERT_EQ(got_names, want_names);
    for (const auto& [name, bytes] : expected) EXPECT_TRUE(got.at(name) == bytes) << name << " differs";
  }
}

}  // namespace
