/*
 * Tests random_text, which builds text of a given length from a given alphabet. It also tests
 * create_temp_file and create_temp_dir, which make a new file or folder named by a prefix,
 * kTempRandomLength drawn characters and a suffix, with owner-only permissions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "kzq/temp_names.hpp"
#include "test_support.hpp"

using namespace kzq;
using testing_support::TempDir;
namespace fs = std::filesystem;

TEST(RandomText, CountAndAlphabet) {
  for (std::string_view alphabet : {kNameLetters, kHexDigits, std::string_view("ab")}) {
    auto text = random_text(2000, alphabet);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->size(), 2000u);
    std::set<char> seen(text->begin(), text->end());
    for (char c : seen) EXPECT_NE(alphabet.find(c), std::string_view::npos) << c;
    // 2000 draws leave a character of 62 out by a chance of less than one in a billion.
    EXPECT_EQ(seen.size(), alphabet.size());
  }
  // A length of zero gives an empty text, not an error.
  auto none = random_text(0, kHexDigits);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(TempNames, FileAndFolderAreNewAndPrivate) {
  TempDir tmp;
  auto file = create_temp_file(tmp.path(), ".out.", ".part");
  ASSERT_TRUE(file);
  const std::string name = file->first.filename().string();
  EXPECT_EQ(file->first.parent_path(), tmp.path());
  // ".out." and ".part" are 5 bytes each, one on either side of the drawn part.
  ASSERT_EQ(name.size(), 5 + kTempRandomLength + 5);
  EXPECT_TRUE(name.starts_with(".out.") && name.ends_with(".part")) << name;
  struct stat st {};
  ASSERT_EQ(::stat(file->first.c_str(), &st), 0);
  // Only the owner may read and write the file.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  auto dir = create_temp_dir(tmp.path(), "mail-", "");
  ASSERT_TRUE(dir);
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(dir->filename().string().size(), 5 + kTempRandomLength);

  // A missing folder is the caller's error, not a reason to draw names forever.
  auto missing = create_temp_dir(tmp.path() / "absent", "x", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoKind::NotFound);
}
