// Folders of the inputs changed while a write reads them: nothing from outside the inputs may be
// archived under the inputs' names.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "walk/tar.hpp"
#include "kzq/zip_writer.hpp"
#include "test_support.hpp"
#include "zip_fixtures.hpp"
#include "zip_writer_util.hpp"

using namespace kzq;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kPass = "PASS";

// The archived files by name, and whether the write succeeded.
using Contents = std::map<std::string, std::string>;

ArchiveResult<Contents> write_kzq1_payload(const std::vector<fs::path>& inputs, Control& control) {
  zipw::MemoryOutput out;
  KZQ_TRY(write_tar_payload(inputs, out, control));
  // The payload is a plain tar stream: every file's data follows its header, padded to 512 bytes.
  Contents files;
  for (size_t at = 0; at + 512 <= out.data.size();) {
    const std::string header = out.data.substr(at, 512);
    if (header[0] == '\0') break;
    const std::string name = header.substr(0, header.find('\0'));
    const uint64_t size = std::stoull(header.substr(124, 11), nullptr, 8);
    if (header[156] == '0') files[name] = out.data.substr(at + 512, size);
    at += 512 + (size + 511) / 512 * 512;
  }
  return files;
}

ArchiveResult<Contents> write_zip(const std::vector<fs::path>& inputs, Control& control) {
  zipw::MemoryOutput out;
  KZQ_TRY(encrypt_to_zip(inputs, out, zipw::bytes(kPass), ZipOptions{false}, control));
  KZQ_TRY_ASSIGN(ZipArchive zip, zipfix::open_bytes(out.data));
  Contents files;
  for (size_t i = 0; i < zip.entries.size(); ++i) {
    if (zip.entries[i].is_dir) continue;
    KZQ_TRY_ASSIGN(files[zip.entries[i].name], zipfix::read_entry(zip, i, kPass));
  }
  return files;
}

}  // namespace

// A folder swapped for a link to another folder after the walk listed it: its files are still read
// from the folder that was listed, through its descriptor, not from wherever the link points.
TEST(InputWalkRace, AFolderSwappedForALinkAfterItWasListedIsNotFollowed) {
  const struct {
    const char* writer;
    std::function<ArchiveResult<Contents>(const std::vector<fs::path>&, Control&)> write;
  } cases[] = {{"KZQ1", write_kzq1_payload}, {"zip", write_zip}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    TempDir tmp;
    fs::create_directories(tmp / "in" / "sub");
    write_file(tmp / "in" / "sub" / "a.txt", "ORIGINAL-A");
    write_file(tmp / "in" / "sub" / "b.txt", "ORIGINAL-B");
    fs::create_directory(tmp / "outside");
    write_file(tmp / "outside" / "a.txt", "OUTSIDE-A!");  // the same sizes, so no size check sees it
    write_file(tmp / "outside" / "b.txt", "OUTSIDE-B!");

    Control control;
    bool swapped = false;
    control.entry = [&](const EntryEvent& e) {
      if (e.name != "in/sub/a.txt") return;
      fs::rename(tmp / "in" / "sub", tmp / "in" / "listed");
      fs::create_directory_symlink(tmp / "outside", tmp / "in" / "sub");
      swapped = true;
    };
    auto written = c.write({tmp / "in"}, control);
    ASSERT_TRUE(swapped);
    ASSERT_TRUE(written.ok()) << written.error().message();
    const Contents expected{{"in/sub/a.txt", "ORIGINAL-A"}, {"in/sub/b.txt", "ORIGINAL-B"}};
    EXPECT_EQ(*written, expected);
  }
}
