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
// temporary file and refuses it, rather than reading the archive into itself.
TEST(ArchiveBeingWritten, IsNeverReadIntoItself) {
  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "kzqz");
    TempDir t;
    fs::create_directories(t / "d" / "sub");
    write_file(t / "d" / "sub" / "a.txt", "a");
    fs::create_directory(t / "m");
    auto mount = testing_support::ScopedMount::bind(t / "d" / "sub", t / "m");
    if (!mount.mounted()) GTEST_SKIP() << mount.why();
    kzq::Control control;
    auto r = protect_with({t / "d"}, t / "m" / "y.kzqz", zip, false, control);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, FailureKind::Other);
    const std::string& said = r.error().message;
    EXPECT_EQ(said.rfind("d/sub/.y.kzqz.", 0), 0U) << said;
    EXPECT_NE(said.find(".partial is the archive being written, which cannot hold itself."), std::string::npos) << said;
    EXPECT_EQ(listing(t / "m"), (std::vector<std::string>{"a.txt"}));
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

// A process ended at once names what is still there of the run's folders: the staging folder while it
// exists, and the destination folder the run made while that exists, never a folder already removed.
TEST(LeftoverNote, AProcessEndedAtOnceNamesOnlyWhatIsThere) {
  keep_leftover_notes();
  const struct {
    const char* what;
    bool staging_there;
    bool made;  // the run made the destination
    bool made_there;
  } cases[] = {
      {"both there", true, true, true},
      {"staging removed, destination made by the run still there", false, true, true},
      {"both removed", false, true, false},
      {"staging there, destination not made by the run", true, false, true},
      {"staging removed, destination not made by the run", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path dest = t / "dest";
    const fs::path staging = dest / ".kzq-zip-ABCDEF.partial";
    fs::create_directories(staging);
    LeftoverNote note(staging, LeftoverKind::Folder, c.made ? dest : fs::path());
    if (!c.staging_there) fs::remove(staging);
    if (!c.made_there) fs::remove(dest);

    // In a child that ends right after, as the process would: its standard error is a file.
    const fs::path said_file = t / "said";
    const int file = ::open(said_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::dup2(file, STDERR_FILENO);
      take_leftover_at_once();
      ::_exit(0);
    }
    ::close(file);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string expected;
    if (c.staging_there) {
      expected += "Ended at once: the unfinished folder " + staging.string() + " was left behind. Delete it.\n";
    }
    if (c.made && c.made_there) {
      expected += "Ended at once: the folder " + dest.string() + ", made for the extracted items, was left behind.\n";
    }
    EXPECT_EQ(read_file(said_file), expected);
  }
}
