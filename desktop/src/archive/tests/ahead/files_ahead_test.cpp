// Small files read and compressed ahead on worker threads: the archive is byte for byte the one a
// single thread writes, with the same progress and entry reports, and peers open it.
#include "ahead/files_ahead.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "memory_io.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = testing_support;

const std::string kPass = "a passphrase long enough for a zip";

kzq::ConstBytes bytes_of(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Salts by entry: the n-th key taken has salt n, so two writes of one tree can be compared byte for byte.
class CountingKeys final : public kzq::AesKeySupply {
 public:
  kzq::ArchiveResult<kzq::SaltedAesKeys> next() override {
    std::array<uint8_t, kzq::kAesMaxSaltLength> salt{};
    for (size_t i = 0; i < 8; ++i) salt[i] = static_cast<uint8_t>(taken_ >> (8 * i));
    ++taken_;
    KZQ_TRY_ASSIGN(
        kzq::AesKeyMaterial material,
        kzq::derive_aes_key_material(bytes_of(kPass), kzq::ConstBytes(salt).first(16), kzq::AesStrength::Aes256));
    return kzq::SaltedAesKeys{salt, std::move(material)};
  }

 private:
  uint64_t taken_ = 0;
};

// Text that deflate shrinks, different in every file.
std::string text(size_t n, uint64_t seed) {
  std::string out;
  const std::string random = ts::pseudo_random_bytes(n / 8 + 8, seed);
  for (size_t i = 0; out.size() < n; ++i)
    out += "line " + std::to_string(static_cast<uint8_t>(random[i % random.size()])) + " of words\n";
  out.resize(n);
  return out;
}

// Empty, tiny, a block and more, just past the small-file limit; random and text; more entries than
// may wait at once, and more bytes of small files than may be ahead at once.
void make_tree(const fs::path& root) {
  uint64_t seed = 1;
  for (int d = 0; d < 6; ++d) {
    const fs::path folder = root / ("d" + std::to_string(d));
    fs::create_directories(folder / "inner");
    for (int i = 0; i < 50; ++i) {
      const size_t size = (i * 977 + d * 131) % 6000;
      ts::write_file(folder / ("f" + std::to_string(i)),
                     i % 2 ? text(size, ++seed) : ts::pseudo_random_bytes(size, ++seed));
    }
    ts::write_file(folder / "empty", "");
    ts::write_file(folder / "inner" / "block", text(kzq::kBlockSize + 17, ++seed));
    ts::write_file(folder / "inner" / "limit", ts::pseudo_random_bytes(ops::kSmallFileLimit, ++seed));
    ts::write_file(folder / "inner" / "past-limit", text(ops::kSmallFileLimit + 1, ++seed));
  }
  for (int i = 0; i < 20; ++i) ts::write_file(root / ("mid" + std::to_string(i)), text(240 * 1024, ++seed));
}

struct Written {
  kzq::ArchiveResult<void> result;
  std::string bytes;
  std::vector<uint64_t> progress;
  std::vector<std::string> entries;
};

Written write_zip(const fs::path& input, bool deflate, kzq::ZipDataAhead* ahead) {
  CountingKeys keys;
  testing_support::MemoryWriter out;
  Written w;
  kzq::Control control;
  control.progress = [&](uint64_t total) { w.progress.push_back(total); };
  control.entry = [&](const kzq::EntryEvent& e) { w.entries.push_back(std::to_string(e.index) + " " + e.name); };
  const std::vector<fs::path> inputs{input};
  w.result = kzq::encrypt_to_zip(inputs, out, bytes_of(kPass),
                                 kzq::ZipOptions{.deflate = deflate, .keys = &keys, .ahead = ahead}, control);
  w.bytes = std::move(out.data);
  return w;
}

}  // namespace

TEST(SmallFilesAhead, TheArchiveIsTheOneOneThreadWrites) {
  ts::TempDir dir;
  make_tree(dir / "tree");
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflated" : "stored");
    const Written alone = write_zip(dir / "tree", deflate, nullptr);
    ASSERT_TRUE(alone.result.ok()) << alone.result.error().message();
    ops::SmallFilesAhead files(4);
    const Written ahead = write_zip(dir / "tree", deflate, &files);
    ASSERT_TRUE(ahead.result.ok()) << ahead.result.error().message();
    EXPECT_EQ(ahead.entries.size(), 6u * 56 + 1 + 20);
    EXPECT_EQ(ahead.entries, alone.entries);
    EXPECT_EQ(ahead.progress, alone.progress);
    ASSERT_EQ(ahead.bytes.size(), alone.bytes.size());
    EXPECT_TRUE(ahead.bytes == alone.bytes) << "the archives differ";
  }
}

// The first file is the largest made ahead and the next 64 are tiny: while the writer waits for the
// first, the tiny ones are ready long before it. Each entry must still get its own file's data, not the
// data that happened to be ready first. Several runs, since which file is ready first is up to the
// workers.
TEST(SmallFilesAhead, AnEntryWaitsForItsOwnFileWhileLaterOnesAreReady) {
  ts::TempDir dir;
  fs::create_directory(dir / "tree");
  ts::write_file(dir / "tree" / "a-limit", ts::pseudo_random_bytes(ops::kSmallFileLimit, 5));
  for (int i = 0; i < 64; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "b%02d", i);
    ts::write_file(dir / "tree" / name, "tiny " + std::to_string(i));
  }
  const Written alone = write_zip(dir / "tree", true, nullptr);
  ASSERT_TRUE(alone.result.ok()) << alone.result.error().message();
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ops::SmallFilesAhead files(4);
    const Written ahead = write_zip(dir / "tree", true, &files);
    ASSERT_TRUE(ahead.result.ok()) << ahead.result.error().message();
    EXPECT_EQ(ahead.entries, alone.entries);
    ASSERT_EQ(ahead.bytes.size(), alone.bytes.size());
    ASSERT_TRUE(ahead.bytes == alone.bytes) << "the archives differ";
  }
}

TEST(SmallFilesAhead, PeersOpenTheArchive) {
  ts::TempDir dir;
  make_tree(dir / "tree");
  ops::SmallFilesAhead files;
  const Written ahead = write_zip(dir / "tree", true, &files);
  ASSERT_TRUE(ahead.result.ok()) << ahead.result.error().message();
  const fs::path zip = dir / "ahead.zip";
  ts::write_file(zip, ahead.bytes);
  int peers = 0;
  if (ts::have_program("7zz")) {
    ++peers;
    auto x = ts::run({"7zz", "x", "-p" + kPass, "-o" + (dir / "x7").string(), zip.string()});
    ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
    EXPECT_EQ(ts::run({"diff", "-r", (dir / "tree").string(), (dir / "x7" / "tree").string()}).exit_code, 0);
  }
  if (ts::have_program("bsdtar")) {
    ++peers;
    fs::create_directory(dir / "xb");
    auto x = ts::run({"bsdtar", "-x", "--passphrase", kPass, "-f", zip.string()}, {}, dir / "xb");
    ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
    EXPECT_EQ(ts::run({"diff", "-r", (dir / "tree").string(), (dir / "xb" / "tree").string()}).exit_code, 0);
  }
  if (ts::have_program("unzip")) {
    ++peers;
    auto l = ts::run({"unzip", "-l", zip.string()});
    ASSERT_EQ(l.exit_code, 0) << l.out << l.err;
    EXPECT_NE(l.out.find("tree/d5/inner/past-limit"), std::string::npos) << l.out;
  }
  if (peers == 0) GTEST_SKIP() << "none of 7zz, bsdtar and unzip is installed";
}
