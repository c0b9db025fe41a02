/*
 * Checks SizeCheckedReader, which reads an expected number of bytes from another Reader. It
 * reports running totals to a Control's progress callback, checks the cancel flag before each
 * read, and fails with an IoError when the source ends early or holds more bytes. Later tests run
 * walk_inputs into a TarEntrySink. A file that changes size between the walk and the read fails
 * with an error naming that file. A file replaced by a link or a fifo fails with an Io error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "walk/tar.hpp"
#include "kzq/walk.hpp"
#include "test_support.hpp"
#include "memory_io.hpp"

using namespace kzq;
using testing_support::MemoryReader;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// read reports failures as IoError, so this converts one to ArchiveError to check its case and
// text.
ArchiveError recovered(IoError e) { return error_from_io(std::move(e)); }

// Discards all output but reports every byte as written, so the tar tests store nothing.
class NullWriter final : public Writer {
 public:
  IoResult<size_t> write(ConstBytes d) override { return d.size(); }
};

}  // namespace

TEST(SizeCheckedReader, ExactSizeEndsCleanlyWithProgressPerRead) {
  const std::string data = "0123456789";
  const auto bytes = testing_support::to_bytes(data);
  MemoryReader file(bytes);
  Control control;
  std::vector<uint64_t> reports;
  control.progress = [&](uint64_t t) { reports.push_back(t); };
  // Reads of 4 bytes return 4, 4 and 2, and progress shows the running totals 4, 8 and 10. The
  // fourth read finds the end and reports 10 again.
  SizeCheckedReader r(file, 10, control);
  uint8_t buf[4];
  std::string got;
  for (;;) {
    auto n = r.read(Bytes(buf, 4));
    ASSERT_TRUE(n) << n.error().display();
    if (*n == 0) break;
    got.append(reinterpret_cast<char*>(buf), *n);
  }
  EXPECT_EQ(got, data);
  // Three reads of data, then the probe that finds the end (progress 0).
  EXPECT_EQ(reports, (std::vector<uint64_t>{4, 8, 10, 10}));
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(SizeCheckedReader, ShrunkAndGrownFiles) {
  struct Case {
    std::string data;
    uint64_t expected;
    const char* text;
  } cases[] = {
      {"12345", 8, "a file shrank while it was being archived"},
      {"", 1, "a file shrank while it was being archived"},
      {"123456789", 8, "a file grew while it was being archived"},
      {"1", 0, "a file grew while it was being archived"},
  };
  for (const auto& c : cases) {
    for (bool controlled : {false, true}) {
      SCOPED_TRACE(c.data + (controlled ? " controlled" : " plain"));
      auto bytes = testing_support::to_bytes(c.data);
      MemoryReader file(bytes);
      Control control;
      SizeCheckedReader plain(file, c.expected);
      SizeCheckedReader checked(file, c.expected, control);
      // Both readers wrap one MemoryReader, and only the one chosen reads. This shows that the
      // constructor without a Control and the one with it give the same errors.
      Reader& r = controlled ? static_cast<Reader&>(checked) : plain;
      uint8_t buf[64];
      // The loop stops at an error or a zero-length read, and the assert needs an error. "12345"
      // against 8 reads 5 bytes, then meets the end with 3 still expected, so the file shrank. "1"
      // against 0 fails on the first read, which already finds an extra byte.
      IoResult<size_t> n = size_t{0};
      do {
        n = r.read(Bytes(buf));
      } while (n && *n > 0);
      ASSERT_FALSE(n);
      ArchiveError e = recovered(std::move(n).error());
      EXPECT_TRUE(e.is(ArchiveError::Case::InvalidInput));
      EXPECT_EQ(e.text(), c.text);
    }
  }
}

TEST(SizeCheckedReader, ZeroByteRequests) {
  auto bytes = testing_support::to_bytes("ab");
  MemoryReader file(bytes);
  // One byte is expected, but the source holds two, so the second byte is the one the probe finds.
  SizeCheckedReader r(file, 1);
  // While bytes are expected, asking for none gives none.
  auto zero = r.read(Bytes());
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0u);
  uint8_t b = 0;
  ASSERT_EQ(*r.read(Bytes(&b, 1)), 1u);
  // With none expected, even an empty request probes and finds the extra byte.
  auto probe = r.read(Bytes());
  ASSERT_FALSE(probe);
  EXPECT_EQ(recovered(std::move(probe).error()).text(), "a file grew while it was being archived");
}

TEST(SizeCheckedReader, CancelIsCheckedBeforeReading) {
  auto bytes = testing_support::to_bytes("abc");
  MemoryReader file(bytes);
  // The flag is set before any read. The read fails as Cancelled, and remaining stays at 3, so
  // nothing was taken from the source.
  std::atomic<uint8_t> cancel{1};
  Control control;
  control.cancel = &cancel;
  SizeCheckedReader r(file, 3, control);
  uint8_t buf[3];
  auto n = r.read(Bytes(buf));
  ASSERT_FALSE(n);
  EXPECT_TRUE(recovered(std::move(n).error()).is(ArchiveError::Case::Cancelled));
  EXPECT_EQ(r.remaining(), 3u);
}

// The failure names the file that changed: among thousands, it is the one to look at.
TEST(SizeCheckedReader, FilesChangedAfterTheWalkFailTheTarSinkWithTheirOwnError) {
  TempDir tmp;
  struct Case {
    const char* name;
    void (*change)(const fs::path&);
    const char* text;
  } cases[] = {
      {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; },
       "grows grew while it was being archived"},
      {"shrinks", [](const fs::path& p) { fs::resize_file(p, 100); }, "shrinks shrank while it was being archived"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = tmp / c.name;
    // The error text starts with the file's name, which here is also the case name. Growing
    // appends 4 bytes to the 200000, and shrinking cuts the file to 100.
    write_file(file, testing_support::pseudo_random_bytes(200000, 7));
    NullWriter out;
    TarWriter tar(out);
    Control control;
    TarEntrySink sink(tar, control);
    auto r = walk_inputs(
        std::vector<fs::path>{file},
        [&](const InputEntry& e) {
          c.change(e.source);  // between the walk's look and the read
          return sink(e);
        },
        control);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ArchiveError::Case::InvalidInput)) << r.error().variant_name();
    EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(SizeCheckedReader, AFileSwappedForALinkOrFifoAfterTheWalkIsNotOpened) {
  TempDir tmp;
  write_file(tmp / "target", "secret");
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    const fs::path file = tmp / "input";
    write_file(file, "plain");
    NullWriter out;
    TarWriter tar(out);
    Control control;
    TarEntrySink sink(tar, control);
    auto r = walk_inputs(
        std::vector<fs::path>{file},
        [&](const InputEntry& e) {
          // The walk has already seen a regular file at this path. The sink must refuse the new
          // node put in its place, so "secret" in the link's target is never read.
          fs::remove(e.source);
          if (fifo) {
            EXPECT_EQ(::mkfifo(e.source.c_str(), 0600), 0);
          } else {
            fs::create_symlink(tmp / "target", e.source);
          }
          return sink(e);
        },
        control);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ArchiveError::Case::Io)) << r.error().variant_name();
    // fs::remove deletes the link or fifo itself, so the next round's write_file makes a regular
    // file again.
    fs::remove(file);
  }
}
