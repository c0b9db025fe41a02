// Removing folder trees: however deep, with few descriptors, and never into another file system.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "deep_tree.hpp"
#include "kzq/platform.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedMount;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A tree 1,500 folders deep, whose deepest path (16,500 bytes) is four times what the system takes in one
// piece, goes under a limit of 64 open descriptors; a link in it is removed, not followed.
TEST(RemoveTree, DeepTreesGoWithAFewDescriptors) {
  TempDir t;
  fs::create_directories(t / "deep");
  fs::create_directories(t / "outside");
  write_file(t / "outside" / "keep.txt", "keep");
  testing_support::make_deep_tree(t / "deep", 1500, "level-name", "f.txt", "bottom");
  write_file(t / "deep" / "top.txt", "top");
  fs::create_directory_symlink(t / "outside", t / "deep" / "link");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const struct rlimit few { 64, 64 };
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(2);
    ::_exit(kzq::platform::remove_tree(t / "deep") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"outside"});
  EXPECT_EQ(read_file(t / "outside" / "keep.txt"), "keep");
  if (fs::exists(t / "deep")) (void)kzq::platform::remove_tree(t / "deep");
}

// What is mounted inside the tree (another file system, or a folder bound there from elsewhere) stays
// with everything in it, and the folders above it; the rest goes, and the error names the mount point.
TEST(RemoveTree, NeverEntersAFileSystemMountedInside) {
  struct Case {
    const char* name;
    bool bind;
    bool remove_the_mount_itself;
  };
  const Case cases[] = {
      {"tmpfs inside", false, false},
      {"bind mount inside", true, false},
      {"the tree is the mount point", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path root = t / "root";
    const fs::path mount_point = root / "a" / "usb";
    fs::create_directories(mount_point);
    fs::create_directories(root / "b" / "c");
    write_file(root / "a" / "file.txt", "a");
    write_file(root / "b" / "c" / "deep.txt", "c");
    fs::create_directories(t / "elsewhere");
    ScopedMount mount = c.bind ? ScopedMount::bind(t / "elsewhere", mount_point) : ScopedMount::tmpfs(mount_point);
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    write_file(mount_point / "keep.txt", "keep");

    auto removed = kzq::platform::remove_tree(c.remove_the_mount_itself ? mount_point : root);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().display(),
              mount_point.string() + " is where another file system is mounted, so it was left as it is");
    EXPECT_EQ(read_file(mount_point / "keep.txt"), "keep");
    if (c.remove_the_mount_itself) {
      EXPECT_EQ(names_in(root), (std::vector<std::string>{"a", "b"}));
    } else {
      EXPECT_EQ(names_in(root), std::vector<std::string>{"a"});
      EXPECT_EQ(names_in(root / "a"), std::vector<std::string>{"usb"});
    }
  }
}

TEST(RemoveTree, FilesLinksAndNothing) {
  TempDir t;
  write_file(t / "file", "f");
  fs::create_directory(t / "target");
  fs::create_directory_symlink(t / "target", t / "link");
  for (const char* name : {"file", "link", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(kzq::platform::remove_tree(t / name));
  }
  EXPECT_EQ(names_in(t.path()), std::vector<std::string>{"target"});
}

}  // namespace
