// The places where a caller derives WinZip AES keys ahead: the writer takes each entry's salt and
// keys from a supply, an extraction hands the small entries' salts to a lookup and uses what it answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kzq/seekable_reader.hpp"
#include "kzq/zip_extract.hpp"
#include "kzq/zip_writer.hpp"
#include "test_support.hpp"
#include "zip_writer_util.hpp"

using namespace kzq;
namespace fs = std::filesystem;
using testing_support::pseudo_random_bytes;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

const std::string kPass = "a passphrase long enough";

ConstBytes bytes_of(const std::string& s) { return zipw::bytes(s); }

// Entry n's salt is n + 1 repeated; every derivation is counted.
class CountingSupply final : public AesKeySupply {
 public:
  int taken = 0;
  ArchiveResult<SaltedAesKeys> next() override {
    ++taken;
    std::array<uint8_t, kAesMaxSaltLength> salt{};
    salt.fill(static_cast<uint8_t>(taken));
    KZQ_TRY_ASSIGN(AesKeyMaterial material,
                   derive_aes_key_material(bytes_of(kPass), ConstBytes(salt), AesStrength::Aes256));
    return SaltedAesKeys{salt, std::move(material)};
  }
};

// Notes the plan; answers each entry with keys derived from `answer_pass`, or with nothing.
class RecordingLookup final : public AesKeyLookup {
 public:
  std::vector<Planned> planned;
  std::vector<uint64_t> asked;
  std::optional<std::string> answer_pass;
  void plan(std::vector<Planned> entries) override { planned = std::move(entries); }
  std::optional<ArchiveResult<AesKeyMaterial>> take(uint64_t index, AesStrength strength, ConstBytes salt) override {
    asked.push_back(index);
    if (!answer_pass) return std::nullopt;
    return derive_aes_key_material(bytes_of(*answer_pass), salt, strength);
  }
};

struct Made {
  TempDir dir;
  std::string zip;
};

// folder/, a.txt, b.bin and big.bin (over the plan limit), written with a CountingSupply.
void make_archive(Made& made) {
  fs::create_directories(made.dir / "in" / "folder");
  testing_support::write_file(made.dir / "in" / "a.txt", "alpha");
  testing_support::write_file(made.dir / "in" / "b.bin", pseudo_random_bytes(5000, 1));
  testing_support::write_file(made.dir / "in" / "big.bin", pseudo_random_bytes(kAesPlanLimit + 10, 2));
  CountingSupply supply;
  zipw::MemoryOutput out;
  Control control;
  const std::vector<fs::path> inputs{made.dir / "in"};
  ASSERT_TRUE(
      encrypt_to_zip(inputs, out, bytes_of(kPass), ZipOptions{.deflate = false, .keys = &supply}, control).ok());
  EXPECT_EQ(supply.taken, 3);
  made.zip = std::move(out.data);
}

ArchiveResult<uint64_t> extract_with(const Made& made, const fs::path& into, AesKeyLookup* keys) {
  Control control;
  auto reader = std::make_unique<SeekableMemoryReader>(std::vector<uint8_t>(made.zip.begin(), made.zip.end()));
  return extract_zip(std::move(reader), into, bytes_of(kPass), control, keys);
}

}  // namespace

TEST(ZipKeysAhead, TheWriterStoresTheSuppliedSaltsAndTheLookupIsPlannedWithThem) {
  Made made;
  make_archive(made);
  ASSERT_FALSE(made.zip.empty());

  // Entries in walk order: in/, in/a.txt, in/b.bin, in/big.bin, in/folder/. The big one is left out.
  RecordingLookup lookup;
  const fs::path into = made.dir / "out";
  auto done = extract_with(made, into, &lookup);
  ASSERT_TRUE(done.ok()) << done.error().message();
  ASSERT_EQ(lookup.planned.size(), 2u);
  EXPECT_EQ(lookup.planned[0].index, 1u);
  EXPECT_EQ(lookup.planned[1].index, 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lookup.planned[i].strength, AesStrength::Aes256);
    std::array<uint8_t, kAesMaxSaltLength> expected{};
    expected.fill(static_cast<uint8_t>(i + 1));
    EXPECT_EQ(lookup.planned[i].salt, expected);
  }
  // Asked for every AES file entry; it answered nothing, so each was derived in place.
  EXPECT_EQ(lookup.asked, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(read_file(into / "in" / "a.txt"), "alpha");
  EXPECT_EQ(read_file(into / "in" / "b.bin"), pseudo_random_bytes(5000, 1));
  EXPECT_EQ(read_file(into / "in" / "big.bin"), pseudo_random_bytes(kAesPlanLimit + 10, 2));
}

TEST(ZipKeysAhead, TheLookupsAnswerIsTheKeyThatIsUsed) {
  Made made;
  make_archive(made);
  RecordingLookup right;
  right.answer_pass = kPass;
  ASSERT_TRUE(extract_with(made, made.dir / "right", &right).ok());
  EXPECT_EQ(read_file(made.dir / "right" / "in" / "b.bin"), pseudo_random_bytes(5000, 1));

  RecordingLookup wrong;
  wrong.answer_pass = "another passphrase entirely";
  auto failed = extract_with(made, made.dir / "wrong", &wrong);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ArchiveError::Case::WrongPassphrase);
  EXPECT_FALSE(fs::exists(made.dir / "wrong"));
}
