/*
 * Tests for protect_inputs against real temporary folders, mostly through two protect wrappers
 * that always write the KZQ1 format. Each test builds inputs, calls the operation, and checks
 * either the returned size and fingerprint or the exact CommandError kind and sentence. It then
 * lists the folders to confirm that a refusal, cancellation or failure leaves no output and no
 * ".partial" temporary file. Several tests read a finished archive back with open_archive,
 * inspect_path or an external 7-Zip, and some need a bind mount, a device node or an unprivileged
 * user, and skip when those cannot be had. The TreeWalks tests cover collect_inputs, count_files
 * and tree_size on trees holding links.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "ops/fingerprint.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"
#include "ops/inspect.hpp"
#include "ops/naming.hpp"
#include "ops/open.hpp"
#include "ops/protect.hpp"
#include "ops_fixtures.hpp"
#include "test_support.hpp"

using namespace ops;
using ops_test::bytes_of;
using ops_test::kPassphrase;
using ops_test::listing;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Forwards with zip fixed to false, so every test written through this wrapper makes a KZQ1
// archive; the caller's Control is passed through so a test can watch progress or set the cancel
// flag.
kzq::Result<uint64_t, CommandError> protect(const std::vector<fs::path>& inputs, const fs::path& output, bool overwrite,
                                            kzq::Control& control, const std::string& passphrase = kPassphrase) {
  return protect_inputs(inputs, output, bytes_of(passphrase), false, overwrite, control);
}

// Gives each call a fresh Control with no callbacks and no cancel flag, for tests that only look
// at the result.
kzq::Result<uint64_t, CommandError> protect(const std::vector<fs::path>& inputs, const fs::path& output,
                                            bool overwrite = false) {
  kzq::Control control;
  return protect(inputs, output, overwrite, control);
}

// Names in the folder that look like a temporary archive.
std::vector<std::string> partial_files(const fs::path& dir) {
  // Returns an empty list for a folder that is gone, because listing swallows the error; the
  // callers use an empty result to mean no temporary archive was left behind.
  std::vector<std::string> out;
  for (const std::string& name : listing(dir)) {
    // The length test keeps a name that is exactly ".partial" out, and compare looks only at the
    // last eight bytes, so ".report.kzqz.x7Qa2b.partial" matches.
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0) out.push_back(name);
  }
  return out;
}

// A failing ASSERT_EQ here leaves only this helper, not the calling test, so a test goes on even
// when its link could not be made.
void symlink_to(const fs::path& target, const fs::path& link) { ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0); }

}  // namespace

// Each row breaks several rules at once; the first check in the order wins, and nothing is written.
TEST(Protect, ChecksInOrder) {
  TempDir t;
  const fs::path in = t / "in";
  fs::create_directories(in / "deep" / "er");
  write_file(in / "a.txt", "a");
  write_file(t / "file.txt", "f");
  write_file(t / "taken.kzqz", "old");
  fs::create_directory(t / "folder");
  // The link points at a path that is never created, so it exists as a link but cannot be
  // resolved.
  symlink_to(t / "gone", t / "dangling");
  const std::string missing = (t / "missing").string();

  struct Case {
    std::string what;
    std::vector<fs::path> inputs;
    fs::path output;
    bool overwrite;
    FailureKind kind;
    std::string message;
  };
  // The expected sentences repeat the output exactly as it was spelled, "folder/." and a trailing
  // "/" included, so they are built from this raw path string.
  const std::string s = t.path().string();
  // The rows pin the order of the checks. An empty input list and an input missing outright come
  // first, then the output being a folder, already existing, being a link, being spelled as a
  // folder, and its folder being missing. Only after those are inputs resolved, one by one in
  // order. That is why a dangling link counts as present until its turn, and why an output inside
  // the first input is reported before the dangling second input.
  const std::vector<Case> cases = {
      {"no inputs before a folder output",
       {},
       t / "folder",
       false,
       FailureKind::Other,
       "Choose at least one file or folder to encrypt."},
      {"missing input before a folder output",
       {t / "file.txt", t / "missing"},
       t / "folder",
       false,
       FailureKind::Other,
       missing + " does not exist."},
      {"folder output even with overwrite",
       {t / "file.txt"},
       t / "folder",
       true,
       FailureKind::Other,
       s + "/folder is a folder. Name the archive file instead."},
      {"folder output before its place inside an input",
       {in},
       in / "deep",
       true,
       FailureKind::Other,
       s + "/in/deep is a folder. Name the archive file instead."},
      {"existing output before its place inside an input",
       {in},
       in / "a.txt",
       false,
       FailureKind::Exists,
       s + "/in/a.txt already exists. Choose another name or folder."},
      {"a dangling link at the output exists",
       {t / "file.txt"},
       t / "dangling",
       false,
       FailureKind::Other,
       s + "/dangling already exists and is a symbolic link, which an archive never replaces. Choose another name "
           "or folder."},
      {"an output written as a folder before a missing folder",
       {t / "dangling"},
       t / "nowhere" / "x/",
       false,
       FailureKind::Other,
       s + "/nowhere/x/ is written as a folder. Name the archive file instead."},
      {"an existing folder written as one",
       {t / "file.txt"},
       t / "folder/.",
       true,
       FailureKind::Other,
       s + "/folder/. is a folder. Name the archive file instead."},
      {"missing output folder before a dangling input",
       {t / "dangling"},
       t / "nowhere" / "x.kzqz",
       false,
       FailureKind::Other,
       "The folder " + s + "/nowhere does not exist."},
      {"dangling input link fails when resolved",
       {t / "dangling"},
       t / "x.kzqz",
       false,
       FailureKind::Other,
       s + "/dangling does not exist."},
      {"inputs resolved in order",
       {in, t / "dangling"},
       t / "x.kzqz",
       false,
       FailureKind::Other,
       s + "/dangling does not exist."},
      {"output inside an input before a later missing input",
       {in, t / "dangling"},
       in / "x.kzqz",
       false,
       FailureKind::Other,
       "The archive cannot be saved inside a folder it encrypts. Choose another place."},
      {"no output name", {t / "file.txt"}, "", false, FailureKind::Other, "Name the archive file."},
  };
  // ASSERT_FALSE stops the whole test at the first row that succeeds, so no later row runs on a
  // folder that a stray archive has changed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = protect(c.inputs, c.output, c.overwrite);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
  // Checked after all rows: the existing archive keeps its old bytes, the input folder gains
  // nothing, and no temporary file survived any row.
  EXPECT_EQ(read_file(t / "taken.kzqz"), "old");
  EXPECT_EQ(listing(in), (std::vector<std::string>{"a.txt", "deep"}));
  EXPECT_TRUE(partial_files(t.path()).empty());
}

// The archive would replace the very file it was made from, or be trimmed into another path than the
// one checked. The same file is the same inode, so a hard link or a path through a folder link is one
// too; an output spelled as a folder ("notes.txt/", "notes.txt/.") is no file name at all; a symbolic
// link at the output is never replaced. Whatever the format and --force: the inputs keep their bytes.
TEST(Protect, AnInputIsNeverReplacedByItsArchive) {
  // The hard link shares the inode of notes.txt, the symbolic link points at it, and sub/alias
  // points back at the temporary folder, so sub/alias/notes.txt names the same file by another
  // route.
  TempDir t;
  fs::create_directory(t / "sub");
  write_file(t / "notes.txt", "plain notes");
  write_file(t / "photos.zip", "a zip to keep");
  fs::create_hard_link(t / "notes.txt", t / "hard.kzqz");
  symlink_to(t / "notes.txt", t / "soft.kzqz");
  symlink_to(t.path(), t / "sub" / "alias");

  const std::string notes = (t / "notes.txt").string();
  // Builds the sentence for an output that is the same file as an input, quoting the output as it
  // was written.
  const auto is_input = [](const std::string& output) {
    return output + " is one of the files to encrypt. Choose another name for the archive.";
  };
  const auto as_folder = [](const std::string& output) {
    return output + " is written as a folder. Name the archive file instead.";
  };
  struct Case {
    std::string what;
    std::vector<fs::path> inputs;
    std::string output;
    std::string message;
  };
  // The "symbolic link to an input" row gets the link sentence rather than is_input, so the link
  // check comes first. The "backups/" row names a folder that does not exist, yet it is refused as
  // written like a folder and never created.
  const std::vector<Case> cases = {
      {"the input itself", {t / "notes.txt"}, notes, is_input(notes)},
      {"the input with a slash", {t / "notes.txt"}, notes + "/", as_folder(notes + "/")},
      {"the input with a slash and a dot", {t / "notes.txt"}, notes + "/.", as_folder(notes + "/.")},
      {"the input with two slashes", {t / "notes.txt"}, notes + "//", as_folder(notes + "//")},
      {"the input through a folder link",
       {t / "notes.txt"},
       (t / "sub" / "alias" / "notes.txt").string(),
       is_input((t / "sub" / "alias" / "notes.txt").string())},
      {"a zip named as itself", {t / "photos.zip"}, (t / "photos.zip").string(), is_input((t / "photos.zip").string())},
      {"written another way",
       {t / "notes.txt"},
       (t / "sub" / ".." / "notes.txt").string(),
       is_input((t / "sub" / ".." / "notes.txt").string())},
      {"a later input", {t / "sub", t / "notes.txt"}, notes, is_input(notes)},
      {"a hard link to an input", {t / "notes.txt"}, (t / "hard.kzqz").string(), is_input((t / "hard.kzqz").string())},
      {"a symbolic link to an input",
       {t / "notes.txt"},
       (t / "soft.kzqz").string(),
       (t / "soft.kzqz").string() +
           " already exists and is a symbolic link, which an archive never replaces. Choose another name or folder."},
      {"a folder that is not there",
       {t / "notes.txt"},
       (t / "backups/").string(),
       as_folder((t / "backups/").string())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row runs in both formats and with overwrite both off and on, so neither the format nor
    // the overwrite flag changes the sentence.
    for (const bool zip : {false, true}) {
      for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(std::string(zip ? "zip" : "kzqz") + (overwrite ? ", overwrite" : ""));
        const std::string passphrase = zip ? "a long passphrase for zips" : kPassphrase;
        kzq::Control control;
        auto r = protect_inputs(c.inputs, c.output, bytes_of(passphrase), zip, overwrite, control);
        ASSERT_FALSE(r.ok());
        // The whole CommandError is compared, so the kind must be Other even where overwrite was
        // asked for.
        EXPECT_EQ(r.error(), (CommandError{FailureKind::Other, c.message}));
        // After each run the checks cover every path a wrong write could reach: the plain input,
        // its hard link, the zip, and the symbolic link, which must still be a link.
        EXPECT_EQ(read_file(t / "notes.txt"), "plain notes");
        EXPECT_EQ(read_file(t / "hard.kzqz"), "plain notes");
        EXPECT_EQ(read_file(t / "photos.zip"), "a zip to keep");
        EXPECT_TRUE(fs::is_symlink(t / "soft.kzqz"));
        EXPECT_FALSE(fs::exists(t / "backups"));
        EXPECT_TRUE(partial_files(t.path()).empty());
      }
    }
  }
}

TEST(Protect, OutputInsideAnInputFolderAtAnyDepth) {
  TempDir t;
  const fs::path in = t / "data";
  fs::create_directories(in / "one" / "two" / "three");
  // "database" begins with "data", so an output placed there tells a real containment check apart
  // from a plain comparison of string prefixes.
  fs::create_directory(t / "database");
  write_file(t / "lone.txt", "x");
  symlink_to(in, t / "via-link");
  symlink_to(in / "one", t / "one-link");
  const std::string inside = "The archive cannot be saved inside a folder it encrypts. Choose another place.";

  struct Case {
    std::vector<fs::path> inputs;
    fs::path output;
    bool refused;
  };
  // Refused rows cover depth, ".." in the path, links on the output's side, links on the input's
  // side, and a later input. The last two rows are allowed and really write an archive.
  const std::vector<Case> cases = {
      {{in}, in / "a.kzqz", true},
      {{in}, in / "one" / "a.kzqz", true},
      {{in}, in / "one" / "two" / "three" / "a.kzqz", true},
      {{in}, in / "one" / ".." / "one" / "two" / "a.kzqz", true},
      {{in}, t / "via-link" / "one" / "a.kzqz", true},      // the output's folder is resolved
      {{in}, t / "one-link" / "two" / "a.kzqz", true},      // through a link that points inside
      {{t / "via-link"}, in / "one" / "a.kzqz", true},      // the input is resolved too
      {{t / "lone.txt", in}, in / "one" / "a.kzqz", true},  // any input, not only the first
      {{in}, t / "database" / "a.kzqz", false},             // a name that only starts alike
      {{t / "lone.txt"}, t / "beside.kzqz", false},         // beside an input file is fine
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.string());
    auto r = protect(c.inputs, c.output);
    // A refused row must fail with exactly the containment sentence. An allowed row may still fail
    // for some other reason, but never with that sentence.
    if (c.refused) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, inside);
    } else if (!r.ok()) {
      // Allowed past the checks: any failure comes from writing, never from this rule.
      EXPECT_NE(r.error().message, inside);
    }
  }
  // Both allowed outputs exist afterwards, which shows they got through every check and were
  // written.
  EXPECT_TRUE(fs::exists(t / "beside.kzqz"));
  EXPECT_TRUE(fs::exists(t / "database" / "a.kzqz"));
  // No level of the input tree holds an archive or a temporary file, at any depth that a refused
  // row named.
  for (const fs::path& dir : {in, in / "one", in / "one" / "two", in / "one" / "two" / "three"}) {
    EXPECT_TRUE(partial_files(dir).empty());
    EXPECT_FALSE(fs::exists(dir / "a.kzqz"));
  }
}

namespace {

// A bind mount, undone when dropped (before the folders under it are removed).
class BindMount {
 public:
  // On failure the errno text is kept so the test can say why it skipped; a bind mount usually
  // needs privilege the test run may not have.
  BindMount(const fs::path& from, const fs::path& at) : at_(at) {
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  // Unmounts only a mount this object made. MNT_DETACH detaches it even while a path under it is
  // still in use.
  ~BindMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // Copying is deleted so each mount is undone exactly once.
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace

// A bind mount shows a folder under a second path that no link resolves: the archive would still be
// written inside the folder it encrypts, and read back into itself.
TEST(Protect, ABindMountOfAnInputFolderIsThatFolder) {
  // view shows data, and top-view shows top, so top-view/data is top/data reached through a mount
  // rather than a link.
  TempDir t;
  fs::create_directories(t / "data" / "one");
  write_file(t / "data" / "a.txt", "alpha");
  fs::create_directories(t / "view");
  fs::create_directories(t / "top" / "data");
  fs::create_directories(t / "top-view");
  write_file(t / "top" / "data" / "b.txt", "beta");
  // Declared after the TempDir, so these mounts are destroyed and unmounted before the folder
  // under them is removed.
  BindMount view(t / "data", t / "view");
  // When the mount cannot be made, the test skips rather than failing.
  if (!view.mounted()) GTEST_SKIP() << "a bind mount could not be made here: " << view.error();
  BindMount top_view(t / "top", t / "top-view");
  if (!top_view.mounted()) GTEST_SKIP() << "a bind mount could not be made here: " << top_view.error();
  const std::string inside = "The archive cannot be saved inside a folder it encrypts. Choose another place.";

  struct Case {
    std::string what;
    fs::path input;
    fs::path output;
  };
  // The third row swaps the roles: the mounted path is the input and the real folder is the
  // output's place, and it is still refused.
  const Case cases[] = {
      {"into the mount of the input", t / "data", t / "view" / "x.kzqz"},
      {"deeper in the mount of the input", t / "data", t / "view" / "one" / "x.kzqz"},
      {"the mount as the input", t / "view", t / "data" / "x.kzqz"},
      {"into the input under a mount of its parent", t / "top" / "data", t / "top-view" / "data" / "x.kzqz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = protect({c.input}, c.output);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), (CommandError{FailureKind::Other, inside}));
  }
  // None of the refused runs left anything in either real folder.
  EXPECT_EQ(listing(t / "data"), (std::vector<std::string>{"a.txt", "one"}));
  EXPECT_TRUE(listing(t / "data" / "one").empty());
  EXPECT_EQ(listing(t / "top" / "data"), (std::vector<std::string>{"b.txt"}));
  // Beside the folder, in the mount's own parent, is fine.
  auto beside = protect({t / "view"}, t / "beside.kzqz");
  // An input given through the mount, with its archive beside it in the mount's parent, is
  // written.
  EXPECT_TRUE(beside.ok()) << beside.error().message;
}

// One real write and open: the archive is complete, named as asked, private, and opens to the inputs.
TEST(Protect, WritesAnArchiveThatOpens) {
  TempDir t;
  fs::create_directories(t / "in" / "sub");
  write_file(t / "in" / "a.txt", "alpha");
  write_file(t / "in" / "sub" / "b.bin", testing_support::pseudo_random_bytes(200000, 7));
  write_file(t / "note.txt", "");
  kzq::Control control;
  std::vector<uint64_t> progress;
  // Records every progress value so the test can check the last one.
  control.progress = [&](uint64_t n) { progress.push_back(n); };
  auto r = protect({t / "in", t / "note.txt"}, t / "out.kzqz", false, control);
  ASSERT_TRUE(r.ok()) << r.error().message;
  // The value returned is the size of the finished archive file.
  EXPECT_EQ(*r, fs::file_size(t / "out.kzqz"));
  // The archive is created owner read and write only, with no group or other bits.
  EXPECT_EQ(fs::status(t / "out.kzqz").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"in", "note.txt", "out.kzqz"}));
  ASSERT_FALSE(progress.empty());
  // 200005 is the 200000 random bytes plus the five of "alpha", plus nothing for the empty
  // note.txt. Progress therefore counts input bytes, not archive bytes.
  EXPECT_EQ(progress.back(), 200005u);

  kzq::Control open_control;
  auto counter = std::make_shared<std::atomic<uint64_t>>(0);
  auto opened =
      open_archive(t / "out.kzqz", t / "dest", bytes_of(kPassphrase), ConflictPolicy::Refuse, open_control, counter);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // Each top-level input comes back as one path under dest, in the order the inputs were given.
  EXPECT_EQ(opened->paths, (std::vector<fs::path>{t / "dest" / "in", t / "dest" / "note.txt"}));
  EXPECT_EQ(opened->bytes, 200005u);
  EXPECT_EQ(counter->load(), fs::file_size(t / "out.kzqz"));
  EXPECT_EQ(read_file(t / "dest" / "in" / "a.txt"), "alpha");
  EXPECT_EQ(read_file(t / "dest" / "in" / "sub" / "b.bin"), read_file(t / "in" / "sub" / "b.bin"));
  EXPECT_EQ(read_file(t / "dest" / "note.txt"), "");
  EXPECT_EQ(listing(t / "dest"), (std::vector<std::string>{"in", "note.txt"}));
}

// The fingerprint handed back is that of the file in place, for both formats; a run that fails
// leaves it unset.
TEST(Protect, HandsBackTheFingerprintOfTheArchiveItWrote) {
  TempDir t;
  fs::create_directories(t / "in");
  // A file over 2 MiB, so the archive spans more than a small amount of data before it is hashed.
  write_file(t / "in" / "big.bin", testing_support::pseudo_random_bytes(2 * 1024 * 1024 + 333, 8));
  write_file(t / "in" / "a.txt", "alpha");
  for (bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "kzq1");
    const fs::path out = t / (zip ? "out.zip" : "out.kzqz");
    kzq::Control control;
    std::optional<std::string> fingerprint;
    // The last argument receives the SHA-256 of the written archive, which is compared with a
    // fresh hash of the file on disk.
    auto r = protect_inputs({t / "in"}, out, bytes_of(kPassphrase), zip, false, control, {}, &fingerprint);
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(fingerprint.has_value());
    EXPECT_EQ(*fingerprint, *sha256_file(out));

    std::optional<std::string> refused;
    // A second run to the same output without overwrite is refused, and the optional given to it
    // stays unset.
    auto again = protect_inputs({t / "in"}, out, bytes_of(kPassphrase), zip, false, control, {}, &refused);
    EXPECT_FALSE(again.ok());
    EXPECT_FALSE(refused.has_value());
    // A look before the move that says no: the archive was hashed whole, and still nothing is handed back.
    BeforeMove no = [] { return kzq::Result<void, CommandError>(CommandError{FailureKind::Other, "no"}); };
    auto stopped = protect_inputs({t / "in"}, t / "other", bytes_of(kPassphrase), zip, false, control, no, &refused);
    EXPECT_FALSE(stopped.ok());
    EXPECT_FALSE(refused.has_value());
  }
}

TEST(Protect, OverwriteReplacesAFileOnlyWhenAsked) {
  TempDir t;
  write_file(t / "a.txt", "alpha");
  write_file(t / "out.kzqz", "old");
  // overwrite is true here, so the existing regular file is replaced.
  auto r = protect({t / "a.txt"}, t / "out.kzqz", true);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(fs::file_size(t / "out.kzqz"), *r);
  // A KZQ1 archive begins with the four bytes "KZQZ", which shows the old file was replaced by a
  // real archive.
  EXPECT_EQ(read_file(t / "out.kzqz").substr(0, 4), "KZQZ");
  EXPECT_TRUE(partial_files(t.path()).empty());
}

// Overwriting means a regular file: anything else at the output stays what it is, with or without it.
// (As root, "-o /dev/null --force" would otherwise swap the system's node for a plain file.)
TEST(Protect, OnlyARegularFileIsEverReplaced) {
  TempDir t;
  write_file(t / "a.txt", "alpha");
  write_file(t / "target.txt", "the link's target");
  symlink_to(t / "target.txt", t / "link");
  symlink_to(t / "nowhere", t / "dangling");
  // mkfifo makes a named pipe node at the output path.
  ASSERT_EQ(::mkfifo((t / "pipe").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (t / "sock").string();
  // sun_path must also hold the terminating zero, so the path length has to be strictly below its
  // size. The memcpy copies size+1 bytes for that zero.
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // Binding creates the socket node in the folder; the node stays after the descriptor is closed.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(sock);
  // A node of the null device, made here rather than touching the system's.
  const bool have_device = ::mknod((t / "null").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;
  // errno is read right after mknod, before any other call can change it, so the skip note states
  // the real cause.
  const std::string device_note = have_device ? "" : std::string("mknod: ") + std::strerror(errno);

  // Builds the refusal sentence for each kind of node. It is the same whether or not overwrite is
  // set.
  const auto never = [&](const std::string& name, const std::string& what) {
    return (t / name).string() + " already exists and is " + what +
           ", which an archive never replaces. Choose another name or folder.";
  };
  struct Case {
    std::string name;
    std::string message;
    // Plain function pointer, filled from captureless lambdas. symlink_status does not follow
    // links, so a pipe, socket or device is seen as the node itself.
    bool (*still)(const fs::path&);
  };
  std::vector<Case> cases = {
      {"link", never("link", "a symbolic link"), [](const fs::path& p) { return fs::is_symlink(p); }},
      {"dangling", never("dangling", "a symbolic link"), [](const fs::path& p) { return fs::is_symlink(p); }},
      {"pipe", never("pipe", "a named pipe"), [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
      {"sock", never("sock", "a socket"), [](const fs::path& p) { return fs::is_socket(fs::symlink_status(p)); }},
  };
  // The device row is added only when mknod worked, so the other rows still run without it.
  if (have_device) {
    cases.push_back({"null", never("null", "a device"),
                     [](const fs::path& p) { return fs::is_character_file(fs::symlink_status(p)); }});
  }
  for (const Case& c : cases) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(c.name + (overwrite ? " with overwrite" : ""));
      // Both overwrite settings are tried, and each must fail with the same sentence and leave the
      // node of the same type.
      auto r = protect({t / "a.txt"}, t / c.name, overwrite);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), (CommandError{FailureKind::Other, c.message}));
      EXPECT_TRUE(c.still(t / c.name));
    }
  }
  EXPECT_EQ(read_file(t / "target.txt"), "the link's target");
  EXPECT_TRUE(partial_files(t.path()).empty());
  // Skips at the end, after every other row has run, so a missing device node still shows up as a
  // skip rather than a silent pass.
  if (!have_device) GTEST_SKIP() << "no device node could be made for the device case (" << device_note << ")";
}

// Someone creates the output while the archive is being written: their file stays as it is.
TEST(Protect, ATargetThatAppearsDuringTheWriteIsLeftAlone) {
  TempDir t;
  write_file(t / "a.txt", testing_support::pseudo_random_bytes(1000, 1));
  kzq::Control control;
  // The first progress report creates the output while the archive is still being written; the
  // exists check keeps later reports from writing it again.
  control.progress = [&](uint64_t) {
    if (!fs::exists(t / "out.kzqz")) write_file(t / "out.kzqz", "theirs");
  };
  auto r = protect({t / "a.txt"}, t / "out.kzqz", false, control);
  ASSERT_FALSE(r.ok());
  // The late file is reported as Exists. Its contents stay "theirs", and the listing shows the
  // temporary archive removed.
  EXPECT_EQ(r.error().kind, FailureKind::Exists);
  EXPECT_EQ(r.error().message, (t / "out.kzqz").string() + " already exists. Choose another name or folder.");
  EXPECT_EQ(read_file(t / "out.kzqz"), "theirs");
  EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"a.txt", "out.kzqz"}));
}

// Cancelled from every callback the library makes, in turn, for both formats: never a temporary file,
// never an output.
TEST(Protect, CancellationAtAnyCallbackLeavesNothing) {
  TempDir t;
  fs::create_directories(t / "in" / "sub");
  write_file(t / "in" / "a.txt", testing_support::pseudo_random_bytes(70000, 2));
  write_file(t / "in" / "sub" / "b.txt", "b");

  for (bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "KZQ1");
    const std::string counted_name = zip ? "counted.zip" : "counted.kzqz";
    // The flag is read through control.cancel; any nonzero value asks the run to stop.
    std::atomic<uint8_t> cancel{0};
    int calls = 0;
    int cancel_at = 0;  // 0: never
    kzq::Control control;
    control.cancel = &cancel;
    // Counts callbacks of every kind together and raises the flag on callback number cancel_at.
    // With cancel_at at 0 the count, starting at 1, never matches.
    auto tick = [&] {
      if (++calls == cancel_at) cancel.store(1);
    };
    control.progress = [&](uint64_t) { tick(); };
    control.plan = [&](const kzq::PlanEvent&) { tick(); };
    control.entry = [&](const kzq::EntryEvent&) { tick(); };

    // An uncancelled run first, to learn how many callbacks one run makes; its archive stays, so
    // "before" includes it.
    auto counted = protect_inputs({t / "in"}, t / counted_name, bytes_of(kPassphrase), zip, false, control);
    ASSERT_TRUE(counted.ok()) << counted.error().message;
    const int total_calls = calls;
    // At least six calls: the plan, three entries (sub, a.txt and b.txt) and data progress for the
    // two files.
    ASSERT_GE(total_calls, 6);  // plan, three entries and the data of two files
    const auto before = listing(t.path());

    // cancel_at 0 raises the flag before the call starts. Each later value cancels inside that
    // callback, up to the last one, so every callback position is tried.
    for (cancel_at = 0; cancel_at <= total_calls; ++cancel_at) {
      SCOPED_TRACE(cancel_at);
      // The same Control serves every run, so the call count, the flag and total are reset before
      // each one.
      calls = 0;
      cancel.store(cancel_at == 0 ? 1 : 0);  // 0: cancelled before the call starts
      control.total = 0;
      auto r = protect_inputs({t / "in"}, t / "out.archive", bytes_of(kPassphrase), zip, false, control);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, FailureKind::Cancelled);
      EXPECT_EQ(r.error().message, "Cancelled. Nothing was written.");
      // A cancelled run leaves the folder exactly as the counted run left it: no out.archive and
      // no temporary file.
      EXPECT_EQ(listing(t.path()), before);
    }
  }
}

// The last steps before the move: the cancel flag is looked at once more (a hang-up during the sync),
// and the caller's hook runs (the console shows a generated passphrase there). When either says stop,
// the old file at the output is still there, untouched, and the finished archive is gone.
TEST(Protect, NothingAtTheOutputChangesUntilTheLastLookBeforeTheMove) {
  TempDir t;
  write_file(t / "a.txt", testing_support::pseudo_random_bytes(100000, 3));
  const fs::path out = t / "out.kzqz";
  // The hook's own error comes back unchanged; a stop raised inside the hook comes back as
  // Cancelled with the fixed sentence.
  const CommandError refused{FailureKind::Other, "refused by the hook."};
  const CommandError cancelled{FailureKind::Cancelled, "Cancelled. Nothing was written."};

  struct Case {
    std::string what;
    bool cancel_in_hook;
    bool hook_fails;
    std::optional<CommandError> error;
  };
  const std::vector<Case> cases = {
      {"the hook fails", false, true, refused},
      {"a stop while the hook runs", true, false, cancelled},
      {"the hook succeeds", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(out, "the old file");
    std::atomic<uint8_t> cancel{0};
    kzq::Control control;
    control.cancel = &cancel;
    std::vector<std::string> seen;
    std::string old_seen;
    // Runs just before the move: it records the temporary files and the old output as they are at
    // that moment, then optionally raises the stop flag or refuses.
    BeforeMove hook = [&]() -> kzq::Result<void, CommandError> {
      seen = partial_files(t.path());
      old_seen = read_file(out);
      if (c.cancel_in_hook) cancel.store(1);
      if (c.hook_fails) return refused;
      return {};
    };
    auto r = protect_inputs({t / "a.txt"}, out, bytes_of(kPassphrase), false, true, control, hook);
    // When the hook runs there is exactly one temporary file beside the output, and the old file
    // is still unchanged.
    EXPECT_EQ(seen.size(), 1u);  // the finished archive, still beside the output
    EXPECT_EQ(old_seen, "the old file");
    // In all three cases no temporary file is left: it is moved into place on success and removed
    // otherwise.
    EXPECT_TRUE(partial_files(t.path()).empty());
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(read_file(out), "the old file");
    } else {
      ASSERT_TRUE(r.ok()) << r.error().message;
      EXPECT_EQ(read_file(out).substr(0, 4), "KZQZ");
    }
  }

  // A stop asked for at the very last progress report is honoured too, and the hook never runs.
  write_file(out, "the old file");
  std::atomic<uint8_t> cancel{0};
  kzq::Control control;
  control.cancel = &cancel;
  // 100000 is the whole size of a.txt, so this is the last progress report. The stop raised there
  // fails the run before the hook gets to run.
  control.progress = [&](uint64_t done) {
    if (done == 100000) cancel.store(1);
  };
  bool hook_ran = false;
  auto r = protect_inputs({t / "a.txt"}, out, bytes_of(kPassphrase), false, true, control,
                          [&]() -> kzq::Result<void, CommandError> {
                            hook_ran = true;
                            return {};
                          });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cancelled);
  EXPECT_FALSE(hook_ran);
  EXPECT_EQ(read_file(out), "the old file");
  EXPECT_TRUE(partial_files(t.path()).empty());
}

// The compatible zip: WinZip AES-256 (AE-2), which this app opens and so does 7-Zip.
TEST(Protect, ZipArchiveOpensHereAndInPeers) {
  TempDir t;
  fs::create_directories(t / "in" / "sub");
  write_file(t / "in" / "a.txt", "alpha");
  write_file(t / "in" / "sub" / "b.bin", testing_support::pseudo_random_bytes(100000, 5));
  const std::string zip_pass = "a long passphrase for zips";
  kzq::Control control;
  // The fourth argument set to true picks the zip format; the passphrase is long enough for the
  // zip rule.
  auto r = protect_inputs({t / "in"}, t / "out.zip", bytes_of(zip_pass), true, false, control);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, fs::file_size(t / "out.zip"));
  EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"in", "out.zip"}));

  auto info = inspect_path(t / "out.zip");
  ASSERT_TRUE(info.ok()) << info.error().message;
  // inspect_path reads the zip and describes it, counting the two files and the two folders, in
  // and in/sub.
  EXPECT_EQ(info->detail, "2 files and 2 folders, WinZip AES (Ae2 Aes256). This app opens it with the passphrase.");

  kzq::Control open_control;
  auto opened = open_archive(t / "out.zip", t / "dest", bytes_of(zip_pass), ConflictPolicy::Refuse, open_control);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  // Only the top-level folder comes back as a path; 100005 is the 100000 random bytes plus the
  // five of "alpha".
  EXPECT_EQ(opened->paths, (std::vector<fs::path>{t / "dest" / "in"}));
  EXPECT_EQ(opened->bytes, 100005u);
  EXPECT_EQ(read_file(t / "dest" / "in" / "sub" / "b.bin"), read_file(t / "in" / "sub" / "b.bin"));

  // The peer check needs the 7zz program and skips without it, after this app's own checks have
  // run.
  if (!testing_support::have_program("7zz")) GTEST_SKIP() << "7-Zip is not installed";
  // 7-Zip's x command extracts with full paths; -p gives the passphrase and -o the destination
  // folder.
  auto peer =
      testing_support::run({"7zz", "x", "-p" + zip_pass, "-o" + (t / "peer").string(), (t / "out.zip").string()});
  ASSERT_EQ(peer.exit_code, 0) << peer.out << peer.err;
  EXPECT_EQ(read_file(t / "peer" / "in" / "a.txt"), "alpha");
  EXPECT_EQ(read_file(t / "peer" / "in" / "sub" / "b.bin"), read_file(t / "in" / "sub" / "b.bin"));
}

TEST(Protect, LibraryFailuresKeepTheirKindAndLeaveNothing) {
  TempDir t;
  fs::create_directory(t / "in");
  write_file(t / "in" / "a.txt", "a");
  kzq::Control control;
  auto empty = protect({t / "in"}, t / "out.kzqz", false, control, "");
  ASSERT_FALSE(empty.ok());
  // An empty passphrase is refused with kind Other and a sentence in lower case.
  EXPECT_EQ(empty.error(), (CommandError{FailureKind::Other, "the passphrase is empty."}));

  // A symbolic link inside an input folder makes the run fail as Unsupported, naming the link by
  // its path inside the archive.
  symlink_to(t / "in" / "a.txt", t / "in" / "link");
  auto linked = protect({t / "in"}, t / "out.kzqz");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(),
            (CommandError{FailureKind::Unsupported,
                          "This is not something this app can encrypt or extract (in/link is a symbolic link, "
                          "which is not archived)."}));
  // After both failures the folder holds only the input: no archive and no temporary file.
  EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"in"}));
}

// An input that cannot be looked at, opened or listed is named in the sentence, as the archive is when
// it cannot be written. Permissions do not bind root, so the runs are made as an unprivileged user.
TEST(Protect, AnInputThatCannotBeReadIsNamed) {
  TempDir t;
  write_file(t / "locked.txt", "x");
  fs::create_directories(t / "a");
  write_file(t / "a" / "locked.txt", "x");
  fs::create_directories(t / "b" / "unlisted");
  write_file(t / "b" / "unlisted" / "x.txt", "x");
  fs::create_directories(t / "c" / "unsearchable");
  write_file(t / "c" / "unsearchable" / "x.txt", "x");
  fs::create_directory(t / "out");
  const auto user = testing_support::unprivileged_user();
  // Skips when the tests run as root and no unprivileged user can be found.
  if (!user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
  testing_support::hand_over(t.path(), *user);
  fs::permissions(t / "locked.txt", fs::perms::none);
  fs::permissions(t / "a" / "locked.txt", fs::perms::none);
  // Write and search but no read: the folder can be entered but not listed.
  fs::permissions(t / "b" / "unlisted", fs::perms::owner_write | fs::perms::owner_exec);
  // Read and write but no search: the folder can be listed, but the entries in it cannot be
  // opened.
  fs::permissions(t / "c" / "unsearchable", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    const char* what;
    fs::path input;
    fs::path named;
  };
  const Case cases[] = {
      {"a file given as an input", t / "locked.txt", t / "locked.txt"},
      {"a file in a folder", t / "a", t / "a" / "locked.txt"},
      {"a folder that cannot be listed", t / "b", t / "b" / "unlisted"},
      {"a folder that cannot be searched", t / "c", t / "c" / "unsearchable"},
  };
  for (const Case& c : cases) {
    for (bool zip : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (zip ? ", zip" : ", kzqz"));
      const fs::path output = t / "out" / (zip ? "x.zip" : "x.kzqz");
      // The protect call runs as the unprivileged user and hands back either "written" or its
      // error sentence as a string.
      const std::string got = testing_support::run_as(*user, [&] {
        kzq::Control control;
        auto r = protect_inputs({c.input}, output, bytes_of(kPassphrase + kPassphrase), zip, false, control);
        return r ? std::string("written") : r.error().message;
      });
      // The sentence names the exact path that failed, followed by the system text and number for
      // EACCES.
      EXPECT_EQ(got, "A file could not be read or written: " + c.named.string() + ": " + std::strerror(EACCES) +
                         " (os error " + std::to_string(EACCES) + ").");
      // The output folder stays empty in every case and in both formats.
      EXPECT_TRUE(listing(t / "out").empty());
    }
  }
}

// A file that grows or shrinks after the walk looked at it is named in the sentence, in both formats:
// among thousands of files, it is the one to look at.
TEST(Protect, AFileThatChangesWhileItIsArchivedIsNamed) {
  const struct {
    const char* what;
    void (*change)(const fs::path&);
    const char* how;
  } cases[] = {
      {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, "grew"},
      {"shrinks", [](const fs::path& p) { fs::resize_file(p, 100); }, "shrank"},
  };
  for (const auto& c : cases) {
    for (const bool zip : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (zip ? ", zip" : ", kzqz"));
      TempDir t;
      fs::create_directories(t / "in" / "sub");
      // Larger than what is read ahead of its turn, so it is read after the change.
      write_file(t / "in" / "sub" / "big.bin", testing_support::pseudo_random_bytes(1 << 20, 5));
      kzq::Control control;
      // Fires when the entry for big.bin is reported, so the file changes after it was measured
      // but before its data is read.
      control.entry = [&](const kzq::EntryEvent& e) {
        if (e.name == "in/sub/big.bin") c.change(t / "in" / "sub" / "big.bin");
      };
      auto r = protect_inputs({t / "in"}, t / "out.kzqz", bytes_of(kPassphrase), zip, false, control);
      ASSERT_FALSE(r.ok());
      // The sentence names the file by its path inside the archive and says whether it grew or
      // shrank.
      EXPECT_EQ(r.error(), (CommandError{FailureKind::Other,
                                         "in/sub/big.bin " + std::string(c.how) + " while it was being archived."}));
      // Nothing but the input remains afterwards, in either format.
      EXPECT_EQ(listing(t.path()), (std::vector<std::string>{"in"}));
    }
  }
}

TEST(Protect, TemporaryFileIsHiddenBesideTheOutput) {
  TempDir t;
  write_file(t / "a.txt", "a");
  fs::create_directory(t / "out");
  std::vector<std::string> seen;
  kzq::Control control;
  // Each progress report takes a snapshot of the output folder, so the temporary file is seen
  // while the write is under way.
  control.progress = [&](uint64_t) { seen = listing(t / "out"); };
  auto r = protect({t / "a.txt"}, t / "out" / "report.kzqz", false, control);
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_EQ(seen.size(), 1u);
  const std::string& name = seen[0];
  // ".report.kzqz.x7Qa2b.partial" is 27 bytes: a dot, the 11-byte name, a dot, six characters and
  // ".partial". The checks then test each part by position: 13 bytes of prefix, six letters or
  // digits, and the suffix from byte 19.
  ASSERT_EQ(name.size(), std::string(".report.kzqz.x7Qa2b.partial").size());
  EXPECT_EQ(name.substr(0, 13), ".report.kzqz.");
  EXPECT_EQ(name.substr(19), ".partial");
  for (char c : name.substr(13, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  // Once finished, only the archive under its full name is left.
  EXPECT_EQ(listing(t / "out"), (std::vector<std::string>{"report.kzqz"}));
}

// The temporary name adds a dot, a dot, six letters and ".partial" to the output's name: a long name is
// cut (never inside a character) so that it still fits, and the archive gets its whole name. A name the
// folder cannot take at all is refused before anything is written, and so is a default name grown too
// long from its input's.
TEST(Protect, LongNamesStayWithinTheFolderLimit) {
  TempDir t;
  write_file(t / "a.txt", "alpha");
  // The folder's limit on the bytes in one name, which every case below is measured against.
  const size_t limit = kzq::platform::name_limit(t.path());
  ASSERT_GT(limit, 32u);
  // Builds a name exactly `bytes` long: whole copies of `fill` while they fit before ".kzqz", then
  // padding with 'x'. For a limit of 255 and a four-byte fill, that is 62 characters (248 bytes),
  // two 'x' and ".kzqz".
  const auto named = [](const std::string& fill, size_t bytes) {
    std::string name;
    while (name.size() + fill.size() + 5 <= bytes) name += fill;
    return name + std::string(bytes - 5 - name.size(), 'x') + ".kzqz";
  };
  struct Case {
    std::string what;
    std::string name;
  };
  // The temporary name adds 16 bytes: two dots, six characters and ".partial". So limit-16 just
  // fits, limit-15 is one byte over, and every longer name has to be cut.
  const Case cases[] = {
      {"temporary name just fits", named("a", limit - 16)},
      {"temporary name one byte over", named("b", limit - 15)},
      {"the longest name", named("c", limit)},
      {"two-byte characters", named("\xC3\xA9", limit)},
      {"four-byte characters", named("\xF0\x9F\x93\x81", limit)},
      {"bytes that are not UTF-8 grow when shown", named("\xFF", limit)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.name.size(), limit);
    std::vector<std::string> seen;
    kzq::Control control;
    control.progress = [&](uint64_t) { seen = partial_files(t.path()); };
    auto r = protect({t / "a.txt"}, t / c.name, false, control);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(fs::is_regular_file(t / c.name));
    ASSERT_EQ(seen.size(), 1u);
    // The cut temporary name stays within the limit, is valid UTF-8 even when the output name is
    // not, and still starts with the hiding dot.
    EXPECT_LE(seen[0].size(), limit);
    EXPECT_TRUE(kzq::is_utf8(seen[0])) << seen[0];
    EXPECT_EQ(seen[0].front(), '.');
    EXPECT_TRUE(partial_files(t.path()).empty());
  }

  // One byte over the folder's limit is refused before anything is written, with the limit given
  // in the sentence.
  const std::string too_long = named("d", limit + 1);
  auto refused = protect({t / "a.txt"}, t / too_long);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            (CommandError{FailureKind::Other, "The name of " + (t / too_long).string() +
                                                  " is too long: its folder takes names of at most " +
                                                  std::to_string(limit) + " bytes. Choose a shorter name."}));

  // Default names: an input whose name fits only without its ".txt" gets an archive name one byte longer.
  fs::create_directory(t / "long");
  // limit-5 'f' plus ".txt" is limit-1 bytes. With ".txt" swapped for ".kzqz" its default archive
  // name is exactly limit bytes, which fits.
  const fs::path fits = t / "long" / (std::string(limit - 5, 'f') + ".txt");
  // limit-4 'g' plus ".txt" is exactly limit bytes, so its default archive name comes to limit+1
  // and is refused.
  const fs::path grows = t / "long" / (std::string(limit - 4, 'g') + ".txt");
  write_file(fits, "fits");
  write_file(grows, "grows");
  auto fits_name = archive_path_for({fits}, false);
  ASSERT_TRUE(fits_name.ok());
  auto fitting = protect({fits}, *fits_name);
  ASSERT_TRUE(fitting.ok()) << fitting.error().message;
  EXPECT_TRUE(fs::is_regular_file(*fits_name));
  auto grows_name = archive_path_for({grows}, false);
  ASSERT_TRUE(grows_name.ok());
  auto grown = protect({grows}, *grows_name);
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error().message, "The name of " + grows_name->string() +
                                       " is too long: its folder takes names of at most " + std::to_string(limit) +
                                       " bytes. Choose a shorter name.");
  // Three entries: the two inputs and the archive of the one that fit; the refused archive was
  // never made.
  EXPECT_EQ(listing(t / "long").size(), 3u);
}

TEST(TreeWalks, CollectInputsNamesFilesInWalkOrder) {
  TempDir t;
  fs::create_directories(t / "in" / "a");
  fs::create_directories(t / "in" / "empty");
  write_file(t / "in" / "b.txt", "bb");
  write_file(t / "in" / "A.txt", "A");
  write_file(t / "in" / "a.txt", "");
  write_file(t / "in" / "a" / "z", "zzz");
  write_file(t / "solo", "12345");
  symlink_to(t / "solo", t / "in" / "link");
  // Inputs are walked in the order given. A missing input and a link to a file add no names, and
  // neither does the empty folder.
  ProgressModel model = collect_inputs({t / "solo", t / "in", t / "missing", t / "in" / "link"});
  // Siblings are sorted by byte ("A.txt" before "a"), and a folder's contents follow it at once,
  // which puts "in/a/z" before "in/a.txt".
  EXPECT_EQ(model.names, (std::vector<std::string>{"solo", "in/A.txt", "in/a/z", "in/a.txt", "in/b.txt"}));
  // Running end offsets of the files' bytes: 5 for solo, then +1 for A.txt gives 6, +3 for z gives
  // 9, +0 for the empty a.txt stays 9, and +2 for b.txt gives 11.
  EXPECT_EQ(model.ends, (std::vector<uint64_t>{5, 6, 9, 9, 11}));
  EXPECT_FALSE(model.total.has_value());
  EXPECT_EQ(model.outside_counter, nullptr);
  EXPECT_TRUE(collect_inputs({}).names.empty());
}

TEST(TreeWalks, CountFilesAndTreeSize) {
  TempDir t;
  fs::create_directories(t / "d" / "sub");
  write_file(t / "d" / "one", "1");
  write_file(t / "d" / "two", "22");
  write_file(t / "d" / "sub" / "three", "333");
  // The link points back at d from inside it, so a walk that followed links would loop.
  symlink_to(t / "d", t / "d" / "sub" / "loop");
  symlink_to(t / "d" / "one", t / "file-link");
  // Three files, of 1, 2 and 3 bytes, make a size of 6; the looping link is neither counted nor
  // followed.
  EXPECT_EQ(count_files(t / "d"), 3u);
  EXPECT_EQ(tree_size(t / "d"), 6u);
  EXPECT_EQ(count_files(t / "d" / "two"), 1u);
  EXPECT_EQ(tree_size(t / "d" / "two"), 2u);
  // A link given directly as the path counts no files and no size, and a missing path counts zero.
  EXPECT_EQ(count_files(t / "file-link"), 0u);
  EXPECT_EQ(tree_size(t / "d" / "sub" / "loop"), 0u);
  EXPECT_EQ(count_files(t / "missing"), 0u);
}
