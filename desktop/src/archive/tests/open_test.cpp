/*
 * Drives open_archive end to end. Each test builds an archive in a temporary folder: a tar stream
 * sealed with seal_cheap, a hand-made zip, or a zip made by an installed tool. It then extracts it
 * into a destination and checks the moved items, the byte count, the error kind and sentence, and
 * the tree left on disk. Some tests steer a run from inside through kzq::Control (entry, progress
 * and cancel) or through the process-wide rename hook, to drop in files, mounts or a stop at a
 * chosen moment. Every test that sets the hook clears it right after the run. The last tests call
 * sniff_format, free_space_at, zip_total_size and tar_type_name directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "deep_tree.hpp"
#include "kzq/platform.hpp"
#include "kzq/staging.hpp"
#include "ops/failure.hpp"
#include "ops/open.hpp"
#include "ops_fixtures.hpp"
#include "tar_reader.hpp"
#include "test_support.hpp"

using namespace ops;
using namespace ops_test;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Runs open_archive with a fresh default Control, so no progress, entry or cancel callback takes
// part. The policy defaults to Refuse and the passphrase to the fixtures' kPassphrase, which
// seal_cheap archives open with.
kzq::Result<OpenedItems, CommandError> open_with(const fs::path& archive, const fs::path& dest,
                                                 ConflictPolicy policy = ConflictPolicy::Refuse,
                                                 const std::string& passphrase = kPassphrase) {
  kzq::Control control;
  return open_archive(archive, dest, bytes_of(passphrase), policy, control);
}

// Builds the full Unsupported sentence for a refused tar entry; type is the name tar_type_name
// gives its type byte, such as "Symlink".
std::string unpack_sentence(const std::string& type) {
  return "This is not something this app can encrypt or extract (a tar entry of type " + type + " is not unpacked).";
}

// Wraps the reader's short reason in the whole Damaged sentence, so cases only list the reason.
std::string damaged_sentence(const std::string& text) {
  return "The file is damaged, incomplete or has been changed (" + text + "). Ask the sender for a new copy.";
}

}  // namespace

// Every policy against a file, a folder and nothing where the archive's top-level folder goes.
TEST(Open, ConflictPolicies) {
  TempDir t;
  // Only the folder "item" can clash with what a case plants; z.txt never does, so its fate shows
  // whether a refused run moved anything at all.
  write_file(t / "a.kzqz",
             seal_cheap(tar_file("z.txt", "zed") + tar_dir("item/") + tar_file("item/inner.txt", "new") + tar_end()));
  enum class Existing { Nothing, File, Folder };
  // ok is whether the run succeeds; moved lists the returned top-level paths, not every extracted
  // file.
  struct Case {
    ConflictPolicy policy;
    Existing existing;
    bool ok;
    std::vector<std::string> moved;  // relative to the destination
    std::vector<std::string> after;  // the destination's tree afterwards
  };
  // As the expected lists show, tree gives relative paths in byte order with a slash after each
  // folder, so "item (2)/" sorts before "item/" because a space is below a slash.
  const std::vector<std::string> fresh = {"item/", "item/inner.txt", "z.txt"};
  // Refuse fails whenever anything stands at "item". Replace always succeeds with the fresh tree.
  // KeepBoth keeps the old item and puts the new folder at "item (2)".
  const std::vector<Case> cases = {
      {ConflictPolicy::Refuse, Existing::Nothing, true, {"item", "z.txt"}, fresh},
      {ConflictPolicy::Refuse, Existing::File, false, {}, {"item"}},
      {ConflictPolicy::Refuse, Existing::Folder, false, {}, {"item/", "item/old.txt"}},
      {ConflictPolicy::Replace, Existing::Nothing, true, {"item", "z.txt"}, fresh},
      {ConflictPolicy::Replace, Existing::File, true, {"item", "z.txt"}, fresh},
      {ConflictPolicy::Replace, Existing::Folder, true, {"item", "z.txt"}, fresh},
      {ConflictPolicy::KeepBoth, Existing::Nothing, true, {"item", "z.txt"}, fresh},
      {ConflictPolicy::KeepBoth,
       Existing::File,
       true,
       {"item (2)", "z.txt"},
       {"item", "item (2)/", "item (2)/inner.txt", "z.txt"}},
      {ConflictPolicy::KeepBoth,
       Existing::Folder,
       true,
       {"item (2)", "z.txt"},
       {"item (2)/", "item (2)/inner.txt", "item/", "item/old.txt", "z.txt"}},
  };
  // n gives each case its own destination folder and labels its failures.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const fs::path dest = t / ("dest" + std::to_string(n++));
    fs::create_directory(dest);
    if (c.existing == Existing::File) write_file(dest / "item", "old file");
    if (c.existing == Existing::Folder) {
      fs::create_directory(dest / "item");
      write_file(dest / "item" / "old.txt", "old");
    }
    auto r = open_with(t / "a.kzqz", dest, c.policy);
    EXPECT_EQ(r.ok(), c.ok);
    if (r.ok()) {
      std::vector<fs::path> expected;
      for (const std::string& m : c.moved) expected.push_back(dest / m);
      // Only top-level items are returned, one per name, and "item (2)" replaces "item" when
      // KeepBoth renames.
      EXPECT_EQ(r->paths, expected);
      // 6 is "zed" (3 bytes) plus "new" (3 bytes); folders add nothing to the count.
      EXPECT_EQ(r->bytes, 6u);
      // In every successful case the first returned path is the new folder, so this reads the new
      // inner.txt even when it landed at "item (2)".
      EXPECT_EQ(read_file(r->paths[0] / "inner.txt"), "new");
    } else {
      // The Exists sentence names the clashing path in the destination, not a name inside the
      // archive.
      EXPECT_EQ(r.error(), (CommandError{FailureKind::Exists, (dest / "item").string() +
                                                                  " already exists. Choose another name or folder."}));
    }
    // After a refusal the tree is exactly what was planted: z.txt, which clashed with nothing, was
    // not moved either.
    EXPECT_EQ(tree(dest), c.after);
    // The planted file keeps its bytes under every policy but Replace.
    if (c.existing == Existing::File && c.policy != ConflictPolicy::Replace) {
      EXPECT_EQ(read_file(dest / "item"), "old file");
    }
  }
}

// A file that appears at a target between the last look and the rename is never replaced: the
// staging commit and every move of the open operation fail with "exists" (KeepBoth takes the next free
// name), and the file that appeared keeps its bytes.
TEST(Open, NothingThatAppearsJustBeforeARenameIsReplaced) {
  TempDir t;
  // The archive holds one file, so the only rename aimed at dest/report.txt is the one that brings
  // it in.
  write_file(t / "a.kzqz", seal_cheap(tar_file("report.txt", "ours") + tar_end()));
  using Outcome = kzq::Result<std::vector<fs::path>, CommandError>;
  // Turns a policy into a runner that keeps only the paths or the error, so open runs and the
  // direct staging commit share one Outcome type. policy is copied into the inner lambda because
  // that lambda outlives this call.
  auto open_as = [&](ConflictPolicy policy) {
    return [&t, policy](const fs::path& dest) -> Outcome {
      auto r = open_with(t / "a.kzqz", dest, policy);
      if (!r) return std::move(r).error();
      return r->paths;
    };
  };
  // Uses StagingDir on its own: it creates staging for the target, fills it and commits it onto
  // dest/report.txt, with describe_error turning a staging failure into a CommandError.
  auto commit = [](const fs::path& dest) -> Outcome {
    auto staging = kzq::StagingDir::create(dest / "report.txt");
    if (!staging) return describe_error(std::move(staging).error());
    write_file(staging->path() / "inner.txt", "ours");
    if (auto r = std::move(*staging).commit(); !r) return describe_error(std::move(r).error());
    return std::vector<fs::path>{dest / "report.txt"};
  };
  // The staging commit fails with an Other whose text is the system's own. Refuse and Replace fail
  // with Exists, Replace too because it found nothing at the target when it looked. KeepBoth moves
  // on to the next free name.
  const struct {
    const char* what;
    std::function<Outcome(const fs::path&)> run;
    std::optional<FailureKind> kind;  // none: succeeds
    std::string text;                 // the sentence after the target's path, or the moved name
  } cases[] = {
      {"staging commit", commit, FailureKind::Other, ": File exists (os error 17)."},
      {"Refuse", open_as(ConflictPolicy::Refuse), FailureKind::Exists,
       " already exists. Choose another name or folder."},
      {"Replace, nothing there", open_as(ConflictPolicy::Replace), FailureKind::Exists,
       " already exists. Choose another name or folder."},
      {"KeepBoth", open_as(ConflictPolicy::KeepBoth), std::nullopt, "report (2).txt"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = t / ("dest" + std::to_string(n++));
    fs::create_directory(dest);
    const fs::path target = dest / "report.txt";
    int fired = 0;
    // The hook runs before each rename with its source and target. The first rename aimed at
    // target plants "THEIRS" there first. fired counts every rename aimed at target, so expecting
    // 1 also shows that no run tries the same target twice.
    kzq::platform::set_rename_hook_for_tests([&](const fs::path&, const fs::path& to) {
      if (to == target && fired++ == 0) write_file(to, "THEIRS");
    });
    Outcome r = c.run(dest);
    // Cleared before any ASSERT can leave the test, so the hook never reaches a later run.
    kzq::platform::set_rename_hook_for_tests(nullptr);
    EXPECT_EQ(fired, 1);
    if (c.kind) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, *c.kind);
      // A failure that is not the exists sentence names the target too.
      const std::string expected = *c.kind == FailureKind::Exists
                                       ? target.string() + c.text
                                       : "A file could not be read or written: " + target.string() + c.text;
      EXPECT_EQ(r.error().message, expected);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(*r, std::vector<fs::path>{dest / c.text});
      EXPECT_EQ(read_file(dest / c.text), "ours");
    }
    // In every case, failed or not, the planted file still holds its own bytes.
    EXPECT_EQ(read_file(target), "THEIRS");
  }
}

TEST(Open, MovedItemsComeInByteOrderOfTheirNames) {
  TempDir t;
  // Entries arrive as b, a/, A.txt, a.txt, a/x/ but are returned sorted by byte: "A.txt" (0x41)
  // before "a", and "a" before "a.txt" because it is a prefix of it.
  write_file(t / "a.kzqz", seal_cheap(tar_file("b", "1") + tar_dir("a/") + tar_file("A.txt", "22") +
                                      tar_file("a.txt", "") + tar_dir("a/x/") + tar_end()));
  auto r = open_with(t / "a.kzqz", t / "d");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->paths, (std::vector<fs::path>{t / "d" / "A.txt", t / "d" / "a", t / "d" / "a.txt", t / "d" / "b"}));
  // 3 is "1" plus "22" plus the empty a.txt; a.txt still counts as an item.
  EXPECT_EQ(r->bytes, 3u);
  // In tree's full paths "a.txt" comes before "a/" because '.' is below '/'.
  EXPECT_EQ(tree(t / "d"), (std::vector<std::string>{"A.txt", "a.txt", "a/", "a/x/", "b"}));
}

TEST(Open, KeepBothTwiceNumbersTheSecondCopy) {
  TempDir t;
  write_file(t / "a.kzqz", seal_cheap(tar_file("report.pdf", "%PDF") + tar_end()));
  // The first run creates d and puts report.pdf there; the second one finds it taken.
  ASSERT_TRUE(open_with(t / "a.kzqz", t / "d", ConflictPolicy::KeepBoth).ok());
  auto second = open_with(t / "a.kzqz", t / "d", ConflictPolicy::KeepBoth);
  ASSERT_TRUE(second.ok()) << second.error().message;
  // The number goes before the extension, giving "report (2).pdf" rather than "report.pdf (2)".
  EXPECT_EQ(second->paths, (std::vector<fs::path>{t / "d" / "report (2).pdf"}));
  EXPECT_EQ(listing(t / "d"), (std::vector<std::string>{"report (2).pdf", "report.pdf"}));
}

// Replace never follows a link that stands where an item goes: the link goes, what it points to stays.
TEST(Open, ReplaceRemovesALinkNotWhatItPointsTo) {
  TempDir t;
  fs::create_directory(t / "precious");
  write_file(t / "precious" / "keep.txt", "keep");
  fs::create_directory(t / "d");
  // d/item is a symlink to a folder outside the destination whose file must survive.
  ASSERT_EQ(::symlink((t / "precious").c_str(), (t / "d" / "item").c_str()), 0);
  write_file(t / "a.kzqz", seal_cheap(tar_dir("item/") + tar_file("item/new.txt", "n") + tar_end()));
  auto r = open_with(t / "a.kzqz", t / "d", ConflictPolicy::Replace);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The link was replaced by a real folder holding only the new file.
  EXPECT_EQ(tree(t / "d"), (std::vector<std::string>{"item/", "item/new.txt"}));
  EXPECT_EQ(tree(t / "precious"), (std::vector<std::string>{"keep.txt"}));
}

// Replace moves the old item aside and removes it once the new one is in. When it cannot be removed
// (a read-only folder inside it, for a user that permissions bind), the run fails and says where what
// is left of it is; the items after it are not moved.
TEST(Open, AnOldItemThatCannotBeRemovedIsReportedWithWhereItIs) {
  // The check needs a user that file modes bind; root would simply remove the read-only folder.
  const auto user = testing_support::unprivileged_user();
  if (!user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
  TempDir t;
  write_file(t / "a.kzqz",
             seal_cheap(tar_dir("item/") + tar_file("item/new.txt", "new") + tar_file("z.txt", "z") + tar_end()));
  const fs::path dest = t / "d";
  fs::create_directories(dest / "item" / "ro");
  write_file(dest / "item" / "ro" / "old.txt", "old");
  write_file(dest / "item" / "gone.txt", "gone");
  // Hands the temporary tree to that user, so that the run, done as that user, may write
  // everything except what mode bits take away.
  testing_support::hand_over(t.path(), *user);
  // ro keeps read and search but loses write, so its old.txt cannot be unlinked and removing the
  // set-aside copy fails partway.
  fs::permissions(dest / "item" / "ro", fs::perms::owner_read | fs::perms::owner_exec);

  // run_as runs the open as the user and gives back its sentence, or "succeeded".
  const std::string answer = testing_support::run_as(*user, [&] {
    auto r = open_with(t / "a.kzqz", dest, ConflictPolicy::Replace);
    return r.ok() ? std::string("succeeded") : r.error().message;
  });
  // Only the staging folder and item stay. z.txt, which comes after item, was not moved.
  std::vector<std::string> names = listing(dest);
  ASSERT_EQ(names.size(), 2u) << answer;
  // listing sorts by byte, so the staging folder, whose name starts with '.', comes before "item".
  const std::string staging = names[0];
  EXPECT_EQ(staging.substr(0, 9), ".kzq-zip-");
  EXPECT_EQ(names[1], "item");
  // Replace moves the old item into the staging folder as "replaced-0" before the new one takes
  // its place.
  const fs::path aside = dest / staging / "replaced-0";
  // The system's EACCES text and number come first, then the replaced path and where its leftovers
  // now lie.
  EXPECT_EQ(answer, "A file could not be read or written: " + std::string(std::strerror(EACCES)) + " (os error " +
                        std::to_string(EACCES) + "). " + (dest / "item").string() +
                        " was replaced, but its old copy could not be removed completely: what is left of it is in " +
                        aside.string() + ".");
  // gone.txt could be removed with the rest of the old item; only ro and its file stay aside,
  // while item already holds just the new content.
  EXPECT_EQ(tree(dest / "item"), (std::vector<std::string>{"new.txt"}));
  EXPECT_EQ(listing(dest / staging), (std::vector<std::string>{"replaced-0"}));
  EXPECT_EQ(read_file(aside / "ro" / "old.txt"), "old");
}

TEST(Open, DestinationMustBeAFolderNotALinkOrFile) {
  TempDir t;
  write_file(t / "a.kzqz", seal_cheap(tar_file("x", "x") + tar_end()));
  fs::create_directory(t / "real");
  ASSERT_EQ(::symlink((t / "real").c_str(), (t / "link").c_str()), 0);
  write_file(t / "file", "f");
  // Covers a link to a real folder, the same link with a trailing slash (which the system would
  // resolve through the link), and a plain file.
  for (const fs::path& dest : {t / "link", fs::path((t / "link").string() + "/"), t / "file"}) {
    SCOPED_TRACE(dest.string());
    auto r = open_with(t / "a.kzqz", dest);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (CommandError{FailureKind::Other, dest.string() + " is a file, not a folder."}));
  }
  // Nothing went through the link into the folder it points to.
  EXPECT_TRUE(listing(t / "real").empty());
  EXPECT_EQ(read_file(t / "file"), "f");
}

// A failed run takes away every folder it made for the destination, innermost first, and only those:
// a folder that was there stays, and so does a made folder that something else was put into meanwhile,
// with the folders above it. A run that succeeds keeps them.
TEST(Open, EveryFolderMadeForTheDestinationGoesAgainOnFailure) {
  TempDir t;
  write_file(t / "a.kzqz", seal_cheap(tar_file("x", "x") + tar_end()));
  // Differs from good.zip (used further down) only by the flag on z.txt, which makes the run fail
  // on it with the CRC-32 damage sentence after dir/f.txt was extracted.
  write_file(t / "bad.zip", stored_zip({{"dir/", ""}, {"dir/f.txt", "f"}, {"z.txt", "z", true}}));
  struct Case {
    const char* name;
    fs::path archive;
    bool someone_writes;  // into "had/one/two" while the archive is extracted
    FailureKind kind;
    std::vector<std::string> after;
  };
  // Every run goes to had/one/two/three, where only "had" exists, so one, two and three are made
  // by the run.
  const Case cases[] = {
      {"wrong passphrase", t / "a.kzqz", false, FailureKind::WrongPassphrase, {"had/"}},
      {"damaged zip", t / "bad.zip", false, FailureKind::Damaged, {"had/"}},
      {"damaged zip, a file put into a made folder",
       t / "bad.zip",
       true,
       FailureKind::Damaged,
       {"had/", "had/one/", "had/one/two/", "had/one/two/theirs.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    fs::create_directory(w / "had");
    kzq::Control control;
    // When someone_writes, the first entry event puts theirs.txt into the made folder two. That
    // keeps two and one, but three, made for the run and still empty, goes.
    control.entry = [&](const kzq::EntryEvent&) {
      if (c.someone_writes && !fs::exists(w / "had/one/two/theirs.txt")) write_file(w / "had/one/two/theirs.txt", "x");
    };
    // The passphrase is wrong only for the sealed archive; the plain zip needs none and fails on
    // its damaged entry instead.
    auto r = open_archive(c.archive, w / "had/one/two/three", bytes_of("not the passphrase"), ConflictPolicy::Refuse,
                          control);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    EXPECT_EQ(tree(w.path()), c.after);
  }

  // Two missing levels are made here as well, and on success they stay with the extracted file.
  auto ok = open_with(t / "a.kzqz", t / "new" / "deeper");
  ASSERT_TRUE(ok.ok()) << ok.error().message;
  EXPECT_EQ(listing(t / "new" / "deeper"), (std::vector<std::string>{"x"}));
}

// Under Replace no item takes the place of the archive being extracted, nor of a folder that holds it,
// by whatever path: the run is refused before anything is moved, with a sentence that names it. Other
// items are replaced as before.
TEST(Open, ReplaceNeverRemovesTheArchiveNorAFolderThatHoldsIt) {
  const std::string is_archive =
      " is the archive being extracted, so it cannot be replaced. Nothing was moved. Extract it into another folder.";
  const std::string holds_archive =
      " holds the archive being extracted, so it cannot be replaced. Nothing was moved. Extract it into another "
      "folder.";
  struct Case {
    const char* name;
    std::string archive;      // where it lies
    // A hard link is the same file under a second path, so a refusal of it cannot rest on
    // comparing paths.
    std::string hard_link;    // another name of it, when not empty
    std::string payload;      // a tar stream
    // "the archive itself" extracts x.kzqz into the folder that holds x.kzqz, so the new file
    // would land on the archive.
    std::string destination;  // "" for the archive's own folder
    std::string refused;      // the target named; "" when the run succeeds
    bool folder;
  };
  // "a folder two levels up" puts the archive in v/photos/2024, so photos into v would replace a
  // folder that holds it two levels down. "a folder beside it" replaces v/music, which holds no
  // archive, and succeeds.
  const std::vector<Case> cases = {
      {"the archive itself", "x.kzqz", "", tar_file("x.kzqz", "inner") + tar_end(), "", "x.kzqz", false},
      {"the archive by another name", "v/backup.kzqz", "w/x.kzqz", tar_file("x.kzqz", "inner") + tar_end(), "w",
       "w/x.kzqz", false},
      {"its folder", "v/photos/backup.kzqz", "", tar_dir("photos/") + tar_file("photos/new.jpg", "n") + tar_end(), "v",
       "v/photos", true},
      {"a folder two levels up", "v/photos/2024/backup.kzqz", "",
       tar_dir("photos/") + tar_file("photos/new.jpg", "n") + tar_end(), "v", "v/photos", true},
      {"a folder beside it", "v/photos/backup.kzqz", "", tar_dir("music/") + tar_file("music/new.ogg", "n") + tar_end(),
       "v", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path archive = t / c.archive;
    fs::create_directories(archive.parent_path());
    const std::string sealed = seal_cheap(c.payload);
    write_file(archive, sealed);
    // A neighbour of the archive that no case's payload names; it must survive every case.
    write_file(archive.parent_path() / "keep.jpg", "keep");
    // v/music with old.ogg exists in every case; only the last case extracts over it.
    fs::create_directories(t / "v" / "music");
    write_file(t / "v" / "music" / "old.ogg", "old");
    if (!c.hard_link.empty()) {
      fs::create_directories((t / c.hard_link).parent_path());
      fs::create_hard_link(archive, t / c.hard_link);
    }
    const fs::path dest = c.destination.empty() ? archive.parent_path() : t / c.destination;
    // Taken before the run so a refusal can be shown to leave the destination exactly as it was.
    const std::vector<std::string> before = tree(dest);

    auto r = open_with(archive, dest, ConflictPolicy::Replace);
    if (c.refused.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message;
      // The old music folder is gone and the new one is in, so Replace still works on folders that
      // hold no archive.
      EXPECT_EQ(tree(t / "v" / "music"), std::vector<std::string>{"new.ogg"});
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(),
                (CommandError{FailureKind::Other, (t / c.refused).string() + (c.folder ? holds_archive : is_archive)}));
      EXPECT_EQ(tree(dest), before);
    }
    // Checked after every case, including the success, so the archive's bytes stay whole.
    EXPECT_EQ(read_file(archive), sealed);
    EXPECT_EQ(read_file(archive.parent_path() / "keep.jpg"), "keep");
  }
}

// Replace never removes what is mounted inside the old item: that file system stays with its files, the
// rest of the old item goes, and the run says where what is left of it now is.
TEST(Open, ReplaceLeavesAFileSystemMountedInTheOldItem) {
  TempDir t;
  const fs::path dest = t / "dest";
  fs::create_directories(dest / "data" / "usb");
  write_file(dest / "data" / "old.txt", "old");
  // A tmpfs inside the old item; the test is skipped where the system does not allow the mount.
  testing_support::ScopedMount mount = testing_support::ScopedMount::tmpfs(dest / "data" / "usb");
  if (!mount.mounted()) GTEST_SKIP() << mount.why();
  write_file(dest / "data" / "usb" / "keep.txt", "keep");
  write_file(t / "a.kzqz", seal_cheap(tar_dir("data/") + tar_file("data/new.txt", "new") + tar_end()));

  // data is replaced; the old data folder, mount and all, is renamed into staging.
  auto r = open_with(t / "a.kzqz", dest, ConflictPolicy::Replace);
  const std::vector<std::string> names = listing(dest);
  ASSERT_EQ(names.size(), 2u);
  // The staging folder sorts first, so the old item lies at names[0]/replaced-0.
  const fs::path aside = dest / names[0] / "replaced-0";
  // The mount moved with its folder, so it is undone at its new place, before any ASSERT can leave
  // it mounted.
  mount.unmount(aside / "usb");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "A file could not be read or written: " + (aside / "usb").string() +
                                   " is where another file system is mounted, so it was left as it is. " +
                                   (dest / "data").string() +
                                   " was replaced, but its old copy could not be removed completely: what is left "
                                   "of it is in " +
                                   aside.string() + ".");
  EXPECT_EQ(tree(dest / "data"), std::vector<std::string>{"new.txt"});
  // old.txt was removed; the mount point stays, and once unmounted it shows as an empty folder.
  EXPECT_EQ(tree(aside), std::vector<std::string>{"usb/"});
}

// What the clean-up cannot remove is said, with where it is, not passed over: after a failure in the
// run's sentence, after a success beside the moved items.
TEST(Open, WhatTheCleanUpCannotRemoveIsSaid) {
  TempDir t;
  write_file(t / "bad.zip", stored_zip({{"dir/", ""}, {"dir/f.txt", "f"}, {"z.txt", "z", true}}));
  write_file(t / "good.zip", stored_zip({{"dir/", ""}, {"dir/f.txt", "f"}, {"z.txt", "z"}}));
  // The failing run uses bad.zip and fails on z.txt; the successful one uses good.zip.
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "failed run" : "successful run");
    const fs::path dest = t / (fails ? "failed" : "succeeded");
    fs::create_directory(dest);
    std::optional<testing_support::ScopedMount> mount;
    fs::path staging;
    fs::path mounted_at;
    kzq::Control control;
    // Before the last entry: a file system mounted in a folder the extraction made.
    control.entry = [&](const kzq::EntryEvent& e) {
      if (e.index != 2) return;
      staging = dest / listing(dest).at(0);
      mounted_at = staging / listing(staging).at(0) / "dir";
      mount.emplace(testing_support::ScopedMount::tmpfs(mounted_at));
    };
    // After a success, the item that stays behind is one mounted in the staging folder before the moves.
    if (!fails) {
      // On success no mount is made during extraction; it is made at the first move instead.
      control.entry = [&](const kzq::EntryEvent&) {};
      // A source whose parent folder is named "open" is an item leaving staging, so staging is two
      // levels up. "mounted" is made and mounted there before that first move, and only once.
      kzq::platform::set_rename_hook_for_tests([&](const fs::path& from, const fs::path&) {
        if (mount || from.parent_path().filename() != "open") return;
        staging = from.parent_path().parent_path();
        mounted_at = staging / "mounted";
        fs::create_directory(mounted_at);
        mount.emplace(testing_support::ScopedMount::tmpfs(mounted_at));
      });
    }
    auto r = open_archive(t / (fails ? "bad.zip" : "good.zip"), dest, {}, ConflictPolicy::Refuse, control);
    // An empty function clears the hook, as nullptr does above.
    kzq::platform::set_rename_hook_for_tests({});
    // Whichever branch ran, its callback must have tried the mount before the run ended.
    ASSERT_TRUE(mount.has_value());
    if (!mount->mounted()) GTEST_SKIP() << mount->why();
    // Unmounted before the sentence checks so no ASSERT leaves a mount behind.
    mount->unmount(mounted_at);
    // After a failure this sentence follows the run's own sentence after a space; after a success
    // it is left_behind.
    const std::string left = "The hidden folder " + staging.string() + " could not be removed: " + mounted_at.string() +
                             " is where another file system is mounted, so it was left as it is. "
                             "Delete it.";
    if (fails) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, damaged_sentence("an entry's CRC-32 does not match") + " " + left);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(r->left_behind, left);
      EXPECT_EQ(read_file(dest / "z.txt"), "z");
    }
    // The run left the staging folder in place; remove_tree reporting true shows it can be removed
    // once nothing is mounted in it.
    EXPECT_TRUE(kzq::platform::remove_tree(staging));
  }
}

// A header may ask for minutes of key derivation. The key comes before anything is made on disk, and a
// stop during it ends the run at once: no destination folder, no staging folder, in a new folder or an
// existing one. A passphrase that does not fit leaves nothing either.
TEST(OpenKeyDerivation, NothingIsMadeBeforeTheKeyAndAStopEndsItAtOnce) {
  TempDir t;
  // Only the names tell "slow" and "quick" apart; the slow header's key derivation outlasts the
  // 300 ms wait below.
  write_file(t / "slow.kzqz", forged_kzq1(262144, 64));
  write_file(t / "quick.kzqz", forged_kzq1(64, 1));
  const CommandError cancelled{FailureKind::Cancelled, "Cancelled. Nothing was written."};
  const CommandError wrong{FailureKind::WrongPassphrase,
                           "The passphrase does not open this file. Check it and try again."};
  struct Case {
    const char* name;
    fs::path archive;
    bool stop;
    bool existing;
    CommandError expected;
  };
  const Case cases[] = {
      {"stopped, new folder", t / "slow.kzqz", true, false, cancelled},
      {"stopped, existing folder", t / "slow.kzqz", true, true, cancelled},
      {"wrong passphrase, new folder", t / "quick.kzqz", false, false, wrong},
      {"wrong passphrase, existing folder", t / "quick.kzqz", false, true, wrong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    const fs::path dest = w / "one" / "two";
    if (c.existing) fs::create_directories(dest);
    std::atomic<uint8_t> cancel{0};
    kzq::Control control;
    control.cancel = &cancel;
    // Set here for runs with no stop and reset by the stopper when it stops; it is only compared
    // when a stop was made.
    auto asked = std::chrono::steady_clock::now();
    std::vector<std::string> during;  // what is there while the key is derived
    // After 300 ms, with the run inside key derivation, this thread records the tree, notes the
    // time and raises the stop flag.
    std::thread stopper([&] {
      if (!c.stop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      during = tree(w.path());
      asked = std::chrono::steady_clock::now();
      cancel.store(1);
    });
    auto r = open_archive(c.archive, dest, bytes_of(kPassphrase), ConflictPolicy::Refuse, control);
    const auto answered = std::chrono::steady_clock::now();
    // Joined before during and asked are read, so the thread's writes are visible.
    stopper.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    // A safeguard far below the derivation's own time, not a measurement.
    if (c.stop) {
      // The run must end well within 5 s of the stop, far less than the slow derivation would
      // need.
      EXPECT_LT(answered - asked, std::chrono::seconds(5));
    }
    // With an existing destination only the two prepared folders may be there; otherwise nothing
    // at all, not even "one".
    const std::vector<std::string> untouched =
        c.existing ? std::vector<std::string>{"one/", "one/two/"} : std::vector<std::string>{};
    if (c.stop) {
      EXPECT_EQ(during, untouched);
    }
    EXPECT_EQ(tree(w.path()), untouched);
  }
}

// Entries that would make links, devices or pipes are refused, and nothing of the archive stays.
TEST(Open, LinksDevicesAndPipesAreNotUnpacked) {
  TempDir t;
  struct Case {
    std::string entry;
    std::string type;
  };
  const std::vector<Case> cases = {
      {tar_header("link", '2', 0, 0, "/etc/passwd"), "Symlink"},
      {tar_header("hard", '1', 0, 0, "first.txt"), "Link"},
      {tar_header("fifo", '6', 0), "Fifo"},
      {tar_header("chr", '3', 0), "Char"},
      {tar_header("blk", '4', 0), "Block"},
      {tar_header("sparse", 'S', 0), "GNUSparse"},
      {tar_header("global", 'g', 0), "XGlobalHeader"},
      {tar_header("odd", 'Z', 0), "__Nonexhaustive(90)"},
      {tar_long_name(std::string(150, 'l')) + tar_header("l", '2', 0, 0, "x"), "Symlink"},
  };
  fs::create_directory(t / "d");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // A regular file and a folder come before the refused entry, so the refusal arrives after
    // something was already extracted into staging.
    write_file(t / "a.kzqz", seal_cheap(tar_file("first.txt", "1") + tar_dir("dir/") + c.entry + tar_end()));
    auto r = open_with(t / "a.kzqz", t / "d");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (CommandError{FailureKind::Unsupported, unpack_sentence(c.type)}));
    EXPECT_TRUE(listing(t / "d").empty());
    // A second run into a folder it has to make shows that folder goes too.
    auto gone = open_with(t / "a.kzqz", t / "created");
    ASSERT_FALSE(gone.ok());
    EXPECT_FALSE(fs::exists(t / "created"));
  }
}

TEST(Open, DamagedPayloads) {
  TempDir t;
  std::string bad_checksum = tar_file("x", "x");
  // The name's first byte changes after the header's checksum was written, so the stored sum no
  // longer fits.
  bad_checksum[0] = 'y';
  struct Case {
    std::string payload;
    std::string text;
  };
  const std::vector<Case> cases = {
      {tar_file("\xff.txt", "x") + tar_end(), "an entry name is not UTF-8"},
      {tar_file("../escape", "x") + tar_end(), "an entry name is unsafe to write to disk"},
      {tar_file("/abs", "x") + tar_end(), "an entry name is unsafe to write to disk"},
      {tar_file("same", "1") + tar_file("same", "2") + tar_end(), "the archive names the same file twice"},
      {bad_checksum + tar_end(), "a tar header checksum does not match"},
      {tar_header("cut", '0', 5000) + "abc", "the tar stream ends inside an entry"},
      {tar_file("x", "x").substr(0, 300), "the tar stream ends inside a header"},
      // A long name that claims a gigabyte is refused before anything is allocated for it.
      {tar_header("././@LongLink", 'L', 1u << 30) + tar_end(), "a tar long name is too long"},
      {tar_header("././@PaxHeader", 'x', 1u << 30) + tar_end(), "a tar extended header is too long"},
      {tar_long_name("one") + tar_long_name("two") + tar_file("x", "") + tar_end(),
       "two tar long names describe one entry"},
      {tar_long_name("orphan") + tar_end(), "a tar long name or extended header has no entry"},
      {tar_header("p", 'x', 9) + tar_pad("9 path=a") + tar_file("x", "") + tar_end(),
       "a tar extended header is malformed"},
  };
  // One destination serves all cases; it must stay empty after each.
  fs::create_directory(t / "d");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(t / "a.kzqz", seal_cheap(c.payload));
    auto r = open_with(t / "a.kzqz", t / "d");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (CommandError{FailureKind::Damaged, damaged_sentence(c.text)}));
    EXPECT_TRUE(listing(t / "d").empty());
  }
}

// Long names, POSIX prefixes and extended-header paths and sizes name and size the entry they precede.
TEST(Open, FoldedNamesAndSizes) {
  TempDir t;
  const std::string long_dir = std::string(120, 'd');
  const std::string pax = "16 path=pax.txt\n10 size=3\n";
  // The long name supplies the 120-character folder whose header name is cut at 100, and "cut" is
  // renamed to f.txt. The prefix field puts pre.txt in prefix/. The pax records rename "ignored"
  // to pax.txt and change its size from 0 to 3, so "abc" is its data.
  const std::string payload = tar_long_name(long_dir + "/") + tar_header(long_dir.substr(0, 100), '5', 0) +
                              tar_long_name(long_dir + "/f.txt") + tar_file("cut", "long") +
                              tar_header("pre.txt", '0', 2, 0, "", true, "prefix") + tar_pad("pp") +
                              tar_dir("prefix/") + tar_header("PaxHeaders/x", 'x', pax.size()) + tar_pad(pax) +
                              tar_header("ignored", '0', 0) + tar_pad("abc") + tar_end();
  write_file(t / "a.kzqz", seal_cheap(payload));
  auto r = open_with(t / "a.kzqz", t / "d");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(tree(t / "d"),
            (std::vector<std::string>{long_dir + "/", long_dir + "/f.txt", "pax.txt", "prefix/", "prefix/pre.txt"}));
  EXPECT_EQ(read_file(t / "d" / long_dir / "f.txt"), "long");
  EXPECT_EQ(read_file(t / "d" / "prefix" / "pre.txt"), "pp");
  EXPECT_EQ(read_file(t / "d" / "pax.txt"), "abc");
  // 9 is "long" (4) plus "pp" (2) plus "abc" (3).
  EXPECT_EQ(r->bytes, 9u);
}

TEST(Open, FilesGetTheirTimeButNotTheirStoredMode) {
  TempDir t;
  // Set-user-id, executable and world-writable as stored.
  const std::string exec = with_mode(tar_header("run.sh", '0', 2, 1000000000), 04777);
  write_file(t / "a.kzqz", seal_cheap(exec + tar_pad("hi") + tar_end()));
  auto r = open_with(t / "a.kzqz", t / "d");
  ASSERT_TRUE(r.ok()) << r.error().message;
  struct stat st {};
  ASSERT_EQ(::stat((t / "d" / "run.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  // Set-user-id, set-group-id and sticky bits are dropped.
  EXPECT_EQ(st.st_mode & 07000, 0u);
  // No execute bit survives either, so stored modes are not copied.
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST(Open, AnEmptyArchiveGivesNothing) {
  TempDir t;
  write_file(t / "a.kzqz", seal_cheap(tar_end()));
  auto r = open_with(t / "a.kzqz", t / "d");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->paths.empty());
  EXPECT_EQ(r->bytes, 0u);
  // Entries are checked, not existence: the run succeeds with nothing moved.
  EXPECT_TRUE(listing(t / "d").empty());
}

// Wrong passphrase, a cut file and cancellation: no staging folder, no created destination, no entry.
TEST(Open, FailuresLeaveNoTrace) {
  TempDir t;
  // 300000 bytes of big plus "s" give the 300001 total checked below.
  const std::string payload = tar_dir("dir/") + tar_file("dir/big", testing_support::pseudo_random_bytes(300000, 3)) +
                              tar_file("small", "s") + tar_end();
  const std::string sealed = seal_cheap(payload);
  write_file(t / "good.kzqz", sealed);
  write_file(t / "header-cut.kzqz", sealed.substr(0, 60));
  write_file(t / "body-cut.kzqz", sealed.substr(0, sealed.size() - 100));
  write_file(t / "chunk-cut.kzqz", sealed.substr(0, 79 + 4096 + 16));

  // The number of progress reports of a whole run: cancelling at the last one is the last chance.
  int last_report = 0;
  {
    kzq::Control control;
    control.progress = [&](uint64_t) { ++last_report; };
    auto r = open_archive(t / "good.kzqz", t / "ok", bytes_of(kPassphrase), ConflictPolicy::Refuse, control);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(control.total, 300001u);
    ASSERT_GT(last_report, 2);
  }

  struct Case {
    std::string what;
    fs::path archive;
    std::string passphrase;
    // cancel_at counts reports from 1; 0 raises the flag before the call and -1 never raises it.
    int cancel_at;  // cancel at this progress report (-1: never, 0: before the call)
    CommandError expected;
  };
  const std::vector<Case> cases = {
      {"wrong passphrase",
       t / "good.kzqz",
       "wrong",
       -1,
       {FailureKind::WrongPassphrase, "The passphrase does not open this file. Check it and try again."}},
      {"cut in the header",
       t / "header-cut.kzqz",
       kPassphrase,
       -1,
       {FailureKind::Damaged, damaged_sentence("the header is cut short")}},
      {"cut in a chunk",
       t / "body-cut.kzqz",
       kPassphrase,
       -1,
       {FailureKind::Damaged, damaged_sentence("a chunk failed authentication")}},
      {"cut at a chunk boundary",
       t / "chunk-cut.kzqz",
       kPassphrase,
       -1,
       {FailureKind::Damaged, damaged_sentence("the file is cut short after a chunk boundary")}},
      {"cancelled before",
       t / "good.kzqz",
       kPassphrase,
       0,
       {FailureKind::Cancelled, "Cancelled. Nothing was written."}},
      {"cancelled in the first file",
       t / "good.kzqz",
       kPassphrase,
       1,
       {FailureKind::Cancelled, "Cancelled. Nothing was written."}},
      {"cancelled in the last file",
       t / "good.kzqz",
       kPassphrase,
       last_report,
       {FailureKind::Cancelled, "Cancelled. Nothing was written."}},
  };
  fs::create_directory(t / "existing");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<uint8_t> cancel{c.cancel_at == 0 ? uint8_t{1} : uint8_t{0}};
    int reports = 0;
    kzq::Control control;
    control.cancel = &cancel;
    // Raises the stop flag from inside the run once the chosen report arrives.
    control.progress = [&](uint64_t) {
      if (++reports == c.cancel_at) cancel.store(1);
    };
    std::vector<std::string> entries;
    control.entry = [&](const kzq::EntryEvent& e) { entries.push_back(e.name); };
    auto r = open_archive(c.archive, t / "created", bytes_of(c.passphrase), ConflictPolicy::Refuse, control);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.expected);
    EXPECT_FALSE(fs::exists(t / "created"));
    // A wrong passphrase fails before any entry is read, so no entry event is sent.
    if (c.passphrase != kPassphrase) {
      EXPECT_TRUE(entries.empty());
    }

    // The same Control runs again into an existing folder, with the report count and flag reset,
    // so that folder must stay empty.
    reports = 0;
    cancel.store(c.cancel_at == 0 ? 1 : 0);
    auto again = open_archive(c.archive, t / "existing", bytes_of(c.passphrase), ConflictPolicy::Refuse, control);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(listing(t / "existing").empty());
  }
}

TEST(Open, ReadCounterCountsEveryByteOfTheArchive) {
  TempDir t;
  const std::string sealed = seal_cheap(tar_file("f", testing_support::pseudo_random_bytes(20000, 4)) + tar_end());
  write_file(t / "a.kzqz", sealed);
  // Starts at 5, not 0, to show the run adds to the counter rather than resetting it.
  auto counter = std::make_shared<std::atomic<uint64_t>>(5);
  kzq::Control control;
  std::vector<uint64_t> seen;
  control.progress = [&](uint64_t) { seen.push_back(counter->load()); };
  auto r = open_archive(t / "a.kzqz", t / "d", bytes_of(kPassphrase), ConflictPolicy::Refuse, control, counter);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // Every byte of the sealed file is counted, once: 5 plus its size.
  EXPECT_EQ(counter->load(), 5 + sealed.size());
  ASSERT_FALSE(seen.empty());
  // The counter had already moved past 5 by the first progress report.
  EXPECT_GT(seen.front(), 5u);
}

TEST(Open, WhatIsNotAnArchive) {
  TempDir t;
  write_file(t / "text.txt", "hello world");
  // "PK" alone is too short to match a zip signature.
  write_file(t / "short", "PK");
  fs::create_directory(t / "d");
  for (const fs::path& p : {t / "text.txt", t / "short"}) {
    auto r = open_with(p, t / "d");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (CommandError{FailureKind::Unsupported,
                                       "This is not an archive this app can open (it is neither a .kzqz file nor a "
                                       "zip)."}));
  }
  auto missing = open_with(t / "missing.kzqz", t / "d");
  ASSERT_FALSE(missing.ok());
  // A missing archive is Other, with its path, not Unsupported.
  EXPECT_EQ(missing.error(), (CommandError{FailureKind::Other, (t / "missing.kzqz").string() + " does not exist."}));
  fs::create_directory(t / "folder.kzqz");
  auto folder = open_with(t / "folder.kzqz", t / "d");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(),
            (CommandError{FailureKind::Other, (t / "folder.kzqz").string() + " is a folder, not an archive."}));
  EXPECT_TRUE(listing(t / "d").empty());
}

TEST(SniffFormat, MagicBytes) {
  TempDir t;
  struct Case {
    std::string bytes;
    // sniff_format answers true for zip and false for KZQ1, or fails with Unsupported.
    int expected;  // 1 zip, 0 KZQ1, -1 refused
  };
  const std::vector<Case> cases = {
      {std::string("PK\x03\x04rest", 8), 1},
      {std::string("PK\x05\x06", 4), 1},
      {std::string("PK\x07\x08", 4), 1},
      {"KZQZ\x01", 0},
      {std::string("PK\x01\x02", 4), -1},
      {"KZQ", -1},
      {"", -1},
      {"kzqz", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    write_file(t / "f", c.bytes);
    auto file = kzq::platform::File::open_read(t / "f");
    ASSERT_TRUE(file.ok());
    auto r = sniff_format(*file);
    if (c.expected < 0) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, FailureKind::Unsupported);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(*r, c.expected == 1);
    }
    // For the 4-byte inputs a sniff that left the position at the end would read 0 bytes here.
    uint8_t first = 0;
    auto n = file->read(kzq::Bytes(&first, 1));
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, c.bytes.empty() ? 0u : 1u);  // back at the start
  }
}

TEST(FreeSpace, NearestExistingFolderDecides) {
  TempDir t;
  // The temporary folder exists, so its own file system answers.
  auto here = free_space_at(t.path());
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0u);
  // Missing folders below an existing one, a relative missing path and a path below a file all
  // still give a value.
  EXPECT_TRUE(free_space_at(t / "not" / "yet" / "there").has_value());
  EXPECT_TRUE(free_space_at("relative/and/missing").has_value());
  write_file(t / "file", "f");
  EXPECT_TRUE(free_space_at(t / "file" / "below").has_value());
}

TEST(Open, ContiguousFilesAreUnpackedAsFiles) {
  TempDir t;
  // Type '7' and the old NUL type byte both extract as regular files.
  write_file(t / "a.kzqz", seal_cheap(tar_header("c.dat", '7', 3) + tar_pad("ccc") + tar_header("v7.dat", '\0', 2) +
                                      tar_pad("vv") + tar_end()));
  auto r = open_with(t / "a.kzqz", t / "d");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(read_file(t / "d" / "c.dat"), "ccc");
  EXPECT_EQ(read_file(t / "d" / "v7.dat"), "vv");
  // 5 is "ccc" (3) plus "vv" (2).
  EXPECT_EQ(r->bytes, 5u);
}

TEST(TarTypeName, EveryTypeByte) {
  const std::vector<std::pair<uint8_t, std::string>> cases = {
      {'0', "Regular"},
      {0, "Regular"},
      {'1', "Link"},
      {'2', "Symlink"},
      {'3', "Char"},
      {'4', "Block"},
      {'5', "Directory"},
      {'6', "Fifo"},
      {'7', "Continuous"},
      {'L', "GNULongName"},
      {'K', "GNULongLink"},
      {'S', "GNUSparse"},
      {'g', "XGlobalHeader"},
      {'x', "XHeader"},
      {'A', "__Nonexhaustive(65)"},
      {255, "__Nonexhaustive(255)"},
  };
  // Each type byte must map to its exact name, unknown bytes giving __Nonexhaustive with their
  // value.
  for (const auto& [byte, name] : cases) EXPECT_EQ(ops::detail::tar_type_name(byte), name);
}

// The room check believes the central directory: a zip that claims a petabyte is refused before the
// destination is even created.
TEST(Open, ZipRoomCheck) {
  TempDir t;
  // The zip claims 1<<50 bytes, which is 1024 TiB, the figure the sentence shows.
  write_file(t / "huge.zip", zip_claiming("huge.bin", uint64_t{1} << 50));
  const fs::path dest = t / "new";
  auto r = open_with(t / "huge.zip", dest);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, FailureKind::Other);
  const std::string& m = r.error().message;
  // The free space in the middle varies by machine, so only the head and tail are compared.
  const std::string head = "There is not enough room to extract this. It needs 1024.0 TiB and ";
  const std::string tail = " is free in " + dest.string() + ". Nothing was written. Choose another folder.";
  ASSERT_GT(m.size(), head.size() + tail.size());
  EXPECT_EQ(m.substr(0, head.size()), head);
  EXPECT_EQ(m.substr(m.size() - tail.size()), tail);
  // The claim is refused before the destination folder is made.
  EXPECT_FALSE(fs::exists(dest));

  ProgressModel model = zip_total_size(t / "huge.zip");
  EXPECT_EQ(model.names, (std::vector<std::string>{"huge.bin"}));
  // ends holds each file's running end, here just its own claimed size.
  EXPECT_EQ(model.ends, (std::vector<uint64_t>{uint64_t{1} << 50}));
  // The denominator is the zip's size on disk, not the sum of entry sizes.
  EXPECT_EQ(model.denominator, fs::file_size(t / "huge.zip"));
}

TEST(ZipTotalSize, FileEntriesInDirectoryOrder) {
  TempDir t;
  if (!testing_support::have_program("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  fs::create_directories(t / "src" / "sub");
  write_file(t / "src" / "b.txt", "bb");
  write_file(t / "src" / "sub" / "a.txt", "aaaa");
  // Runs in src so the entry names are b.txt and sub/a.txt.
  auto made = testing_support::run({"zip", "-q", "-r", (t / "x.zip").string(), "b.txt", "sub"}, "", t / "src");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ProgressModel model = zip_total_size(t / "x.zip");
  EXPECT_EQ(model.names, (std::vector<std::string>{"b.txt", "sub/a.txt"}));
  // Running ends: b.txt ends at 2 and sub/a.txt at 2 + 4 = 6; the folder entry sub/ is not listed.
  EXPECT_EQ(model.ends, (std::vector<uint64_t>{2, 6}));
  EXPECT_EQ(model.denominator, fs::file_size(t / "x.zip"));

  write_file(t / "not.zip", "PK\x03\x04 but nothing else");
  // A zip whose central directory cannot be read gives no names but still its file size as
  // denominator; a missing file gives 0.
  ProgressModel broken = zip_total_size(t / "not.zip");
  EXPECT_TRUE(broken.names.empty());
  EXPECT_EQ(broken.denominator, fs::file_size(t / "not.zip"));
  ProgressModel missing = zip_total_size(t / "missing.zip");
  EXPECT_TRUE(missing.names.empty());
  EXPECT_EQ(missing.denominator, 0u);
}

// Info-ZIP zip on Linux stores a name's UTF-8 bytes without the UTF-8 flag: the window's open job and
// its progress list show the name as it was, not read as code page 437.
TEST(Open, NamesFromInfoZipOnLinuxKeepTheirCharacters) {
  if (!testing_support::have_program("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  TempDir t;
  const std::string name =
      "gr\xC3\xBC\xC3\x9F"
      "e-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // grüße-日本.txt
  fs::create_directory(t / "photos");
  write_file(t / "photos" / name, "hello\n");
  // Zipping "." from inside photos makes the stored name the file name alone.
  auto made = testing_support::run({"zip", "-q", "-r", "../plain.zip", "."}, "", t / "photos");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The progress list gets the same bytes as were written to disk.
  EXPECT_EQ(zip_total_size(t / "plain.zip").names, (std::vector<std::string>{name}));
  auto r = open_with(t / "plain.zip", t / "out");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->paths, (std::vector<fs::path>{t / "out" / name}));
  EXPECT_EQ(read_file(t / "out" / name), "hello\n");
}

// Zips from other tools open through the same staging and moves; failures leave nothing behind.
TEST(Open, ZipsFromPeers) {
  // Both the zip and 7zz programs are needed; either one missing skips the whole test.
  for (const char* tool : {"zip", "7zz"}) {
    if (!testing_support::have_program(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir t;
  const fs::path src = t / "src";
  fs::create_directories(src / "sub");
  write_file(src / "a.txt", "hello\n");
  write_file(src / "sub" / "big.bin", testing_support::pseudo_random_bytes(300000, 8));
  const std::string pass = "SecretSecretSecret1";
  auto run_in_src = [&](const std::vector<std::string>& argv) {
    auto r = testing_support::run(argv, "", src);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  // The same source is packed three ways: AES through 7zz, the older zip password scheme through
  // zip -P, and with no password.
  run_in_src({"7zz", "a", "-tzip", "-p" + pass, "-mem=AES256", (t / "aes.zip").string(), "a.txt", "sub"});
  run_in_src({"zip", "-q", "-r", "-P", pass, (t / "zipcrypto.zip").string(), "a.txt", "sub"});
  run_in_src({"zip", "-q", "-r", (t / "plain.zip").string(), "a.txt", "sub"});
  // An end-of-central-directory record alone, 4 signature bytes and 18 zero bytes, makes a zip
  // with no entries.
  write_file(t / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));

  for (const char* name : {"aes.zip", "zipcrypto.zip", "plain.zip"}) {
    SCOPED_TRACE(name);
    const fs::path dest = t / (std::string(name) + ".out");
    auto r = open_with(t / name, dest, ConflictPolicy::Refuse, pass);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Each zip gives the same two top-level items.
    EXPECT_EQ(r->paths, (std::vector<fs::path>{dest / "a.txt", dest / "sub"}));
    // 300006 is "hello\n" (6) plus big.bin's 300000 bytes.
    EXPECT_EQ(r->bytes, 300006u);
    EXPECT_EQ(read_file(dest / "sub" / "big.bin"), read_file(src / "sub" / "big.bin"));
    EXPECT_EQ(listing(dest), (std::vector<std::string>{"a.txt", "sub"}));
  }

  auto empty = open_with(t / "empty.zip", t / "empty.out");
  ASSERT_TRUE(empty.ok()) << empty.error().message;
  EXPECT_TRUE(empty->paths.empty());
  EXPECT_TRUE(listing(t / "empty.out").empty());

  // A wrong AES passphrase must fail before the new destination is made.
  auto wrong = open_with(t / "aes.zip", t / "wrong.out", ConflictPolicy::Refuse, "not it at all, no");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().kind, FailureKind::WrongPassphrase);
  EXPECT_FALSE(fs::exists(t / "wrong.out"));

  std::atomic<uint8_t> cancel{0};
  kzq::Control control;
  control.cancel = &cancel;
  // The first progress report raises the stop flag, so the run stops early and the existing folder
  // stays empty.
  control.progress = [&](uint64_t) { cancel.store(1); };
  fs::create_directory(t / "cancel.out");
  auto cancelled = open_archive(t / "aes.zip", t / "cancel.out", bytes_of(pass), ConflictPolicy::Refuse, control);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().kind, FailureKind::Cancelled);
  EXPECT_TRUE(listing(t / "cancel.out").empty());
}
