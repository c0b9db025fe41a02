/*
 * Tests how a tar stream is written. write_tar_payload walks the input paths and hands entries to
 * TarWriter, which emits 512-byte headers, data padded to whole blocks, long-name entries and two
 * zero end blocks. The helpers read header fields out of a block and recompute its checksum the
 * way readers do, so tests can compare whole blocks byte for byte. Events sent through Control
 * report the plan, each entry and progress. The TarPeers fixture writes one payload to a file,
 * then has GNU tar and Python's tarfile list and extract it, comparing names, modes, owners, times
 * and contents.
 */
#include <gtest/gtest.h>
#include <sys/time.h>

#include <cstring>
#include <map>

#include "kzq/platform.hpp"
#include "walk/tar.hpp"
#include "test_support.hpp"
#include "walk/tar_header.hpp"
#include "memory_io.hpp"

using namespace kzq;
using testing_support::have_program;
using testing_support::MemoryReader;
using testing_support::MemoryWriter;
using testing_support::read_file;
using testing_support::run;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

std::string field(const std::string& block, size_t offset, size_t width) { return block.substr(offset, width); }

// Reads a text field up to its first NUL; with no NUL the whole width is kept, because find
// returns npos.
std::string cstr(const std::string& block, size_t offset, size_t width) {
  std::string f = field(block, offset, width);
  return f.substr(0, f.find('\0'));
}

// The header's checksum as readers compute it.
unsigned checksum_of(const std::string& block) {
  unsigned sum = 0;
  // Each of the eight checksum bytes at 148 counts as a space, as the tar format defines, so the
  // field's own content does not change the sum.
  for (size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<uint8_t>(block[i]);
  return sum;
}

void expect_header(const std::string& block, const std::string& name, char type, const std::string& mode,
                   const std::string& size) {
  ASSERT_EQ(block.size(), 512u);
  EXPECT_EQ(cstr(block, 0, 100), name);
  // The mode is seven octal digits and a NUL.
  EXPECT_EQ(field(block, 100, 8), mode + std::string(1, '\0'));
  // Owner and group ids are always written as zero.
  EXPECT_EQ(field(block, 108, 8), std::string("0000000\0", 8));
  EXPECT_EQ(field(block, 116, 8), std::string("0000000\0", 8));
  // The size is eleven octal digits and a NUL in a 12-byte field.
  EXPECT_EQ(field(block, 124, 12), size + std::string(1, '\0'));
  EXPECT_EQ(block[156], type);
  // The magic is "ustar", two spaces and a NUL, the GNU form rather than POSIX's "ustar\0" and
  // "00".
  EXPECT_EQ(field(block, 257, 8), std::string("ustar  \0", 8));
  EXPECT_EQ(field(block, 157, 100), std::string(100, '\0'));  // no link name
  EXPECT_EQ(field(block, 265, 247), std::string(247, '\0'));  // no owner names or device numbers
  char expected[8];
  std::snprintf(expected, sizeof expected, "%06o", checksum_of(block));
  // checksum_of skips the checksum bytes, so comparing against the recomputed sum checks the
  // stored value, written as six octal digits, a NUL and a space.
  EXPECT_EQ(field(block, 148, 8), std::string(expected) + std::string("\0 ", 2));
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

// Builds a tar stream of the given inputs into memory.
ArchiveResult<std::string> payload_of(const std::vector<fs::path>& inputs) {
  MemoryWriter out;
  Control control;
  KZQ_TRY(write_tar_payload(inputs, out, control));
  return out.data;
}

}  // namespace

TEST(TarPayload, EmptyFolderIsOneHeaderAndTheEndBlocks) {
  TempDir tmp;
  fs::create_directory(tmp / "empty");
  // utimes takes the access time first and the modification time second; only the second ends up
  // in the header.
  struct timeval times[2] = {{0, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes((tmp / "empty").c_str(), times), 0);
  auto p = payload_of({tmp / "empty"});
  ASSERT_TRUE(p) << p.error().message();
  // One header and two end blocks make 3 × 512 = 1536 bytes, because a folder has no data blocks.
  ASSERT_EQ(p->size(), 1536u);
  // A folder's name ends in '/', with mode 0755, size zero and type '5'.
  expect_header(p->substr(0, 512), "empty/", '5', "0000755", "00000000000");
  EXPECT_EQ(field(*p, 136, 12), std::string("14524770400\0", 12));  // 1700000000 in octal
  EXPECT_EQ(p->substr(512), zeros(1024));
}

TEST(TarPayload, FileDataIsPaddedToWholeBlocks) {
  TempDir tmp;
  struct {
    size_t size;
    size_t total;
  } cases[] = {{0, 512 + 1024}, {1, 1024 + 1024}, {512, 1024 + 1024}, {513, 1536 + 1024}, {70000, 512 + 70144 + 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string data = testing_support::pseudo_random_bytes(c.size, c.size);
    write_file(tmp / "f.bin", data);
    auto p = payload_of({tmp / "f.bin"});
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_EQ(p->size(), c.total);
    char size_field[16];
    // %011zo writes the size as eleven zero-padded octal digits, so 513 becomes 00000001001.
    std::snprintf(size_field, sizeof size_field, "%011zo", c.size);
    expect_header(p->substr(0, 512), "f.bin", '0', "0000644", size_field);
    EXPECT_EQ(p->substr(512, c.size), data);
    // The padding after the data and the two end blocks are all zero bytes.
    EXPECT_EQ(p->substr(512 + c.size), zeros(c.total - 512 - c.size));
  }
}

TEST(TarPayload, LongNamesGetALongNameEntryCutAtACharacterBoundary) {
  struct Case {
    std::string name;
    std::string field;  // what the entry's own header keeps
  } cases[] = {
      {std::string(100, 'n'), std::string(100, 'n')},
      {std::string(101, 'n'), std::string(100, 'n')},
      // "é" takes bytes 100 and 101: the cut keeps 99 bytes.
      {std::string(99, 'a') + "\xC3\xA9", std::string(99, 'a')},
      // "日" takes bytes 99 to 101.
      {std::string(98, 'b') + "\xE6\x97\xA5" + "c", std::string(98, 'b')},
      // "é" ends exactly at byte 100.
      {std::string(98, 'd') + "\xC3\xA9" + "e/", std::string(98, 'd') + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryWriter out;
    {
      TarWriter tar(out);
      ASSERT_TRUE(tar.append_folder(c.name, 0));
      ASSERT_TRUE(tar.finish());
    }
    // A 100-byte name fills the header's name field exactly, with no NUL and no long-name entry.
    if (c.name.size() <= 100) {
      ASSERT_EQ(out.data.size(), 1536u);
      EXPECT_EQ(field(out.data, 0, 100), c.field);
      continue;
    }
    // A longer name adds two blocks before the entry's own header: a "././@LongLink" header of
    // type 'L' and one block holding the full name.
    ASSERT_EQ(out.data.size(), 512u * 3 + 1024);
    const std::string link = out.data.substr(0, 512);
    char size_field[16];
    // The size counts the name plus one NUL, so a 101-byte name gives 102.
    std::snprintf(size_field, sizeof size_field, "%011zo", c.name.size() + 1);
    expect_header(link, "././@LongLink", 'L', "0000644", size_field);
    EXPECT_EQ(field(link, 136, 12), std::string("00000000000\0", 12));
    EXPECT_EQ(out.data.substr(512, 512), c.name + zeros(512 - c.name.size()));
    const std::string own = out.data.substr(1024, 512);
    // The entry's own header keeps a prefix cut so that no multi-byte character is split.
    EXPECT_EQ(field(own, 0, 100), c.field + zeros(100 - c.field.size()));
    EXPECT_EQ(own[156], '5');
  }
}

TEST(TarPayload, LargeNumbersUseBase256) {
  uint8_t f[12];
  // 2^33 − 1 is the largest value eleven octal digits hold, so it is still written in octal.
  tar_detail::put_number(f, 12, (uint64_t{1} << 33) - 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f), 12), std::string("77777777777\0", 12));
  // One more no longer fits, so the field switches to base-256: a leading byte with its high bit
  // set, then the value big-endian.
  tar_detail::put_number(f, 12, uint64_t{1} << 33);
  const uint8_t expected[12] = {0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(f, expected, 12), 0);
  tar_detail::put_number(f, 12, UINT64_MAX);
  const uint8_t max[12] = {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(f, max, 12), 0);

  // A time past 2242 goes the same way, through the writer.
  MemoryWriter out;
  TarWriter tar(out);
  // A folder time of 2^34 seconds reaches the mtime field at offset 136 in the same base-256 form.
  ASSERT_TRUE(tar.append_folder("x/", uint64_t{1} << 34));
  const uint8_t time[12] = {0x80, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out.data.data() + 136, time, 12), 0);
}

TEST(TarWriter, DataMustMatchTheHeaderSize) {
  for (size_t have : {size_t{3}, size_t{5}}) {
    MemoryWriter out;
    TarWriter tar(out);
    auto bytes = testing_support::to_bytes(std::string(have, 'x'));
    MemoryReader data(bytes);
    // A source either shorter or longer than the declared size of 4 makes append_file fail.
    EXPECT_FALSE(tar.append_file("f", 4, 0, data));
  }
}

// A TarWriter dropped without finish still writes the end blocks, so one folder header plus 1024
// zero bytes come out.
TEST(TarWriter, DroppedUnfinishedStillEndsTheStreamOnce) {
  MemoryWriter out;
  {
    TarWriter tar(out);
    ASSERT_TRUE(tar.append_folder("a/", 0));
  }
  EXPECT_EQ(out.data.size(), 1536u);
  MemoryWriter finished;
  {
    TarWriter tar(finished);
    ASSERT_TRUE(tar.finish());
    // A second finish succeeds without writing the end blocks again, while appending after finish
    // fails.
    ASSERT_TRUE(tar.finish());
    EXPECT_FALSE(tar.append_folder("late/", 0));
  }
  EXPECT_EQ(finished.data, zeros(1024));
}

TEST(TarEntrySink, ReportsEveryEntryAndItsProgress) {
  TempDir tmp;
  fs::create_directory(tmp / "d");
  write_file(tmp / "d" / "a", std::string(100000, 'a'));
  write_file(tmp / "d" / "b", "bb");
  MemoryWriter out;
  Control control;
  std::vector<EntryEvent> entries;
  std::vector<PlanEvent> plans;
  uint64_t last_progress = 0;
  control.entry = [&](const EntryEvent& e) { entries.push_back(e); };
  control.plan = [&](const PlanEvent& p) { plans.push_back(p); };
  control.progress = [&](uint64_t t) { last_progress = t; };
  // The plan is reported once, counting the folder and both files and summing only the file sizes:
  // 100000 + 2.
  ASSERT_TRUE(write_tar_payload(std::vector<fs::path>{tmp / "d"}, out, control));
  ASSERT_EQ(plans.size(), 1u);
  EXPECT_EQ(plans[0].entries, 3u);
  EXPECT_EQ(plans[0].bytes, 100002u);
  ASSERT_EQ(entries.size(), 3u);
  // Entries are numbered from 0 in write order, the folder first and then its files by name.
  EXPECT_EQ(entries[0].index, 0u);
  EXPECT_EQ(entries[0].name, "d/");
  EXPECT_TRUE(entries[0].is_dir);
  EXPECT_EQ(entries[1].index, 1u);
  EXPECT_EQ(entries[1].name, "d/a");
  EXPECT_EQ(entries[1].size, 100000u);
  EXPECT_EQ(entries[2].name, "d/b");
  // The last progress value equals the planned total, which Control also keeps in total.
  EXPECT_EQ(last_progress, 100002u);
  EXPECT_EQ(control.total, 100002u);
}

TEST(TarPayload, PlanRefusesBeforeAnythingIsWritten) {
  TempDir tmp;
  fs::create_directory(tmp / "d");
  write_file(tmp / "d" / "a", "a");
  // z is a symbolic link to a regular file in the same folder.
  fs::create_symlink(tmp / "d" / "a", tmp / "d" / "z");
  MemoryWriter out;
  Control control;
  int entries = 0;
  control.entry = [&](const EntryEvent&) { ++entries; };
  auto r = write_tar_payload(std::vector<fs::path>{tmp / "d"}, out, control);
  ASSERT_FALSE(r);
  // The error names the link by its path inside the archive, relative to the input folder's
  // parent.
  EXPECT_EQ(r.error().text(), "d/z is a symbolic link, which is not archived");
  // No entry was reported, not even "d/a", so the refusal came from planning before anything was
  // written.
  EXPECT_EQ(entries, 0);
  EXPECT_EQ(out.data, zeros(1024));  // only the end blocks of the dropped stream
}

// GNU tar and Python read what we write and give back the very same bytes.
class TarPeers : public testing::Test {
 protected:
  void SetUp() override {
    src_ = tmp_ / "src";
    docs_ = src_ / "docs";
    fs::create_directories(docs_ / "emptydir");
    const std::string long_dir = std::string(95, 'D');  // "docs/" + 95 + "/" = 101 bytes with the '/'
    // "docs/" plus 94 bytes puts the two-byte character across the 100-byte cut, so the header
    // keeps only 99 bytes.
    const std::string at_cut = std::string(94, 'a') + "\xC3\xA9" + "nd.txt";
    const std::string exact = std::string(95, 'x');  // 100 bytes with "docs/"
    fs::create_directory(docs_ / long_dir);
    files_ = {
        {"empty.txt", ""},
        {"block.bin", testing_support::pseudo_random_bytes(512, 1)},
        {"block1.bin", testing_support::pseudo_random_bytes(513, 2)},
        {"big.bin", testing_support::pseudo_random_bytes(300000, 3)},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "nihongo"},
        {at_cut, "cut inside a character"},
        {exact, "exactly one hundred"},
        {long_dir + "/" + std::string(120, 'f'), "very long"},
        {"A.txt", "upper"},
    };
    // Every file goes under docs, and the map holds the names in byte order.
    for (const auto& [name, data] : files_) write_file(docs_ / name, data);
    // A time before 1970 is stored as 0, one after as itself.
    struct timeval old_time[2] = {{0, 0}, {-1000, 0}};
    ASSERT_EQ(::utimes((docs_ / "A.txt").c_str(), old_time), 0);
    struct timeval some_time[2] = {{0, 0}, {1234567890, 500000}};
    ASSERT_EQ(::utimes((docs_ / "big.bin").c_str(), some_time), 0);
    write_file(src_ / "top.txt", "top");

    // The payload goes to a real file so the external programs can read it.
    archive_ = tmp_ / "payload.tar";
    auto file = platform::File::create_new(archive_);
    ASSERT_TRUE(file);
    Control control;
    // top.txt is passed before docs, and the listing keeps that input order.
    auto r = write_tar_payload(std::vector<fs::path>{src_ / "top.txt", docs_}, *file, control);
    ASSERT_TRUE(r) << r.error().message();
  }

  void expect_extracted(const fs::path& out) {
    EXPECT_EQ(read_file(out / "top.txt"), "top");
    for (const auto& [name, data] : files_) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(fs::is_regular_file(out / "docs" / name));
      EXPECT_EQ(read_file(out / "docs" / name), data);
    }
    EXPECT_TRUE(fs::is_directory(out / "docs" / "emptydir"));
  }

  // Inside a folder, entries come in the byte order of their names: "A.txt" before the D folder,
  // lowercase names after that, and the name with bytes above 0x7F last. A folder's own entry
  // precedes its contents.
  std::vector<std::string> expected_names() const {
    return {"top.txt",
            "docs/",
            "docs/A.txt",
            "docs/" + std::string(95, 'D') + "/",
            "docs/" + std::string(95, 'D') + "/" + std::string(120, 'f'),
            "docs/" + std::string(94, 'a') + "\xC3\xA9" + "nd.txt",
            "docs/big.bin",
            "docs/block.bin",
            "docs/block1.bin",
            "docs/empty.txt",
            "docs/emptydir/",
            "docs/" + std::string(95, 'x'),
            "docs/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"};
  }

  TempDir tmp_;
  fs::path src_, docs_, archive_;
  std::map<std::string, std::string> files_;
};

TEST_F(TarPeers, GnuTarListsAndExtracts) {
  if (!have_program("tar")) GTEST_SKIP() << "GNU tar is not installed";
  auto list = run({"tar", "-tf", archive_.string()});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  std::string expected;
  for (const auto& n : expected_names()) expected += n + "\n";
  EXPECT_EQ(list.out, expected);
  // An empty error stream means tar warned about no header.
  EXPECT_EQ(list.err, "");

  auto times = run({"tar", "--utc", "--full-time", "-tvf", archive_.string(), "docs/A.txt", "docs/big.bin"});
  ASSERT_EQ(times.exit_code, 0) << times.err;
  // A.txt's time before 1970 was stored as zero, and its owner is listed as 0/0.
  EXPECT_NE(times.out.find("-rw-r--r-- 0/0               5 1970-01-01 00:00:00 docs/A.txt"), std::string::npos)
      << times.out;
  // Only whole seconds are kept, so the half second given to utimes is dropped.
  EXPECT_NE(times.out.find("2009-02-13 23:31:30 docs/big.bin"), std::string::npos) << times.out;

  fs::create_directory(tmp_ / "gnu");
  auto x = run({"tar", "-xf", archive_.string(), "-C", (tmp_ / "gnu").string()});
  ASSERT_EQ(x.exit_code, 0) << x.err;
  EXPECT_EQ(x.err, "");
  expect_extracted(tmp_ / "gnu");
}

TEST_F(TarPeers, PythonTarfileListsAndExtracts) {
  if (!have_program("python3")) GTEST_SKIP() << "python3 is not installed";
  // For each member the script prints its kind, octal mode, uid, gid, mtime and name, then
  // extracts everything, using the 'data' filter where tarfile has one.
  const std::string script = R"(
import sys, tarfile
with tarfile.open(sys.argv[1], 'r:') as t:
    members = t.getmembers()
    for m in members:
        kind = 'd' if m.isdir() else ('f' if m.isfile() else '?')
        sys.stdout.buffer.write(('%s %o %d %d %d %s\n' % (kind, m.mode, m.uid, m.gid, m.mtime, m.name)).encode('utf-8', 'surrogateescape'))
    kw = {'filter': 'data'} if hasattr(tarfile, 'data_filter') else {}
    t.extractall(sys.argv[2], **kw)
)";
  fs::create_directory(tmp_ / "py");
  auto r = run({"python3", "-c", script, archive_.string(), (tmp_ / "py").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t start = 0; start < r.out.size();) {
    size_t end = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, end - start));
    start = end + 1;
  }
  const auto names = expected_names();
  ASSERT_EQ(lines.size(), names.size()) << r.out;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::string name = names[i];
    const bool dir = name.back() == '/';
    if (dir) name.pop_back();  // tarfile drops a folder's '/'
    // kind, mode, uid, gid, mtime, name
    std::vector<std::string> parts;
    // The first five space-separated fields are split off, and at the fifth the rest of the line
    // becomes the sixth part, so the name stays whole.
    for (size_t start = 0, n = 0; n < 5; ++n) {
      size_t space = lines[i].find(' ', start);
      parts.push_back(lines[i].substr(start, space - start));
      start = space + 1;
      if (n == 4) parts.push_back(lines[i].substr(start));
    }
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0], dir ? "d" : "f");
    EXPECT_EQ(parts[1], dir ? "755" : "644");
    EXPECT_EQ(parts[2], "0");
    EXPECT_EQ(parts[3], "0");
    // Times are checked only for the two files whose times the fixture set.
    if (name == "docs/A.txt") {
      EXPECT_EQ(parts[4], "0");
    } else if (name == "docs/big.bin") {
      EXPECT_EQ(parts[4], "1234567890");
    }
    EXPECT_EQ(parts[5], name);
  }
  expect_extracted(tmp_ / "py");
}
