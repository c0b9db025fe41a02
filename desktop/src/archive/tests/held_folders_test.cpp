// The destination of an extraction and the output folder of an encryption are held open from the
// moment they are looked at: a folder swapped for a link meanwhile (by anyone who may rename entries in
// the folder above) sends nothing elsewhere. Also: file systems without a no-replace rename, the
// archive's own file met by the walk, and what a stop leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>

#include "deep_tree.hpp"
#include "kzq/platform.hpp"
#include "made_destination.hpp"
#include "ops/leftovers.hpp"
#include "ops/open.hpp"
#include "ops/protect.hpp"
#include "ops/sentences.hpp"
#include "ops_fixtures.hpp"
#include "test_support.hpp"

using namespace ops;
using namespace ops_test;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Renames `folder` to `folder`.old and puts a link to `target` in its place, as another user of a
// shared folder could while the program works.
void swap_for_link(const fs::path& folder, const fs::path& target) {
  fs::rename(folder, folder.string() + ".old");
  fs::create_symlink(target, folder);
}

std::string one_folder_archive(bool zip) {
  if (zip) return stored_zip({{"docs/", ""}, {"docs/thesis.txt", "from the archive"}});
  return seal_cheap(tar_dir("docs/") + tar_file("docs/thesis.txt", "from the archive") + tar_end());
}

kzq::Result<uint64_t, CommandError> protect_with(const std::vector<fs::path>& inputs, const fs::path& output, bool zip,
                                                 bool overwrite, kzq::Control& control) {
  return protect_inputs(inputs, output, bytes_of(kPassphrase), zip, overwrite, control);
}

class NoreplaceUnsupported {
 public:
  NoreplaceUnsupported() { kzq::platform::set_noreplace_unsupported_for_tests(true); }
  ~NoreplaceUnsupported() { kzq::platform::set_noreplace_unsupported_for_tests(false); }
  NoreplaceUnsupported(const NoreplaceUnsupported&) = delete;
  NoreplaceUnsupported& operator=(const NoreplaceUnsupported&) = delete;
};

}  // namespace

// The destination is swapped for a link to the user's own folder while the entries are written. The
// items land in the folder that was looked at, and nothing in the link's target is touched.
TEST(HeldDestination, ASwapForALinkSendsNothingElsewhere) {
  const struct {
    const char* what;
    bool zip;
    ConflictPolicy policy;
    bool exists;  // false: the run makes the destination
  } cases[] = {
      {"kzqz, refuse", false, ConflictPolicy::Refuse, true},
      {"kzqz, replace", false, ConflictPolicy::Replace, true},
      {"zip, refuse", true, ConflictPolicy::Refuse, true},
      {"zip, replace", true, ConflictPolicy::Replace, true},
      {"zip, keep both", true, ConflictPolicy::KeepBoth, true},
      {"kzqz, replace, made by the run", false, ConflictPolicy::Replace, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    write_file(t / "a", one_folder_archive(c.zip));
    fs::create_directories(t / "home" / "docs");
    write_file(t / "home" / "docs" / "thesis.txt", "precious");
    fs::create_directory(t / "shared");
    const fs::path dest = t / "shared" / "dest";
    if (c.exists) fs::create_directory(dest);
    kzq::Control control;
    bool swapped = false;
    control.entry = [&](const kzq::EntryEvent&) {
      if (swapped) return;
      swapped = true;
      swap_for_link(dest, "../home");
    };
    auto r = open_archive(t / "a", dest, bytes_of(kPassphrase), c.policy, control);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(tree(t / "home"), (std::vector<std::string>{"docs/", "docs/thesis.txt"}));
    EXPECT_EQ(read_file(t / "home" / "docs" / "thesis.txt"), "precious");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(tree(t / "shared" / "dest.old"), (std::vector<std::string>{"docs/", "docs/thesis.txt"}));
    EXPECT_EQ(read_file(t / "shared" / "dest.old" / "docs" / "thesis.txt"), "from the archive");
  }
}

// The output's folder is swapped for a link to the input's folder while the archive is written. The
// archive goes into the folder that was looked at; the input stays as it was.
TEST(HeldOutputFolder, ASwapForALinkNeverReplacesTheInput) {
  for (const bool zip : {false, true}) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::string(zip ? "zip" : "kzqz") + (overwrite ? ", overwrite" : ""));
      TempDir t;
      fs::create_directories(t / "in");
      write_file(t / "in" / "notes.txt", "the only copy");
      fs::create_directory(t / "out");
      kzq::Control control;
      bool swapped = false;
      control.entry = [&](const kzq::EntryEvent&) {
        if (swapped) return;
        swapped = true;
        swap_for_link(t / "out", "in");
      };
      auto r = protect_with({t / "in" / "notes.txt"}, t / "out" / "notes.txt", zip, overwrite, control);
      ASSERT_TRUE(swapped);
      EXPECT_EQ(listing(t / "in"), (std::vector<std::string>{"notes.txt"}));
      EXPECT_EQ(read_file(t / "in" / "notes.txt"), "the only copy");
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(listing(t / "out.old"), (std::vector<std::string>{"notes.txt"}));
      EXPECT_EQ(fs::file_size(t / "out.old" / "notes.txt"), *r);
    }
  }
}

// What appears at the output while the archive is written is looked at again before the move: only a
// file that is not an input is ever replaced.
TEST(HeldOutputFolder, WhatAppearedAtTheOutputIsLookedAtBeforeTheMove) {
  const struct {
    const char* what;
    std::function<void(const fs::path& input, const fs::path& output)> appear;
    std::function<CommandError(const fs::path& output)> expected;
  } cases[] = {
      {"a link to the input", [](const fs::path& input, const fs::path& output) { fs::create_symlink(input, output); },
       [](const fs::path& output) { return output_not_a_file(output, "a symbolic link"); }},
      {"a named pipe", [](const fs::path&, const fs::path& output) { ASSERT_EQ(::mkfifo(output.c_str(), 0600), 0); },
       [](const fs::path& output) { return output_not_a_file(output, "a named pipe"); }},
      {"the input itself", [](const fs::path& input, const fs::path& output) { fs::create_hard_link(input, output); },
       [](const fs::path& output) { return output_is_input(output); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path input = t / "notes.txt";
    const fs::path output = t / "out.kzqz";
    write_file(input, "the only copy");
    kzq::Control control;
    bool appeared = false;
    control.entry = [&](const kzq::EntryEvent&) {
      if (appeared) return;
      appeared = true;
      c.appear(input, output);
    };
    auto r = protect_with({input}, output, false, true, control);
    ASSERT_TRUE(appeared);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.expected(output).message);
    EXPECT_EQ(read_file(input), "the only copy");
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(output)) && fs::file_size(output) != 13);
    EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"notes.txt", "out.kzqz"}));
  }
}

// A folder below an input mounted where the archive is written: the walk meets the archive's own
// temporary file and refuses it, rather than reading the archive into itself. The mount is made in a
// child of its own, as an unprivileged user inside its own user and mount namespace, so that it can
// be made wherever the tests run.
TEST(ArchiveBeingWritten, IsNeverReadIntoItself) {
  const auto user = testing_support::unprivileged_user();
  if (!user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "kzqz");
    TempDir t;
    fs::create_directories(t / "d" / "sub");
    write_file(t / "d" / "sub" / "a.txt", "a");
    fs::create_directory(t / "m");
    testing_support::hand_over(t.path(), *user);
    const std::string answer = testing_support::run_as(*user, [&] {
      if (auto why = testing_support::enter_own_mount_namespace()) return "skip: " + *why;
      auto mount = testing_support::ScopedMount::bind(t / "d" / "sub", t / "m");
      if (!mount.mounted()) return "skip: " + mount.why();
      kzq::Control control;
      auto r = protect_with({t / "d"}, t / "m" / "y.kzqz", zip, false, control);
      if (r.ok()) return std::string("succeeded");
      std::string said = failure_kind_name(r.error().kind);
      said += ": ";
      said += r.error().message;
      return said;
    });
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << answer.substr(6);
    EXPECT_EQ(answer.rfind("other: d/sub/.y.kzqz.", 0), 0U) << answer;
    EXPECT_NE(answer.find(".partial is the archive being written, which cannot hold itself."), std::string::npos)
        << answer;
    // The mount went with the child: what is left is the input alone.
    EXPECT_EQ(listing(t / "m"), std::vector<std::string>{});
    EXPECT_EQ(tree(t / "d"), (std::vector<std::string>{"sub/", "sub/a.txt"}));
  }
}

// Through a FUSE view of an input folder the archive's own temporary file shows under another device
// and inode, but under its own name, drawn at random for it: refused by that name, never read into the
// archive.
TEST(ArchiveBeingWritten, IsRefusedByItsNameThroughAFuseView) {
  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "kzqz");
    TempDir t;
    fs::create_directory(t / "d");
    write_file(t / "d" / "a.txt", "a");
    fs::create_directory(t / "m");
    auto mount = testing_support::ScopedMount::bindfs(t / "d", t / "m");
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    kzq::Control control;
    auto r = protect_with({t / "d"}, t / "m" / "y.kzqz", zip, false, control);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, FailureKind::Other);
    const std::string& said = r.error().message;
    EXPECT_EQ(said.rfind("d/.y.kzqz.", 0), 0U) << said;
    EXPECT_NE(said.find(".partial is the archive being written, which cannot hold itself."), std::string::npos) << said;
    // A FUSE file system keeps a file that was removed while still open under a hidden name of its own
    // until the kernel's late word that it was closed has come; that is the removed archive, not one left.
    std::vector<std::string> left = listing(t / "d");
    std::erase_if(left, [](const std::string& name) { return name.rfind(".fuse_hidden", 0) == 0; });
    EXPECT_EQ(left, (std::vector<std::string>{"a.txt"}));
  }
}

// Where the file system's rename has no no-replace flag, encrypting and extracting still work and
// still never replace what is there: through the seam, and on a real FUSE mount.
TEST(NoNoreplaceRename, EncryptAndExtractWorkAndReplaceNothing) {
  for (const bool fuse : {false, true}) {
    SCOPED_TRACE(fuse ? "bindfs" : "seam");
    TempDir t;
    fs::create_directory(t / "real");
    fs::path root = t / "real";
    std::optional<testing_support::ScopedMount> mount;
    std::optional<NoreplaceUnsupported> seam;
    if (fuse) {
      fs::create_directory(t / "fuse");
      mount.emplace(testing_support::ScopedMount::bindfs(t / "real", t / "fuse"));
      if (!mount->mounted()) GTEST_SKIP() << mount->why();
      root = t / "fuse";
    } else {
      seam.emplace();
    }
    write_file(t / "notes.txt", "notes");
    for (const bool zip : {false, true}) {
      const fs::path archive = root / (zip ? "a.zip" : "a.kzqz");
      kzq::Control control;
      auto written = protect_with({t / "notes.txt"}, archive, zip, false, control);
      ASSERT_TRUE(written.ok()) << written.error().message;
      auto again = protect_with({t / "notes.txt"}, archive, zip, false, control);
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error().kind, FailureKind::Exists);
      EXPECT_EQ(fs::file_size(archive), *written);

      const fs::path dest = root / (zip ? "from-zip" : "from-kzqz");
      auto opened = open_archive(archive, dest, bytes_of(kPassphrase), ConflictPolicy::Refuse, control);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(read_file(dest / "notes.txt"), "notes");
      write_file(dest / "notes.txt", "changed");
      auto refused = open_archive(archive, dest, bytes_of(kPassphrase), ConflictPolicy::Refuse, control);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().kind, FailureKind::Exists);
      auto both = open_archive(archive, dest, bytes_of(kPassphrase), ConflictPolicy::KeepBoth, control);
      ASSERT_TRUE(both.ok()) << both.error().message;
      EXPECT_EQ(listing(dest), (std::vector<std::string>{"notes (2).txt", "notes.txt"}));
      EXPECT_EQ(read_file(dest / "notes.txt"), "changed");
    }
  }
}

// A temporary archive that cannot be removed after a stop (its folder made read-only meanwhile, for a
// user that permissions bind) is named, in place of the claim that nothing was written.
TEST(ProtectLeftover, ATemporaryArchiveThatStaysIsNamed) {
  const auto user = testing_support::unprivileged_user();
  if (!user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
  TempDir t;
  write_file(t / "notes.txt", "notes");
  fs::create_directory(t / "out");
  testing_support::hand_over(t.path(), *user);
  const std::string answer = testing_support::run_as(*user, [&] {
    std::atomic<uint8_t> stop{0};
    kzq::Control control;
    control.cancel = &stop;
    control.entry = [&](const kzq::EntryEvent&) {
      fs::permissions(t / "out", fs::perms::owner_read | fs::perms::owner_exec);
      stop = 1;
    };
    auto r = protect_with({t / "notes.txt"}, t / "out" / "a.kzqz", false, false, control);
    return r.ok() ? std::string("succeeded") : r.error().message;
  });
  const std::vector<std::string> left = listing(t / "out");
  ASSERT_EQ(left.size(), 1U) << answer;
  const fs::path temp = t / "out" / left[0];
  EXPECT_EQ(answer, "Cancelled. The unfinished archive " + temp.string() +
                        " was left behind: it could not be removed (" + std::strerror(EACCES) + " (os error " +
                        std::to_string(EACCES) + ")). Delete it.");
}

namespace {

// What take_leftover_at_once writes, in a child that ends right after, as the process would (as `user`
// when given); its standard error is a file.
std::string said_at_once(const fs::path& said_file, const std::optional<testing_support::TestUser>& user = {}) {
  const int file = ::open(said_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  EXPECT_GE(file, 0);
  if (user) {
    (void)testing_support::run_as(*user, [&] {
      ::dup2(file, STDERR_FILENO);
      take_leftover_at_once();
      return std::string();
    });
  } else {
    const pid_t child = ::fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      ::dup2(file, STDERR_FILENO);
      take_leftover_at_once();
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::close(file);
  return read_file(said_file);
}

kzq::platform::File held(const fs::path& folder) {
  auto opened = kzq::platform::File::open_dir_path_at(nullptr, folder);
  EXPECT_TRUE(opened.ok()) << folder;
  return opened ? std::move(opened).value() : kzq::platform::File();
}

}  // namespace

// A process ended at once names what is still there of the run's folders: the staging folder while it
// exists, and the destination folder the run made while that exists, never a folder already removed.
// A destination renamed meanwhile is said to have moved.
TEST(LeftoverNote, AProcessEndedAtOnceNamesOnlyWhatIsThere) {
  keep_leftover_notes();
  const struct {
    const char* what;
    bool staging_there;
    bool made;  // the run made the destination
    bool made_there;
    bool renamed;  // the destination was renamed to dest.moved
  } cases[] = {
      {"both there", true, true, true, false},
      {"staging removed, destination made by the run still there", false, true, true, false},
      {"both removed", false, true, false, false},
      {"staging there, destination not made by the run", true, false, true, false},
      {"staging removed, destination not made by the run", false, false, true, false},
      {"destination made by the run renamed", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path dest = t / "dest";
    const std::string name = ".kzq-zip-ABCDEF.partial";
    const fs::path staging = dest / name;
    fs::create_directories(staging);
    const kzq::platform::File folder = held(dest);
    LeftoverNote note(folder, name, staging, LeftoverKind::Folder, c.made ? dest : fs::path());
    if (!c.staging_there) fs::remove(staging);
    if (!c.made_there) fs::remove(dest);
    if (c.renamed) fs::rename(dest, t / "dest.moved");

    std::string expected;
    if (c.renamed) {
      expected = "Ended at once: the unfinished folder " + name + ", in the folder that was " + dest.string() +
                 " until it was moved, was left behind. Delete it.\n";
    } else if (c.staging_there) {
      expected += "Ended at once: the unfinished folder " + staging.string() + " was left behind. Delete it.\n";
    }
    if (c.made && c.made_there && !c.renamed) {
      expected += "Ended at once: the folder " + dest.string() + ", made for the extracted items, was left behind.\n";
    }
    EXPECT_EQ(said_at_once(t / "said"), expected);
  }
}

// The unfinished archive goes through its folder's descriptor, also after the folder was renamed, and
// only while it is the file noted; one that cannot be removed is said, with where it is.
TEST(LeftoverNote, AProcessEndedAtOnceTakesTheArchiveFromWhereItsFolderIsNow) {
  keep_leftover_notes();
  const auto user = testing_support::unprivileged_user();
  const struct {
    const char* what;
    bool rename;         // the folder is renamed to out.moved
    bool replaced;       // another file takes the archive's name
    bool cannot_remove;  // the folder is made read-only, for a user that permissions bind
    bool left;
  } cases[] = {
      {"folder where it was", false, false, false, false},
      {"folder renamed", true, false, false, false},
      {"another file in its place", false, true, false, true},
      {"cannot be removed", false, false, true, true},
      {"cannot be removed, folder renamed", true, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.cannot_remove && !user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
    TempDir t;
    const fs::path out = t / "out";
    const std::string name = ".a.kzqz.AbCdEf.partial";
    fs::create_directory(out);
    write_file(out / name, "half an archive");
    const kzq::platform::File folder = held(out);
    LeftoverNote note(folder, name, out / name, LeftoverKind::File);
    if (c.replaced) {
      // Kept elsewhere meanwhile, so that the file in its place cannot get its inode number.
      fs::rename(out / name, t / "kept");
      write_file(out / name, "someone else's");
    }
    const fs::path now = c.rename ? t / "out.moved" : out;
    if (c.rename) fs::rename(out, now);
    if (c.cannot_remove) {
      testing_support::hand_over(t.path(), *user);
      fs::permissions(now, fs::perms::owner_read | fs::perms::owner_exec);
    }
    std::string expected;
    if (c.cannot_remove) {
      expected = c.rename ? "Ended at once: the unfinished archive " + name + ", in the folder that was " +
                                out.string() + " until it was moved, could not be removed. Delete it.\n"
                          : "Ended at once: the unfinished archive " + (out / name).string() +
                                " could not be removed. Delete it.\n";
    }
    const fs::path said = t / "said";
    EXPECT_EQ(said_at_once(said, c.cannot_remove ? user : std::nullopt), expected);
    EXPECT_EQ(listing(now), c.left ? std::vector<std::string>{name} : std::vector<std::string>{});
    if (c.replaced) {
      EXPECT_EQ(read_file(now / name), "someone else's");
    }
  }
}

namespace {

// The archive docs/thesis.txt: a cheap KZQ1 container, or a WinZip AES zip written by the operation.
std::string docs_archive(const fs::path& folder, bool zip) {
  if (!zip) return seal_cheap(tar_dir("docs/") + tar_file("docs/thesis.txt", "from the archive") + tar_end());
  TempDir made;
  fs::create_directory(made / "docs");
  write_file(made / "docs" / "thesis.txt", "from the archive");
  kzq::Control control;
  auto r = protect_with({made / "docs"}, folder / "made.zip", true, false, control);
  EXPECT_TRUE(r.ok()) << r.error().message;
  std::string bytes = read_file(folder / "made.zip");
  fs::remove(folder / "made.zip");
  return bytes;
}

// The staging folder's name in `dest`, empty when there is none.
std::string staging_name_in(const fs::path& dest) {
  for (const std::string& name : listing(dest)) {
    if (name.rfind(".kzq-zip-", 0) == 0) return name;
  }
  return {};
}

}  // namespace

// In a shared destination (group-writable, no sticky bit) another member can move the hidden staging
// folder away and give its name to a folder of the user's, which they may rename but not empty. The
// clean-up empties only the folder the run made, through its own descriptor, and says where it now is;
// the user's folder keeps everything, after a success and after a wrong passphrase alike.
TEST(HeldStaging, AFolderGivenTheStagingFolderNameKeepsEverything) {
  const struct {
    const char* what;
    bool zip;
    std::string passphrase;
    bool succeeds;
  } cases[] = {
      {"kzqz", false, kPassphrase, true},
      {"zip", true, kPassphrase, true},
      {"zip, wrong passphrase", true, "not the passphrase at all", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    write_file(t / "a", docs_archive(t.path(), c.zip));
    const fs::path dest = t / "dest";
    fs::create_directories(dest / "mine" / "sub");
    write_file(dest / "mine" / "notes.txt", "the user's notes");
    write_file(dest / "mine" / "sub" / "more.txt", "and more");
    std::string staging;
    kzq::Control control;
    control.entry = [&](const kzq::EntryEvent&) {
      if (!staging.empty()) return;
      staging = staging_name_in(dest);
      fs::rename(dest / staging, dest / "moved");
      fs::rename(dest / "mine", dest / staging);
    };
    auto r = open_archive(t / "a", dest, bytes_of(c.passphrase), ConflictPolicy::Refuse, control);
    ASSERT_FALSE(staging.empty());
    EXPECT_EQ(tree(dest / staging), (std::vector<std::string>{"notes.txt", "sub/", "sub/more.txt"}));
    EXPECT_EQ(read_file(dest / staging / "notes.txt"), "the user's notes");
    EXPECT_EQ(read_file(dest / staging / "sub" / "more.txt"), "and more");
    EXPECT_EQ(listing(dest / "moved"), std::vector<std::string>{});
    const std::string moved = "The hidden folder " + (dest / staging).string() + " was moved to " +
                              fs::canonical(dest / "moved").string() +
                              " while the archive was being opened; it was emptied, but not removed. Delete it.";
    if (c.succeeds) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->left_behind, moved);
      EXPECT_EQ(read_file(dest / "docs" / "thesis.txt"), "from the archive");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, "The passphrase does not open this file. Check it and try again. " + moved);
    }
  }
}

// A destination the run has to make is made below the folder that was there at the first look, one
// folder at a time, never through a link: a missing parent that becomes a link to the user's own folder
// before the making is refused, and an existing parent swapped for one is not followed. (Links already
// in the path at the first look are followed, as they always were.)
TEST(HeldDestination, FoldersMadeForItNeverFollowALinkPutInTheWay) {
  const struct {
    const char* what;
    ConflictPolicy policy;
    bool parent_there;  // shared/dest at the first look
  } cases[] = {
      {"missing parent, replace", ConflictPolicy::Replace, false},
      {"missing parent, refuse", ConflictPolicy::Refuse, false},
      {"missing parent, keep both", ConflictPolicy::KeepBoth, false},
      {"existing parent, replace", ConflictPolicy::Replace, true},
      {"existing parent, refuse", ConflictPolicy::Refuse, true},
      {"existing parent, keep both", ConflictPolicy::KeepBoth, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    write_file(t / "a", docs_archive(t.path(), false));
    fs::create_directories(t / "home" / "inner");
    write_file(t / "home" / "inner" / "mine.txt", "precious");
    fs::create_directory(t / "shared");
    if (c.parent_there) fs::create_directory(t / "shared" / "dest");
    bool swapped = false;
    ops::detail::set_before_making_hook_for_tests([&] {
      swapped = true;
      if (c.parent_there) fs::rename(t / "shared" / "dest", t / "shared" / "dest.old");
      fs::create_directory_symlink("../home", t / "shared" / "dest");
    });
    kzq::Control control;
    auto r = open_archive(t / "a", t / "shared" / "dest" / "inner", bytes_of(kPassphrase), c.policy, control);
    ops::detail::set_before_making_hook_for_tests({});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(tree(t / "home"), (std::vector<std::string>{"inner/", "inner/mine.txt"}));
    EXPECT_EQ(read_file(t / "home" / "inner" / "mine.txt"), "precious");
    if (c.parent_there) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(tree(t / "shared" / "dest.old"),
                (std::vector<std::string>{"inner/", "inner/docs/", "inner/docs/thesis.txt"}));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), not_a_folder(t / "shared" / "dest"));
    }
  }
}

// After a failure the destination the run made goes again only while its name still leads to it: a
// folder someone else gave that name meanwhile stays, and the run's sentence is true.
TEST(HeldDestination, AMadeDestinationGoesAgainOnlyWhileItIsTheOneMade) {
  TempDir t;
  write_file(t / "a", docs_archive(t.path(), false));
  const fs::path dest = t / "dest";
  std::atomic<uint8_t> stop{0};
  kzq::Control control;
  control.cancel = &stop;
  control.entry = [&](const kzq::EntryEvent&) {
    if (stop != 0) return;
    fs::rename(dest, t / "dest.moved");
    fs::create_directory(dest);
    stop = 1;
  };
  auto r = open_archive(t / "a", dest, bytes_of(kPassphrase), ConflictPolicy::Refuse, control);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (CommandError{FailureKind::Cancelled, "Cancelled. Nothing was written."}));
  EXPECT_TRUE(fs::is_directory(dest));
  // The folder the run made is empty where it was moved to.
  EXPECT_EQ(tree(t / "dest.moved"), std::vector<std::string>{});
}

// A stop after the output's folder was renamed takes the temporary archive from where the folder is now,
// and the sentence that nothing was written is true.
TEST(HeldOutputFolder, AStopAfterTheFolderWasRenamedTakesTheTemporaryArchiveWithIt) {
  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "kzqz");
    TempDir t;
    write_file(t / "notes.txt", "notes");
    fs::create_directory(t / "out");
    std::atomic<uint8_t> stop{0};
    kzq::Control control;
    control.cancel = &stop;
    control.entry = [&](const kzq::EntryEvent&) {
      if (stop != 0) return;
      fs::rename(t / "out", t / "out.moved");
      fs::create_directory(t / "out");
      stop = 1;
    };
    auto r = protect_with({t / "notes.txt"}, t / "out" / "a.kzqz", zip, false, control);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (CommandError{FailureKind::Cancelled, "Cancelled. Nothing was written."}));
    EXPECT_EQ(listing(t / "out.moved"), std::vector<std::string>{});
    EXPECT_EQ(listing(t / "out"), std::vector<std::string>{});
  }
}

// A failure on the output's or the destination's folder names the folder, as a failure on an input
// names the input: "Permission denied" alone does not say where. Permissions do not bind root, so the
// runs are made as an unprivileged user.
TEST(FolderFailures, NameTheFolder) {
  const auto user = testing_support::unprivileged_user();
  if (!user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
  TempDir t;
  write_file(t / "notes.txt", "notes");
  write_file(t / "a.kzqz", docs_archive(t.path(), false));
  fs::create_directory(t / "ro");
  fs::create_directory(t / "out");
  testing_support::hand_over(t.path(), *user);
  fs::permissions(t / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string denied = std::string(std::strerror(EACCES)) + " (os error " + std::to_string(EACCES) + ").";
  const std::string missing = std::string(std::strerror(ENOENT)) + " (os error " + std::to_string(ENOENT) + ").";
  const std::string prefix = "A file could not be read or written: ";
  const struct {
    const char* what;
    std::function<kzq::Result<void, CommandError>()> run;
    std::string expected;
  } cases[] = {
      {"encrypt into a read-only folder",
       [&]() -> kzq::Result<void, CommandError> {
         kzq::Control control;
         auto r = protect_with({t / "notes.txt"}, t / "ro" / "x.kzqz", false, false, control);
         if (!r) return std::move(r).error();
         return {};
       },
       prefix + (t / "ro").string() + ": " + denied},
      {"encrypt, the temporary archive taken away",
       [&]() -> kzq::Result<void, CommandError> {
         kzq::Control control;
         control.entry = [&](const kzq::EntryEvent&) {
           for (const std::string& name : listing(t / "out")) fs::remove(t / "out" / name);
         };
         auto r = protect_with({t / "notes.txt"}, t / "out" / "x.kzqz", false, false, control);
         if (!r) return std::move(r).error();
         return {};
       },
       prefix + (t / "out" / "x.kzqz").string() + ": " + missing},
      {"extract into a folder to make in a read-only one",
       [&]() -> kzq::Result<void, CommandError> {
         kzq::Control control;
         auto r = open_archive(t / "a.kzqz", t / "ro" / "sub", bytes_of(kPassphrase), ConflictPolicy::Refuse, control);
         if (!r) return std::move(r).error();
         return {};
       },
       prefix + (t / "ro" / "sub").string() + ": " + denied},
      {"extract into a read-only folder",
       [&]() -> kzq::Result<void, CommandError> {
         kzq::Control control;
         auto r = open_archive(t / "a.kzqz", t / "ro", bytes_of(kPassphrase), ConflictPolicy::Refuse, control);
         if (!r) return std::move(r).error();
         return {};
       },
       prefix + (t / "ro").string() + ": " + denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = testing_support::run_as(*user, [&] {
      auto r = c.run();
      return r.ok() ? std::string("succeeded") : r.error().message;
    });
    EXPECT_EQ(answer, c.expected);
  }
  EXPECT_EQ(listing(t / "ro"), std::vector<std::string>{});
}
