// kzq-zip with zips made by Info-ZIP and read by 7-Zip: plain zips need no passphrase, ZipCrypto
// ones extract with a warning, and the AES zips it writes open elsewhere. Each test is skipped while
// the operations in this build report that they cannot yet open or write zips.
#include <gtest/gtest.h>

#include <string>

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

TEST_F(KzqZipZips, ZipCryptoExtractsWithAWarning) {
  const fs::path zip = info_zip("legacy.zip", {"-P", kPassphrase});
  RunResult info = run_kzq({"inspect", zip.string()});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_EQ(info.out.substr(0, 5), "Zip: ");
  RunResult r = kzq_with_input({"extract", zip.string(), "-o", (dir / "out").string(), "--passphrase-stdin"},
                               kPassphrase + "\n");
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
  RunResult enc = kzq_with_input({"encrypt", (dir / "docs").string(), "--zip", "--passphrase-stdin"}, kPassphrase + "\n");
  if (not_available(enc)) GTEST_SKIP() << enc.err;
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  EXPECT_EQ(enc.out, (dir / "docs.zip").string() + "\n");
  RunResult x = testing_support::run({"7zz", "x", "-y", "-p" + kPassphrase, "-o" + (dir / "by7z").string(),
                                      (dir / "docs.zip").string()});
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  EXPECT_EQ(read_file(dir / "by7z/docs/sub/b.bin"), read_file(dir / "docs/sub/b.bin"));
}

}  // namespace
