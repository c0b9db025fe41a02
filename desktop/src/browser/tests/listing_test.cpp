/*
 * Checks list_folder, stat_path, describe_path and list_roots against real files in a temporary
 * folder: the kinds, sizes, modification times in milliseconds, paths and parents of the FileEntry
 * values they give, and which items are left out or fail. Times are set with utimensat, and HOME
 * is changed through a fixture that puts it back after each test.
 */
#include "browser/listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "test_support.hpp"

namespace browser {
namespace {

namespace fs = std::filesystem;
using contract::FileEntry;
using contract::FileKind;
using testing_support::TempDir;
using testing_support::write_file;

void set_time(const fs::path& path, int64_t sec, long nsec) {
  // Access and modification times are both set; AT_SYMLINK_NOFOLLOW would set a link's own times
  // rather than its target's.
  timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

const FileEntry* find(const std::vector<FileEntry>& entries, const std::string& name) {
  // Null when no entry has that name, so EXPECT_FALSE(find(...)) checks that an item was left out.
  auto it = std::find_if(entries.begin(), entries.end(), [&](const FileEntry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

TEST(ListFolder, DescribesEveryReadableItemAndLeavesOutDanglingLinks) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  write_file(dir / "empty", "");
  write_file(dir / "five", "12345");
  fs::create_symlink(dir / "five", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  write_file(dir / "old", "x");
  // 1'700'000'000 s and 123'999'999 ns must read as 1'700'000'000'123 ms: the part below a
  // millisecond is dropped, not rounded up.
  set_time(dir / "five", 1'700'000'000, 123'999'999);
  set_time(dir / "old", -86'400, 0);  // a day before 1970
  // Shown as text, report\xE9.txt is report\uFFFD.txt, the file beside it: only the second is listed.
  write_file(dir / "report\xE9.txt", "latin-1");
  write_file(dir / "report\xEF\xBF\xBD.txt", "another file");

  auto listed = list_folder(dir.path().string());
  ASSERT_TRUE(listed.ok());
  const std::vector<FileEntry>& entries = *listed;
  // Eight items are made and six listed: sub, empty, five, link, old and one report file; the
  // dangling link and the other report name are left out.
  EXPECT_EQ(entries.size(), 6u);
  EXPECT_FALSE(find(entries, "dangling"));

  const FileEntry* sub = find(entries, "sub");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->kind, FileKind::Folder);
  EXPECT_FALSE(sub->size);
  EXPECT_EQ(sub->path, (dir / "sub").string());
  EXPECT_EQ(sub->parent, dir.path().string());

  const FileEntry* empty = find(entries, "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->kind, FileKind::File);
  EXPECT_EQ(empty->size, 0u);

  const FileEntry* five = find(entries, "five");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->size, 5u);
  EXPECT_EQ(five->modified, 1'700'000'000'123u);  // milliseconds, rounded down

  const FileEntry* link = find(entries, "link");  // described by its target
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, FileKind::File);
  EXPECT_EQ(link->size, 5u);
  EXPECT_EQ(link->modified, 1'700'000'000'123u);
  // The link keeps its own path while its kind, size and time come from its target.
  EXPECT_EQ(link->path, (dir / "link").string());

  const FileEntry* old = find(entries, "old");
  ASSERT_TRUE(old);
  // A time before 1970 leaves modified empty.
  EXPECT_FALSE(old->modified);

  const FileEntry* replaced = find(entries, "report\xEF\xBF\xBD.txt");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->path, (dir / "report\xEF\xBF\xBD.txt").string());
  EXPECT_EQ(replaced->size, 12u);  // "another file", not the other one's "latin-1"
  EXPECT_EQ(
      std::count_if(entries.begin(), entries.end(), [](const FileEntry& e) { return e.name.starts_with("report"); }),
      1);
  // Both single-path calls fail on the name that list_folder leaves out.
  EXPECT_FALSE(describe_path((dir / "report\xE9.txt").string()).ok());
  EXPECT_FALSE(stat_path((dir / "report\xE9.txt").string()).ok());
}

TEST(ListFolder, EmptyFoldersAndFoldersThroughLinksButNeverFiles) {
  TempDir dir;
  fs::create_directory(dir / "empty");
  fs::create_directory_symlink(dir / "empty", dir / "to-empty");
  write_file(dir / "empty-not", "");
  write_file(dir / "f", "x");

  auto empty = list_folder((dir / "empty").string());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto through_link = list_folder((dir / "to-empty").string());
  ASSERT_TRUE(through_link.ok());
  EXPECT_TRUE(through_link->empty());

  // A file, a missing path and an empty path all give the same Other failure and the same message.
  for (const fs::path& bad : {dir / "f", dir / "missing", fs::path()}) {
    auto failed = list_folder(bad.string());
    ASSERT_FALSE(failed.ok()) << bad;
    EXPECT_EQ(failed.error().kind, contract::FailureKind::Other);
    EXPECT_EQ(failed.error().message, "Could not read that folder.");
  }
  // A trailing separator joins without doubling it.
  auto slashed = list_folder((dir / "").string());
  ASSERT_TRUE(slashed.ok());
  ASSERT_TRUE(find(*slashed, "f"));
  EXPECT_EQ(find(*slashed, "f")->path, (dir / "f").string());
}

// The name is the path's last component, or the whole path when that component is "..", and "/" is
// its own name and has no parent.
TEST(StatPath, NamesAndParentsByThePathsComponents) {
  TempDir dir;
  fs::create_directory(dir / "sub");
  write_file(dir / "sub" / "file", "abc");

  auto root = stat_path("/");
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->name, "/");
  EXPECT_EQ(root->kind, FileKind::Folder);
  EXPECT_FALSE(root->parent);

  auto dotdot = stat_path((dir / "sub" / "..").string());
  ASSERT_TRUE(dotdot.ok());
  EXPECT_EQ(dotdot->name, (dir / "sub" / "..").string());  // no last name: the whole path
  EXPECT_EQ(dotdot->parent, (dir / "sub").string());

  // A trailing separator is ignored: the name is still sub and the parent is dir.
  auto trailing = stat_path((dir / "sub" / "").string());
  ASSERT_TRUE(trailing.ok());
  EXPECT_EQ(trailing->name, "sub");
  EXPECT_EQ(trailing->parent, dir.path().string());

  // A bare relative name has no parent.
  const fs::path before = fs::current_path();
  // The working folder is restored before any assertion, so a failed check cannot leave the
  // process in dir/sub.
  fs::current_path(dir / "sub");
  auto bare = stat_path("file");
  fs::current_path(before);
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->name, "file");
  EXPECT_EQ(bare->size, 3u);
  EXPECT_FALSE(bare->parent);

  auto missing = stat_path((dir / "missing").string());
  ASSERT_FALSE(missing.ok());
  // A missing path gives the same message as list_folder's failures.
  EXPECT_EQ(missing.error().message, "Could not read that folder.");
}

// Saves HOME and puts it back, or removes it when it was not set, so the tests below can change it
// freely.
class Home : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) saved_ = home;
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  std::optional<std::string> saved_;
};

// With a usable HOME the roots are that folder and then "/"; a missing folder, an empty HOME, a
// folder whose name is not UTF-8 and an unset HOME each leave only "/".
TEST_F(Home, ListRootsGivesTheHomeFolderThenTheRoot) {
  TempDir dir;
  fs::create_directory(dir / "alice");
  ::setenv("HOME", (dir / "alice").c_str(), 1);
  std::vector<FileEntry> roots = list_roots();
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0].name, "alice");
  EXPECT_EQ(roots[0].path, (dir / "alice").string());
  EXPECT_EQ(roots[0].kind, FileKind::Folder);
  EXPECT_EQ(roots[1].path, "/");
  EXPECT_EQ(roots[1].name, "/");
  EXPECT_FALSE(roots[1].parent);

  fs::create_directory(dir / "h\xE9");
  for (const std::string& home : {std::string("/no/such/home"), std::string(), (dir / "h\xE9").string()}) {
    ::setenv("HOME", home.c_str(), 1);
    roots = list_roots();
    ASSERT_EQ(roots.size(), 1u) << home;
    EXPECT_EQ(roots[0].path, "/");
  }
  ::unsetenv("HOME");
  roots = list_roots();
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].path, "/");
}

}  // namespace
}  // namespace browser
