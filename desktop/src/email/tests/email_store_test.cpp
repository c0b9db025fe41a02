// The saved mail folders' lifetime: named for the process that made them, all deleted when the program
// ends whoever holds them, and the ones left by programs that are gone removed at the next start.
#include "email/email_store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.hpp"

namespace email {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

std::string folder_name(pid_t pid, uint64_t start, const std::string& letters = "aB3dE9") {
  return std::string(kMailFolderPrefix) + std::to_string(pid) + "-" + std::to_string(start) + "-" + letters;
}

// A process that has ended and been reaped: its pid names no running program (until it is reused).
pid_t ended_process() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

TEST(MailFolders, AreNamedForTheirProcessAndItsStart) {
  TempDir root;
  EmailStore store;
  auto folder = store.make_folder(root.path());
  ASSERT_TRUE(folder.ok()) << folder.error().display();
  const std::optional<uint64_t> start = process_start_time(getpid());
  ASSERT_TRUE(start);
  const std::string name = (*folder)->path().filename().string();
  const std::string expected = folder_name(getpid(), *start, "");
  EXPECT_EQ(name.substr(0, expected.size()), expected);
  EXPECT_EQ(name.size(), expected.size() + 6);
  struct stat info {};
  ASSERT_EQ(stat((*folder)->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_FALSE(process_start_time(ended_process()));
}

TEST(MailFolders, ClosingDeletesEveryFolderWhoeverHoldsIt) {
  TempDir root;
  EmailStore store;
  // One held by the store, one pinned by a job after the store let go of it, one still being filled
  // by a read in flight (made, with its file open, never handed to the store).
  auto pinned = store.make_folder(root.path());
  ASSERT_TRUE(pinned.ok());
  write_file((*pinned)->path() / "a.zip", "a");
  store.replace(*pinned);
  EmailStore::Pin pin = store.pin(((*pinned)->path() / "a.zip").string());
  ASSERT_TRUE(pin);
  auto held = store.make_folder(root.path());
  ASSERT_TRUE(held.ok());
  store.replace(*held);
  auto filling = store.make_folder(root.path());
  ASSERT_TRUE(filling.ok());
  auto file = store.create_file(**filling, "b.kzqz");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file->write(kzq::ConstBytes(reinterpret_cast<const uint8_t*>("part"), 4)).ok());
  EXPECT_TRUE(fs::exists((*pinned)->path()));
  EXPECT_FALSE(fs::exists((*held)->path() / "a.zip"));

  close_mail_files(store);
  EXPECT_TRUE(fs::is_empty(root.path()));
  // Nothing is made once the program is ending, and the late holders let go without a fault.
  EXPECT_FALSE(store.make_folder(root.path()).ok());
  EXPECT_FALSE(store.create_file(**filling, "c.zip").ok());
  pin.reset();
  pinned->reset();
  filling->reset();
  store.forget();
  EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(MailFolders, OnlyFoldersOfProgramsThatAreGoneAreRemovedAtStart) {
  TempDir root;
  const std::optional<uint64_t> own_start = process_start_time(getpid());
  ASSERT_TRUE(own_start);
  const pid_t gone = ended_process();
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {folder_name(gone, 12345), true},               // its program ended
      {folder_name(getpid(), *own_start + 1), true},  // the pid now belongs to another program
      {folder_name(getpid(), *own_start), false},     // a window that is still open
      {folder_name(gone, 1, "aB3dE"), false},         // not a name of ours
      {std::string(kMailFolderPrefix) + "aB3dE9", false},
      {std::string(kMailFolderPrefix) + "x-" + std::to_string(gone) + "-1-aB3dE9", false},
      {"other-" + folder_name(gone, 1), false},
  };
  for (const Case& c : cases) {
    fs::create_directory(root / c.name);
    write_file(root / c.name / "saved.zip", "data");
  }
  // A file and a link that look like abandoned folders: neither is ours to delete, nor followed.
  TempDir elsewhere;
  write_file(elsewhere / "keep.txt", "keep");
  fs::create_directory_symlink(elsewhere.path(), root / folder_name(gone, 2));
  write_file(root / folder_name(gone, 3), "a file");

  remove_abandoned_mail_folders(root.path());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(root / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_symlink(root / folder_name(gone, 2)));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
  EXPECT_TRUE(fs::is_regular_file(root / folder_name(gone, 3)));
  remove_abandoned_mail_folders(root / "missing");  // no such folder: nothing happens
}

// A program in another pid namespace (a sandboxed launcher) names folders with pids that look dead
// here: its lock on the folder keeps it. A folder whose lock nobody holds is swept.
TEST(MailFolders, AFolderWhoseLockIsHeldSurvivesTheSweep) {
  TempDir root;
  const pid_t gone = ended_process();
  const fs::path held = root / folder_name(gone, 21);
  const fs::path free = root / folder_name(gone, 22);
  for (const fs::path& folder : {held, free}) {
    fs::create_directory(folder);
    write_file(folder / "saved.zip", "data");
  }
  // The holder is another process, as a window in another namespace would be: it takes the lock, says
  // so, and keeps it until told to end.
  int locked[2], release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    close(release[1]);  // so that the parent's close is the end of the pipe
    const int fd = open(held.c_str(), O_RDONLY | O_DIRECTORY);
    const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    char done = 0;
    _exit(write(locked[1], &ok, 1) == 1 && read(release[0], &done, 1) >= 0 ? 0 : 1);
  }
  char ok = 0;
  ASSERT_EQ(read(locked[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  remove_abandoned_mail_folders(root.path());
  EXPECT_TRUE(fs::exists(held / "saved.zip"));
  EXPECT_FALSE(fs::exists(free));

  close(release[1]);
  int status = 0;
  waitpid(holder, &status, 0);
  for (int fd : {locked[0], locked[1], release[0]}) close(fd);
  // With its holder gone, the folder is abandoned like any other.
  remove_abandoned_mail_folders(root.path());
  EXPECT_FALSE(fs::exists(held));
}

// The store's own folders carry the lock for as long as they live.
TEST(MailFolders, AFolderOfTheStoreIsLockedWhileItLives) {
  TempDir root;
  EmailStore store;
  auto folder = store.make_folder(root.path());
  ASSERT_TRUE(folder.ok()) << folder.error().display();
  const fs::path path = (*folder)->path();
  // Another open of the folder is another holder, even in this process.
  const auto lockable = [&] {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    const bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) close(fd);
    return taken;
  };
  EXPECT_FALSE(lockable());
  store.replace(*folder);
  folder->reset();
  EXPECT_FALSE(lockable());
  store.forget();
  EXPECT_FALSE(fs::exists(path));
}

TEST(MailFolders, AnotherUsersAbandonedFolderIsLeftAlone) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user here";
  const std::optional<testing_support::TestUser> user = testing_support::unprivileged_user();
  if (!user) GTEST_SKIP() << "no unprivileged user to own the folder";
  TempDir root;
  const fs::path folder = root / folder_name(ended_process(), 7);
  fs::create_directory(folder);
  testing_support::hand_over(folder, *user);
  remove_abandoned_mail_folders(root.path());
  EXPECT_TRUE(fs::exists(folder));
}

}  // namespace
}  // namespace email
