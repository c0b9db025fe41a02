// Archives from encrypt_to_zip, tested, extracted and listed by other tools: 7-Zip, bsdtar, Info-ZIP
// unzip and Python's zipfile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <set>

#include "kzq/platform.hpp"
#include "kzq/zip_writer.hpp"
#include "test_support.hpp"
#include "zip_fixtures.hpp"

using namespace kzq;
using namespace testing_support;

namespace {

constexpr int64_t kMtime = 1600000000;  // 2020-09-13 12:26:40 UTC, an even second
const std::string kPass = "PASS";
// Differs from kPass only in the case of its last letter.
const std::string kWrong = "PASs";

// Returns whole seconds only; the nanoseconds in st_mtim are ignored.
int64_t mtime_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mtim.tv_sec;
}

// Every path under root, relative, folders with a trailing '/'.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // The iterator's order is unspecified, so the paths go into a set and are compared as sets.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out.insert(e.is_directory() ? rel + "/" : rel);
  }
  return out;
}

class ZipWriterPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    // Non-ASCII names reach the tools' own file names through the locale.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // The inputs cover an empty file, 300000 pseudo-random bytes, long runs that deflate well, and
    // UTF-8 names with two- and three-byte sequences in both folder and file names.
    files_ = {
        {"top/nested/deeper/deepest.txt", "deep\n"},
        {"top/nested/random.bin", pseudo_random_bytes(300000, 11)},
        {"top/empty.txt", ""},
        {"top/gr\xC3\xBC\xC3\x9F"
         "e/na\xC3\xAFve \xE2\x82\xAC.txt",
         std::string(20000, 'e') + "euro"},
        {"top/\xE6\x97\xA5\xE6\x9C\xAC.txt", "nihon"},
        {"single.txt", std::string(100000, 's') + pseudo_random_bytes(1000, 12)},
    };
    // Each folder ends in '/', matching how tree reports folders; emptydir holds nothing, so only
    // its own entry can recreate it.
    folders_ = {"top/", "top/emptydir/",
                "top/gr\xC3\xBC\xC3\x9F"
                "e/",
                "top/nested/", "top/nested/deeper/"};
    const fs::path in = dir_ / "in";
    for (const auto& f : folders_) fs::create_directories(in / f);
    for (const auto& [name, data] : files_) {
      write_file(in / name, data);
      set_mtime(in / name, kMtime);
    }
    // Folder times are set last, because creating files inside a folder changes its modification
    // time.
    for (const auto& f : folders_) set_mtime(in / f, kMtime);

    zip_ = dir_ / "out.zip";
    auto file = platform::File::create_new(zip_);
    ASSERT_TRUE(file.ok());
    // Entries are named relative to each input's parent, so the archive holds top/... and
    // single.txt.
    const std::vector<fs::path> inputs{in / "top", in / "single.txt"};
    Control control;
    auto r = encrypt_to_zip(inputs, *file, zipfix::bytes_of(kPass), {}, control);
    ASSERT_TRUE(r.ok()) << r.error().message();
  }

  // The walk's order: each folder before its contents, children in byte order.
  std::vector<std::string> expected_names() const {
    // Byte order puts "top/empty.txt" before "top/emptydir/" because '.' (0x2E) sorts below 'd',
    // and puts the name starting with byte 0xE6 after every ASCII name. single.txt comes last
    // because the second input is walked after the first, not by sorting.
    return {"top/",
            "top/empty.txt",
            "top/emptydir/",
            "top/gr\xC3\xBC\xC3\x9F"
            "e/",
            "top/gr\xC3\xBC\xC3\x9F"
            "e/na\xC3\xAFve \xE2\x82\xAC.txt",
            "top/nested/",
            "top/nested/deeper/",
            "top/nested/deeper/deepest.txt",
            "top/nested/random.bin",
            "top/\xE6\x97\xA5\xE6\x9C\xAC.txt",
            "single.txt"};
  }

  // The extracted tree holds exactly our files and folders, byte for byte.
  void expect_extracted(const fs::path& root, bool check_times) {
    std::set<std::string> want(folders_.begin(), folders_.end());
    for (const auto& [name, data] : files_) {
      want.insert(name);
      EXPECT_EQ(read_file(root / name), data) << name;
      if (check_times) {
        EXPECT_EQ(mtime_of(root / name), kMtime) << name;
      }
    }
    EXPECT_EQ(tree(root), want);
    EXPECT_TRUE(fs::is_empty(root / "top" / "emptydir"));
  }

  TempDir dir_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> folders_;
  fs::path zip_;
};

}  // namespace

TEST_F(ZipWriterPeers, OurReaderSeesTheWalkOrder) {
  auto archive = zipfix::open_bytes(read_file(zip_));
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  std::vector<std::string> names;
  for (size_t i = 0; i < archive->entries.size(); ++i) {
    const ZipEntry& e = archive->entries[i];
    names.push_back(e.name);
    // kMtime is an even second, so it reads back unchanged with zero nanoseconds.
    EXPECT_TRUE(e.modified == (FileTime{kMtime, 0})) << e.name;
    if (e.is_dir) {
      // Folders carry no encryption and no data to read.
      EXPECT_TRUE(e.encryption.is_none());
      continue;
    }
    auto data = zipfix::read_entry(*archive, i, kPass);
    ASSERT_TRUE(data.ok()) << e.name << ": " << data.error().message();
    EXPECT_EQ(*data, files_.at(e.name));
  }
  EXPECT_EQ(names, expected_names());
}

TEST_F(ZipWriterPeers, SevenZipTestsAndExtracts) {
  if (!have_program("7zz")) GTEST_SKIP() << "7zz is not installed";
  // The t command tests every entry with the passphrase; only a zero exit together with 7-Zip's
  // success line counts.
  auto t = run({"7zz", "t", "-p" + kPass, zip_.string()});
  ASSERT_EQ(t.exit_code, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("Everything is Ok"), std::string::npos) << t.out;

  const fs::path out = dir_ / "x7";
  auto x = run({"7zz", "x", "-p" + kPass, "-o" + out.string(), zip_.string()});
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  expect_extracted(out, true);

  auto wrong = run({"7zz", "t", "-p" + kWrong, zip_.string()});
  EXPECT_NE(wrong.exit_code, 0) << wrong.out;
  // 7-Zip must both fail and name the cause, so a failure for some other reason does not pass.
  EXPECT_NE((wrong.out + wrong.err).find("Wrong password"), std::string::npos) << wrong.out << wrong.err;
}

TEST_F(ZipWriterPeers, BsdtarExtracts) {
  if (!have_program("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
  const fs::path out = dir_ / "xb";
  fs::create_directory(out);
  auto x = run({"bsdtar", "-x", "--passphrase", kPass, "-f", zip_.string()}, {}, out);
  ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
  expect_extracted(out, true);

  const fs::path wrong_out = dir_ / "xw";
  fs::create_directory(wrong_out);
  auto wrong = run({"bsdtar", "-x", "--passphrase", kWrong, "-f", zip_.string()}, {}, wrong_out);
  EXPECT_NE(wrong.exit_code, 0) << wrong.out << wrong.err;
  const fs::path single = wrong_out / "single.txt";
  // A wrong passphrase may leave partial files behind; the check only requires that single.txt was
  // not recovered intact.
  EXPECT_FALSE(fs::exists(single) && read_file(single) == files_.at("single.txt"));
}

TEST_F(ZipWriterPeers, UnzipLists) {
  if (!have_program("unzip")) GTEST_SKIP() << "unzip is not installed";
  auto l = run({"unzip", "-l", zip_.string()});
  ASSERT_EQ(l.exit_code, 0) << l.out << l.err;
  for (const auto& name : expected_names()) EXPECT_NE(l.out.find(name), std::string::npos) << name << "\n" << l.out;
  // Six files plus five folders make the 11 entries that unzip counts.
  EXPECT_NE(l.out.find("11 files"), std::string::npos) << l.out;
  // 2020-09-13 12:26 as unzip shows it: the DOS time, which is UTC.
  EXPECT_NE(l.out.find("2020-09-13 12:26"), std::string::npos) << l.out;
}

TEST_F(ZipWriterPeers, PythonZipfileLists) {
  const std::string script =
      "import sys, zipfile\n"
      "sys.stdout.reconfigure(encoding='utf-8')\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(f'{i.filename}\\t{i.file_size}\\t{i.compress_type}\\t{i.flag_bits:#x}\\t{i.date_time}')\n";
  // Python's output is compared in full, so entry order, sizes, methods, flag bits and the DOS
  // time all matter.
  auto r = run({"/usr/bin/python3", "-c", script, zip_.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string expected;
  for (const auto& name : expected_names()) {
    const bool folder = name.back() == '/';
    const std::string size = folder ? "0" : std::to_string(files_.at(name).size());
    // Folders show method 0 and flag 0x800, the UTF-8 name bit. Files show method 99 and 0x809,
    // which adds bit 0x1 for encryption and bit 0x8 for sizes in a data descriptor. The seconds
    // read 40 because kMtime is an even second and DOS time stores seconds / 2.
    expected += name + "\t" + size + "\t" + (folder ? "0\t0x800" : "99\t0x809") + "\t(2020, 9, 13, 12, 26, 40)\n";
  }
  EXPECT_EQ(r.out, expected);
}
