/*
 * Tests a hidden staging folder that is created beside an extraction destination, and the helpers
 * that make entries inside it. StagingDir::create picks the folder's name and checks the
 * destination. create_new_file and create_entry_dir build entries under a root. commit renames the
 * staging folder onto the destination without replacing anything, and a StagingDir dropped without
 * commit removes its folder. Each test works in its own TempDir and uses names_in afterwards to
 * check that the folder holds only what it should.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "deep_tree.hpp"
#include "kzq/staging.hpp"
#include "test_support.hpp"

using namespace kzq;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// The folder's entries, so a test can see that nothing was left behind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration order is unspecified, so the names are sorted before tests compare them
  // with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(StagingDir, NameIsHiddenBesideTheDestination) {
  TempDir tmp;
  auto staging = StagingDir::create(tmp / "photos");
  ASSERT_TRUE(staging) << staging.error().message();
  const std::string leaf = staging->path().filename().string();
  EXPECT_TRUE(std::regex_match(leaf, std::regex(R"(\.photos\.partial-[0-9a-f]{16})"))) << leaf;
  // The leaf is a dot, the destination's name, ".partial-" and 16 hex digits. For "photos" that is
  // 1 + 6 + 9 + 16 = 32 bytes, which the check writes as 10 for the dot and ".partial-" together.
  EXPECT_EQ(leaf.size(), 10 + std::string("photos").size() + 16);
  // The staging folder is made in the destination's own parent folder, not in some other temporary
  // folder.
  EXPECT_EQ(staging->path().parent_path(), tmp.path());
  EXPECT_TRUE(fs::is_directory(staging->path()));
  EXPECT_TRUE(fs::is_empty(staging->path()));
  EXPECT_EQ(staging->destination(), tmp / "photos");
}

TEST(StagingDir, DestinationNamesFollowTheComponentRules) {
  TempDir tmp;
  // A trailing separator or "." component does not hide the name.
  for (std::string suffix : {"/", "/.", "//./"}) {
    // staging_path_for only computes the path. Each suffix still names "out", so tmp/out//./ gives
    // parent tmp and a leaf starting ".out.partial-".
    auto path = staging_path_for(fs::path((tmp / "out").native() + suffix));
    ASSERT_TRUE(path) << path.error().message();
    EXPECT_EQ(path->parent_path(), tmp.path());
    // rfind with a start position of 0 returns 0 only when the leaf begins with the prefix, so
    // this is a prefix test.
    EXPECT_EQ(path->filename().string().rfind(".out.partial-", 0), 0u) << path->native();
  }
  auto relative = staging_path_for("photos");
  ASSERT_TRUE(relative);
  // A bare relative name yields a bare relative staging name with no parent part.
  EXPECT_FALSE(relative->has_parent_path()) << relative->native();
}

TEST(StagingDir, RefusedDestinations) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  // The link's target does not exist, so an existence check that follows links would miss it; the
  // cases below expect the link to count as taken.
  ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);
  struct Case {
    fs::path destination;
    std::string text;
  } cases[] = {
      {tmp / "file", (tmp / "file").string() + " already exists"},
      {tmp / "dangling", (tmp / "dangling").string() + " already exists"},
      {(tmp / "dangling").string() + "/", (tmp / "dangling").string() + "/ already exists"},
      {tmp.path() / "new" / "..", (tmp.path() / "new" / "..").string() + " has no usable file name"},
      {"/", "/ already exists"},
      {"", " has no usable file name"},
      {tmp / "caf\xE9", (tmp.path().string() + "/caf\xEF\xBF\xBD") + " has no usable file name"},
  };
  // Every case fails with InvalidInput, and the text is the destination as given followed by the
  // reason. "/" counts as existing, "new/.." has no file name even though "new" is absent, and a
  // name that is not valid UTF-8 appears with its bad byte replaced by the replacement sequence.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination.native());
    auto r = StagingDir::create(c.destination);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ArchiveError::Case::InvalidInput));
    EXPECT_EQ(r.error().text(), c.text);
  }
  // The refusals created no staging folder: only the two entries the test made remain.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"dangling", "file"}));
}

TEST(StagingDir, MissingParentIsAnIoErrorAndCreatesNothing) {
  TempDir tmp;
  // The parent "missing" is absent, which is reported as an I/O NotFound rather than as
  // InvalidInput.
  auto r = StagingDir::create(tmp / "missing" / "out");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ArchiveError::Case::Io));
  EXPECT_EQ(r.error().io_error().kind(), IoKind::NotFound);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(StagingDir, DroppedWithoutCommitLeavesNothing) {
  TempDir tmp;
  {
    auto staging = StagingDir::create(tmp / "out");
    ASSERT_TRUE(staging);
    // create_new_file makes the intermediate folders a and b itself.
    auto f = create_new_file(staging->path(), "a/b/c.txt");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(testing_support::to_bytes("data")));
    // A move hands the folder over; only the last owner removes it.
    StagingDir moved = std::move(staging).value();
    // The file written earlier is still there under the new owner's path, so the move removed
    // nothing.
    EXPECT_TRUE(fs::exists(moved.path() / "a" / "b" / "c.txt"));
  }
  // Leaving the scope removed the staging folder and its whole tree, nested files included.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(StagingDir, CommitLeavesOnlyTheDestination) {
  TempDir tmp;
  auto staging = StagingDir::create(tmp / "out");
  ASSERT_TRUE(staging);
  {
    // The file is made in an inner scope, so it is closed before commit renames the folder.
    auto f = create_new_file(staging->path(), "sub/file.txt");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write_all(testing_support::to_bytes("hello")));
  }
  // commit consumes the StagingDir as an rvalue; afterwards the staging name is gone and "out"
  // holds its contents.
  auto done = std::move(*staging).commit();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
  EXPECT_EQ(read_file(tmp / "out" / "sub" / "file.txt"), "hello");
}

TEST(StagingDir, CommitToADestinationWrittenWithATrailingSeparator) {
  TempDir tmp;
  // With a trailing "/" on the destination, commit still renames onto tmp/out rather than into
  // some folder inside it.
  auto staging = StagingDir::create(tmp.path().string() + "/out/");
  ASSERT_TRUE(staging);
  write_file(staging->path() / "f", "x");
  ASSERT_TRUE(std::move(*staging).commit());
  EXPECT_EQ(read_file(tmp / "out" / "f"), "x");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
}

TEST(StagingDir, CommitNeverReplacesAnEmptyFolderThatAppeared) {
  TempDir tmp;
  auto staging = StagingDir::create(tmp / "out");
  ASSERT_TRUE(staging);
  write_file(staging->path() / "inside", "x");
  // The destination appears after create and before commit, as if another process made it; even an
  // empty folder blocks the commit.
  fs::create_directory(tmp / "out");
  auto done = std::move(*staging).commit();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is(ArchiveError::Case::InvalidInput));
  // The text is the destination path, a comma, and the reason.
  EXPECT_EQ(done.error().text(), (tmp / "out").string() + ", appeared while the archive was being opened");
  // What appeared stays as it was, and the staging folder is gone.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"out"});
  EXPECT_TRUE(fs::is_empty(tmp / "out"));
}

TEST(StagingDir, TheCommitRenameItselfRefusesAnEmptyFolder) {
  // The window between the commit's check and its rename: the rename must not replace what is there.
  TempDir tmp;
  fs::create_directory(tmp / "staged");
  write_file(tmp / "staged" / "f", "x");
  fs::create_directory(tmp / "out");
  // A plain POSIX rename may replace an empty destination folder; rename_noreplace instead reports
  // AlreadyExists and leaves both folders as they were.
  auto r = platform::rename_noreplace(tmp / "staged", tmp / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoKind::AlreadyExists);
  EXPECT_TRUE(fs::is_empty(tmp / "out"));
  EXPECT_TRUE(fs::exists(tmp / "staged" / "f"));
}

TEST(CreateNewFile, SameFileTwiceAndFileOverFolderAreRefused) {
  TempDir tmp;
  // The intermediate folders d and e are made along the way.
  auto first = create_new_file(tmp.path(), "d/e/f.txt");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(fs::is_regular_file(tmp / "d" / "e" / "f.txt"));
  // Opened for writing only.
  uint8_t byte = 0;
  EXPECT_FALSE(first->read(Bytes(&byte, 1)));

  // Asking again for the same file, or for one of its parent folders as a file, fails as Damaged
  // with the same text.
  for (const char* again : {"d/e/f.txt", "d/e", "d"}) {
    SCOPED_TRACE(again);
    auto r = create_new_file(tmp.path(), again);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ArchiveError::Case::Damaged));
    EXPECT_EQ(r.error().text(), "the archive names the same file twice");
  }
}

TEST(CreateNewFile, NeverWritesThroughALink) {
  TempDir tmp;
  write_file(tmp / "target", "keep");
  fs::create_directory(tmp / "root");
  ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "root" / "link").c_str()), 0);
  // A link already at the name counts as that name being used once, so the call fails instead of
  // following it, and the target still reads "keep".
  auto r = create_new_file(tmp / "root", "link");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "the archive names the same file twice");
  EXPECT_EQ(read_file(tmp / "target"), "keep");
}

TEST(CreateNewFile, AFileInThePlaceOfAParentFolderIsTheSameNameTwice) {
  // The reverse order of a file over a folder, and refused the same way.
  TempDir tmp;
  // "a" is now a regular file, so nothing can be made beneath it.
  ASSERT_TRUE(create_new_file(tmp.path(), "a"));
  // Both the child and the grandchild of the file are refused, whether asked for as a file or as a
  // folder.
  for (const char* again : {"a/b", "a/b/c"}) {
    SCOPED_TRACE(again);
    auto r = create_new_file(tmp.path(), again);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ArchiveError::Case::Damaged));
    EXPECT_EQ(r.error().text(), "the archive names the same file twice");
    auto dir = create_entry_dir(tmp.path(), again);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text(), "the archive names the same file twice");
  }
  // A folder cannot take the name of the file "a" either.
  auto dir = create_entry_dir(tmp.path(), "a");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text(), "the archive names the same file twice");
  // Folders over folders are fine.
  ASSERT_TRUE(create_entry_dir(tmp.path(), "d/e"));
  // create_entry_dir accepts a folder that already exists, so asking twice, or for a parent made
  // along the way, succeeds.
  ASSERT_TRUE(create_entry_dir(tmp.path(), "d/e"));
  ASSERT_TRUE(create_entry_dir(tmp.path(), "d"));
  EXPECT_TRUE(fs::is_directory(tmp / "d" / "e"));
}

// Entries whose whole path is longer than the system takes in one piece (4,095 bytes) are made folder
// by folder; the same name twice is still refused.
TEST(EntryTree, PathsLongerThanTheSystemTakesWhole) {
  TempDir tmp;
  std::string deep;
  // "level-name/" is 11 bytes, so 1500 of them make a 16,500-byte path, about four times the
  // single-piece limit.
  for (int i = 0; i < 1500; ++i) deep += "level-name/";
  // EntryTree opens the root once and then makes entries relative to it.
  auto tree = EntryTree::open(tmp.path());
  ASSERT_TRUE(tree) << tree.error().message();
  auto file = tree->create_new_file(deep + "f.txt");
  ASSERT_TRUE(file) << file.error().message();
  const std::string bottom = "bottom";
  ASSERT_TRUE(file->write_all(ConstBytes(reinterpret_cast<const uint8_t*>(bottom.data()), bottom.size())));
  // close is checked so that a failure on the final write would show.
  ASSERT_TRUE(file->close());
  // 11 * 700 - 1 covers the first 700 components without the final '/', 7,699 bytes, and
  // create_dir succeeds on that existing folder.
  ASSERT_TRUE(tree->create_dir(deep.substr(0, 11 * 700 - 1)));  // a folder on the way, made already
  auto again = tree->create_new_file(deep + "f.txt");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "the archive names the same file twice");
  // is_deep_tree checks the chain of 1500 folders ending in f.txt that holds "bottom".
  EXPECT_TRUE(testing_support::is_deep_tree(tmp.path(), 1500, "level-name", "f.txt", "bottom"));
  EXPECT_TRUE(platform::remove_tree(tmp / "level-name"));
}

// Anyone who may rename entries of the destination's folder can move the staging folder away and give
// its name to a folder of the user's. Dropped, the staging folder is emptied through its own
// descriptor and its name removed only while it leads there; committed, it refuses to move another
// folder to the destination. The user's folder keeps everything either way.
TEST(StagingDir, AFolderGivenItsNameIsNeverTouched) {
  // The same swap is checked once ending in a drop and once ending in a commit.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "drop");
    TempDir tmp;
    fs::create_directory(tmp / "mine");
    write_file(tmp / "mine" / "notes.txt", "the user's notes");
    fs::path name;
    {
      auto staging = StagingDir::create(tmp / "out");
      ASSERT_TRUE(staging) << staging.error().message();
      name = staging->path().filename();
      ASSERT_TRUE(create_entry_dir(staging->path(), "extracted"));
      // The staging folder is moved to "moved" and the user's folder takes its old name, while the
      // StagingDir still holds that name.
      fs::rename(staging->path(), tmp / "moved");
      fs::rename(tmp / "mine", staging->path());
      if (commit) {
        const fs::path path = staging->path();
        auto done = std::move(*staging).commit();
        ASSERT_FALSE(done);
        // variant_name gives the case name and the quoted text; the path named is the staging
        // folder's, not the destination's.
        EXPECT_EQ(done.error().variant_name(),
                  "InvalidInput(\"" + path.string() + " was moved while the archive was being opened\")");
      }
    }
    // Only the user's folder, under the staging name, and the moved staging folder remain, and
    // "out" was never made.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{name.string(), "moved"}));
    EXPECT_EQ(names_in(tmp / name), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(read_file(tmp / name / "notes.txt"), "the user's notes");
    // The "extracted" entry is gone from "moved", but "moved" itself stays.
    EXPECT_TRUE(fs::is_empty(tmp / "moved"));
  }
}
