// Entries past 4 GiB: 24-byte data descriptors, zip64 extras and zip64 end records, read back by
// 7-Zip and by our reader. The data is a sparse file or made as it is read; nothing large is held in
// memory. Labelled slow; runs only with NEBBET_SLOW_TESTS=1.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kzq/platform.hpp"
#include "kzq/seekable_reader.hpp"
#include "kzq/zip_reader.hpp"
#include "zip/write/archive_writer.hpp"
#include "test_support.hpp"
#include "zip_fixtures.hpp"
#include "zip_writer_util.hpp"
#include "memory_io.hpp"

using namespace kzq;
using testing_support::MemoryReader;
using namespace zipw;
using testing_support::have_program;
using testing_support::run;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kPass = "PASS";

bool slow_tests_wanted() {
  const char* v = std::getenv("NEBBET_SLOW_TESTS");
  return v != nullptr && std::string(v) == "1";
}

// `n` bytes of the file at `offset`.
std::string bytes_at(const fs::path& path, uint64_t offset, size_t n) {
  auto file = platform::File::open_read(path);
  EXPECT_TRUE(file.ok());
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    auto r = file->read_at(offset + got, Bytes(reinterpret_cast<uint8_t*>(out.data()) + got, n - got));
    EXPECT_TRUE(r.ok());
    if (!r.ok() || *r == 0) break;
    got += *r;
  }
  out.resize(got);
  return out;
}

ZipArchive open_path(const fs::path& path) {
  auto reader = BufferedFileReader::open(path);
  EXPECT_TRUE(reader.ok());
  auto zip = open_zip(std::make_unique<BufferedFileReader>(std::move(reader).value()));
  EXPECT_TRUE(zip.ok()) << (zip.ok() ? "" : zip.error().message());
  return std::move(zip).value();
}

void expect_7zip_size(const fs::path& zip, const std::string& name, uint64_t size) {
  auto t = run({"7zz", "t", "-p" + kPass, zip.string()});
  EXPECT_EQ(t.exit_code, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("Everything is Ok"), std::string::npos) << t.out;
  auto l = run({"7zz", "l", "-slt", zip.string()});
  EXPECT_EQ(l.exit_code, 0) << l.out << l.err;
  const std::string entry = "Path = " + name + "\n";
  const size_t at = l.out.find(entry);
  ASSERT_NE(at, std::string::npos) << l.out;
  EXPECT_EQ(l.out.find("Size = " + std::to_string(size) + "\n", at), l.out.find("Size = ", at)) << l.out;
}

}  // namespace

// A deflated file of 4 GiB + 1 MiB of zeros: its uncompressed size needs zip64, its compressed size
// does not, so the descriptor is 24 bytes and the zip64 extra holds the uncompressed size alone.
TEST(ZipWriterSlow, DeflatedEntryAbove4GiB) {
  if (!slow_tests_wanted()) GTEST_SKIP() << "set NEBBET_SLOW_TESTS=1 to run";
  TempDir dir;
  const uint64_t size = (uint64_t{4} << 30) + (1 << 20);
  const fs::path big = dir / "big.bin";
  {
    auto f = platform::File::create_new(big);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->truncate(size).ok());  // sparse: no disk space, reads as zeros
  }
  const fs::path zip = dir / "big.zip";
  {
    auto out = platform::File::create_new(zip);
    ASSERT_TRUE(out.ok());
    const std::vector<fs::path> inputs{big};
    Control control;
    auto r = encrypt_to_zip(inputs, *out, bytes(kPass), {}, control);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(control.total, size);
  }

  const std::string all = testing_support::read_file(zip);  // a few MiB: zeros deflate well
  const size_t end = all.size() - 22;
  EXPECT_EQ(u16(all, end + 10), 1);
  const size_t central = u32(all, end + 16);
  EXPECT_EQ(u32(all, central + 24), 0xFFFFFFFFu);
  const uint32_t csize = u32(all, central + 20);
  EXPECT_LT(csize, 0xFFFFFFFFu);
  EXPECT_EQ(u16(all, central + 30), 4 + 8 + 11 + 9);  // zip64, AES, timestamp
  EXPECT_EQ(u16(all, central + 46 + 7), 0x0001);
  EXPECT_EQ(u16(all, central + 46 + 7 + 2), 8);
  EXPECT_EQ(u64(all, central + 46 + 7 + 4), size);
  const size_t descriptor = 30 + 7 + 20 + csize;
  EXPECT_EQ(descriptor + 24, central);
  EXPECT_EQ(u32(all, descriptor), 0x08074B50u);
  EXPECT_EQ(u64(all, descriptor + 8), csize);
  EXPECT_EQ(u64(all, descriptor + 16), size);

  ZipArchive back = open_path(zip);
  ASSERT_EQ(back.entries.size(), 1u);
  EXPECT_EQ(back.entries[0].size, size);
  if (have_program("7zz")) expect_7zip_size(zip, "big.bin", size);
}

// A stored entry whose compressed size is exactly 0xFFFFFFFF while its uncompressed size still fits,
// then a file whose local header lies past 4 GiB: zip64 extras for one value each, zip64 end records.
TEST(ZipWriterSlow, StoredSizesAndOffsetsPast4GiB) {
  if (!slow_tests_wanted()) GTEST_SKIP() << "set NEBBET_SLOW_TESTS=1 to run";
  TempDir dir;
  const fs::path zip = dir / "stored.zip";
  const uint64_t first = 0xFFFFFFFFu - 28;
  uint64_t second_offset = 0, directory_offset = 0;
  {
    auto out = platform::File::create_new(zip);
    ASSERT_TRUE(out.ok());
    auto w = ZipWriter::create(*out, bytes(kPass), ZipOptions{false});
    ASSERT_TRUE(w.ok());
    PatternReader data(first, 5);
    Control control;
    auto n = w->add_file("first", std::nullopt, data, control);
    ASSERT_TRUE(n.ok()) << n.error().message();
    EXPECT_EQ(*n, first);
    second_offset = w->offset();
    MemoryReader tail(bytes("after"));
    ASSERT_TRUE(w->add_file("after", std::nullopt, tail, control).ok());
    directory_offset = w->offset();
    ASSERT_TRUE(std::move(*w).finish().ok());
  }
  EXPECT_EQ(second_offset, 30 + 5 + 11 + 0xFFFFFFFFull + 24);

  // The first entry's descriptor: both sizes in 8 bytes.
  const std::string descriptor = bytes_at(zip, second_offset - 24, 24);
  EXPECT_EQ(u32(descriptor, 0), 0x08074B50u);
  EXPECT_EQ(u64(descriptor, 8), 0xFFFFFFFFu);
  EXPECT_EQ(u64(descriptor, 16), first);

  const uint64_t file_size = fs::file_size(zip);
  const uint64_t tail_start = directory_offset;
  const std::string tail = bytes_at(zip, tail_start, file_size - tail_start);
  // Central header of "first": compressed size in zip64, uncompressed size in its own field.
  EXPECT_EQ(u32(tail, 20), 0xFFFFFFFFu);
  EXPECT_EQ(u32(tail, 24), first);
  EXPECT_EQ(u32(tail, 42), 0u);
  EXPECT_EQ(tail.substr(46, 5), "first");
  EXPECT_EQ(u16(tail, 30), 12 + 11);
  EXPECT_EQ(u16(tail, 51), 0x0001);
  EXPECT_EQ(u16(tail, 53), 8);
  EXPECT_EQ(u64(tail, 55), 0xFFFFFFFFu);
  // Central header of "after": only its offset in zip64.
  const size_t h2 = 46 + 5 + 23;
  EXPECT_EQ(u32(tail, h2), 0x02014B50u);
  EXPECT_EQ(u32(tail, h2 + 20), 5u + 28u);
  EXPECT_EQ(u32(tail, h2 + 24), 5u);
  EXPECT_EQ(u32(tail, h2 + 42), 0xFFFFFFFFu);
  EXPECT_EQ(u16(tail, h2 + 46 + 5 + 2), 8);
  EXPECT_EQ(u64(tail, h2 + 46 + 5 + 4), second_offset);
  // Zip64 end record and locator, then the end record pointing at them.
  const size_t record = h2 + 46 + 5 + 23;
  EXPECT_EQ(u32(tail, record), 0x06064B50u);
  EXPECT_EQ(u64(tail, record + 24), 2u);
  EXPECT_EQ(u64(tail, record + 40), record);
  EXPECT_EQ(u64(tail, record + 48), directory_offset);
  EXPECT_EQ(u32(tail, record + 56), 0x07064B50u);
  EXPECT_EQ(u64(tail, record + 56 + 8), directory_offset + record);
  const size_t end = record + 76;
  EXPECT_EQ(end + 22, tail.size());
  EXPECT_EQ(u16(tail, end + 10), 2);
  EXPECT_EQ(u32(tail, end + 16), 0xFFFFFFFFu);

  ZipArchive back = open_path(zip);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries[0].size, first);
  EXPECT_EQ(back.entries[0].compressed_size, 0xFFFFFFFFu);
  EXPECT_EQ(back.entries[1].local_header_offset, second_offset);
  auto after = zipfix::read_entry(back, 1, kPass);
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ(*after, "after");
  if (have_program("7zz")) expect_7zip_size(zip, "first", first);
}
