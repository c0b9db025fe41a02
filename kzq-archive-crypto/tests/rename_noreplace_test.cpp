// The no-replace move where the file system has no no-replace rename (NFS, 9p, many FUSE mounts): a
// seam makes the flagged rename fail as they do, and a real FUSE mount (bindfs) shows it where it can
// be mounted.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "deep_tree.hpp"
#include "kzq/platform.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using kzq::IoKind;
namespace platform = kzq::platform;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

class NoreplaceUnsupported {
 public:
  NoreplaceUnsupported() { platform::set_noreplace_unsupported_for_tests(true); }
  ~NoreplaceUnsupported() { platform::set_noreplace_unsupported_for_tests(false); }
  NoreplaceUnsupported(const NoreplaceUnsupported&) = delete;
  NoreplaceUnsupported& operator=(const NoreplaceUnsupported&) = delete;
};

enum class At { Nothing, File, Folder, DanglingLink };

// A file or a folder moved onto each thing that can be in the way, inside `root`.
void moves_without_replacing(const fs::path& root) {
  const struct {
    bool folder;
    At at;
  } cases[] = {
      {false, At::Nothing}, {false, At::File}, {false, At::Folder}, {false, At::DanglingLink},
      {true, At::Nothing},  {true, At::File},  {true, At::Folder},  {true, At::DanglingLink},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder ? "folder" : "file") + " onto case " + std::to_string(static_cast<int>(c.at)));
    const fs::path dir = root / std::to_string(n++);
    fs::create_directory(dir);
    const fs::path from = dir / "from";
    const fs::path to = dir / "to";
    if (c.folder) {
      fs::create_directory(from);
      write_file(from / "inner", "ours");
    } else {
      write_file(from, "ours");
    }
    if (c.at == At::File) write_file(to, "theirs");
    if (c.at == At::Folder) fs::create_directory(to);
    if (c.at == At::DanglingLink) fs::create_symlink(dir / "nowhere", to);

    auto moved = platform::rename_noreplace(from, to);
    if (c.at == At::Nothing) {
      ASSERT_TRUE(moved.ok()) << moved.error().display();
      EXPECT_FALSE(fs::exists(fs::symlink_status(from)));
      EXPECT_EQ(read_file(c.folder ? to / "inner" : to), "ours");
      continue;
    }
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().kind(), IoKind::AlreadyExists) << moved.error().display();
    // Both stay as they were: nothing replaced, nothing lost, no second name left behind.
    EXPECT_EQ(read_file(c.folder ? from / "inner" : from), "ours");
    if (c.at == At::File) {
      EXPECT_EQ(read_file(to), "theirs");
    } else if (c.at == At::Folder) {
      EXPECT_TRUE(fs::is_empty(to));
    } else {
      EXPECT_TRUE(fs::is_symlink(to));
    }
    if (!c.folder) {
      struct stat st {};
      ASSERT_EQ(::stat(from.c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 1U);
    }
  }
}

}  // namespace

TEST(RenameNoreplace, WithoutTheFlagNothingIsReplaced) {
  TempDir t;
  const NoreplaceUnsupported unsupported;
  moves_without_replacing(t.path());
}

TEST(RenameNoreplace, OnAFuseMountWithoutTheFlag) {
  TempDir t;
  fs::create_directory(t / "real");
  fs::create_directory(t / "fuse");
  const auto mount = testing_support::ScopedMount::bindfs(t / "real", t / "fuse");
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  moves_without_replacing(t / "fuse");
}

// Where the link is allowed and the unlink refused (a sticky folder, a file someone else owns, for a
// user that permissions bind), the move has not happened and says so: the file keeps its own name.
TEST(RenameNoreplace, WithoutTheFlagAMoveWhoseUnlinkIsRefusedFails) {
  const auto user = testing_support::unprivileged_user();
  if (!user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
  if (::geteuid() != 0) GTEST_SKIP() << "only root can leave a file of its own in a folder the test user writes to";
  TempDir t;
  fs::permissions(t.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path shared = t / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  // Readable and writable by everyone, so that the system lets anyone link it.
  write_file(shared / "from", "ours");
  fs::permissions(shared / "from", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                       fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  const std::string answer = testing_support::run_as(*user, [&] {
    const NoreplaceUnsupported unsupported;
    auto moved = platform::rename_noreplace(shared / "from", shared / "to");
    return moved.ok() ? std::string("moved") : moved.error().display();
  });
  EXPECT_EQ(answer, std::string(std::strerror(EPERM)) + " (os error " + std::to_string(EPERM) + ")");
  EXPECT_EQ(read_file(shared / "from"), "ours");
  // The link was made, so the unlink was tried; the link's own removal is refused as well.
  EXPECT_EQ(fs::hard_link_count(shared / "from"), 2u);
}
