/*
 * Tests walk_inputs and plan_inputs on real temporary folders, along with the path-name helpers,
 * the UTF-8 checks and tar_mtime. walk collects every entry walk_inputs hands to its callback.
 * expect_refused runs plan_inputs and then walk_inputs on the same inputs and needs the same error
 * case and text from both, so the counting pass and the walk refuse alike. The cases cover the
 * order of entries, names, refused kinds of input, I/O and permission errors, failures and cancel
 * partway through, and modification times.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "kzq/path_name.hpp"
#include "kzq/utf8.hpp"
#include "kzq/walk.hpp"
#include "test_support.hpp"

using namespace kzq;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

struct Walked {
  // names and entries run in parallel, in the order the walk handed them out.
  std::vector<std::string> names;
  std::vector<InputEntry> entries;
};

ArchiveResult<Walked> walk(const std::vector<fs::path>& inputs, const Control& control = Control{}) {
  Walked w;
  // The callback never fails, so any error comes from walk_inputs itself.
  auto r = walk_inputs(
      inputs,
      [&](const InputEntry& e) -> ArchiveResult<void> {
        w.names.push_back(e.name);
        w.entries.push_back(e);
        return {};
      },
      control);
  if (!r) return std::move(r).error();
  return w;
}

void expect_refused(const std::vector<fs::path>& inputs, ArchiveError::Case kind, const std::string& text) {
  auto plan = plan_inputs(inputs, Control{});
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().is(kind)) << plan.error().variant_name();
  // For the Io case text() is empty, which is why a missing input expects "".
  EXPECT_EQ(plan.error().text(), text);
  auto walked = walk(inputs);
  ASSERT_FALSE(walked);
  EXPECT_TRUE(walked.error().is(kind)) << walked.error().variant_name();
  EXPECT_EQ(walked.error().text(), text);
}

}  // namespace

TEST(PathFileName, ComponentRules) {
  struct {
    const char* path;
    // A nullptr means path_file_name must return no value.
    const char* name;  // nullptr: none
  } cases[] = {
      {"a", "a"},           {"dir/", "dir"}, {"dir//", "dir"}, {"dir/.", "dir"},       {"dir/./", "dir"},
      {"/x/data/", "data"}, {"./a", "a"},    {"a/./b", "b"},   {"", nullptr},          {"/", nullptr},
      {"//", nullptr},      {".", nullptr},  {"./", nullptr},  {"..", nullptr},        {"a/..", nullptr},
      {"a/../", nullptr},   {"/.", nullptr}, {"...", "..."},   {".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto name = path_file_name(c.path);
    if (c.name == nullptr) {
      // The message is built only when the check fails, that is when name holds a value, so *name
      // is valid there.
      EXPECT_FALSE(name.has_value()) << *name;
    } else {
      ASSERT_TRUE(name.has_value());
      EXPECT_EQ(*name, c.name);
    }
  }
  // The last named component is replaced and a trailing separator dropped: "/x/out/" gives
  // "/x/.n", and "out" gives ".n".
  EXPECT_EQ(path_with_file_name("/x/out/", ".n"), fs::path("/x/.n"));
  EXPECT_EQ(path_with_file_name("out", ".n"), fs::path(".n"));
  EXPECT_EQ(path_with_file_name("/out", ".n"), fs::path("/.n"));
  // A path ends as a folder when a trailing separator or "/." follows a component. A bare "." or
  // "..", root, and "a/.." without a slash do not.
  for (const char* folder : {"dir/", "dir/.", "dir/./", "dir//", "./", "a/../"}) {
    EXPECT_TRUE(path_ends_as_folder(folder)) << folder;
  }
  for (const char* other : {"dir", "a/./b", "/", "", ".", "a/..", "..."}) {
    EXPECT_FALSE(path_ends_as_folder(other)) << other;
  }
}

TEST(Utf8, StrictChecksAndLossyDisplay) {
  EXPECT_TRUE(is_utf8("plain \xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80"));
  // Rejected: overlong forms, an encoded surrogate, a value past U+10FFFF, the byte 0xFF, and a
  // lead byte with no continuation.
  for (const char* bad : {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\xC3"}) {
    EXPECT_FALSE(is_utf8(bad)) << testing::PrintToString(bad);
  }
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  // One replacement per maximal ill-formed part.
  EXPECT_EQ(utf8_lossy("\xE2\x82"
                       "A"),
            "\xEF\xBF\xBD"
            "A");
  // ED cannot be followed by A0 in well-formed UTF-8, so each of the three bytes is its own
  // ill-formed part and gets its own replacement.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // A limit of 3 would split the two-byte é, so the prefix backs off to 2 bytes. A limit of 4
  // takes it whole.
  EXPECT_EQ(utf8_prefix_length("ab\xC3\xA9", 3), 2u);
  EXPECT_EQ(utf8_prefix_length("ab\xC3\xA9", 4), 4u);
}

TEST(InputWalk, OrderOfInputsAndOfChildren) {
  TempDir tmp;
  const fs::path folder = tmp / "folder";
  fs::create_directories(folder / "a" / "z");
  write_file(folder / "b.txt", "b");
  write_file(folder / "A.txt", "A");
  write_file(folder / "a.txt", "a");
  write_file(folder / "a" / "inner.txt", "i");
  write_file(folder / "a" / "z" / "deep.txt", "d");
  write_file(folder / "a-b", "dash sorts before '.' and after the prefix");
  write_file(tmp / "b", "2");
  write_file(tmp / "a", "1");

  auto w = walk({tmp / "b", folder, tmp / "a"});
  ASSERT_TRUE(w) << w.error().message();
  // Inputs keep their given order. Children sort by bytes and a folder's subtree follows it
  // directly: "A" (0x41) precedes "a", and "a-b" ('-' 0x2D) precedes "a.txt" ('.' 0x2E). Folders
  // end in "/".
  const std::vector<std::string> expected = {
      "b",
      "folder/",
      "folder/A.txt",
      "folder/a/",
      "folder/a/inner.txt",
      "folder/a/z/",
      "folder/a/z/deep.txt",
      "folder/a-b",
      "folder/a.txt",
      "folder/b.txt",
      "a",
  };
  EXPECT_EQ(w->names, expected);

  // Files carry their source path and size; folders do not.
  const InputEntry& b_txt = w->entries[9];
  EXPECT_FALSE(b_txt.is_dir);
  EXPECT_EQ(b_txt.source, folder / "b.txt");
  EXPECT_EQ(b_txt.size, 1u);
  EXPECT_TRUE(w->entries[1].is_dir);
  EXPECT_EQ(w->entries[1].size, 0u);
  EXPECT_TRUE(w->entries[1].modified.has_value());
}

TEST(InputWalk, PlanCountsEntriesAndBytes) {
  TempDir tmp;
  fs::create_directory(tmp / "f");
  write_file(tmp / "f" / "ten", std::string(10, 'x'));
  write_file(tmp / "f" / "twenty", std::string(20, 'y'));
  auto plan = plan_inputs(std::vector<fs::path>{tmp / "f"}, Control{});
  ASSERT_TRUE(plan) << plan.error().message();
  // Three entries are the folder and its two files. Only the files add to bytes: 10 + 20 = 30.
  EXPECT_EQ(plan->entries, 3u);
  EXPECT_EQ(plan->bytes, 30u);
}

TEST(InputWalk, InputNames) {
  TempDir tmp;
  fs::create_directories(tmp / "x");
  fs::create_directories(tmp / "y");
  fs::create_directories(tmp / "data");
  write_file(tmp / "x" / "one.txt", "1");
  write_file(tmp / "y" / "one.txt", "2");
  write_file(tmp / "x" / "One.txt", "3");

  // Two inputs with the same last name are refused by both passes.
  expect_refused({tmp / "x" / "one.txt", tmp / "y" / "one.txt"}, ArchiveError::Case::InvalidInput,
                 "two inputs are both named one.txt");
  // Names that differ in letter case only are different names.
  auto cased = walk({tmp / "x" / "One.txt", tmp / "y" / "one.txt"});
  ASSERT_TRUE(cased) << cased.error().message();
  EXPECT_EQ(cased->names, (std::vector<std::string>{"One.txt", "one.txt"}));

  // The refusal names the input as it was given, including a whole path ending in "..".
  expect_refused({"/"}, ArchiveError::Case::InvalidInput, "/ has no file name");
  expect_refused({tmp / "x" / ".."}, ArchiveError::Case::InvalidInput,
                 (tmp / "x" / "..").string() + " has no file name");

  // A trailing separator does not hide the name.
  for (const std::string suffix : {"/", "/.", "//"}) {
    // Each of "/", "/." and "//" after the folder still gives the entry "data/".
    auto w = walk({fs::path((tmp / "data").native() + suffix)});
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(w->names, std::vector<std::string>{"data/"});
  }
  EXPECT_EQ(*input_archive_name(tmp / "data" / "."), "data");
}

TEST(InputWalk, UnsafeAndNonUtf8NamesAreRefused) {
  TempDir tmp;
  fs::create_directory(tmp / "folder");
  write_file(tmp / "folder" / "CON.txt", "x");
  // Names such as CON.txt and a:b are refused, and the message gives only the name.
  expect_refused({tmp / "folder"}, ArchiveError::Case::InvalidInput, "CON.txt cannot be stored safely");

  write_file(tmp / "a:b", "x");
  expect_refused({tmp / "a:b"}, ArchiveError::Case::InvalidInput, "a:b cannot be stored safely");

  // Names from a listing are quoted with their control characters escaped.
  fs::create_directory(tmp / "ctl");
  write_file(tmp / "ctl" / "a\x1b[2Jb\nc", "x");
  // ESC is shown as \x1b and the newline as \x0a, so the message cannot drive a terminal.
  expect_refused({tmp / "ctl"}, ArchiveError::Case::InvalidInput, "a\\x1b[2Jb\\x0ac cannot be stored safely");

  fs::create_directory(tmp / "latin");
  write_file(tmp / "latin" / "caf\xE9", "x");
  // The byte 0xE9 alone is not UTF-8. The message gives the folder path and shows the name with a
  // replacement character.
  expect_refused({tmp / "latin"}, ArchiveError::Case::InvalidInput,
                 (tmp / "latin").string() + "/caf\xEF\xBF\xBD is not a UTF-8 name");
}

TEST(InputWalk, SymbolicLinksAreRefusedAtAnyDepth) {
  TempDir tmp;
  fs::create_directories(tmp / "folder" / "sub");
  write_file(tmp / "target", "t");
  ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "folder" / "sub" / "link").c_str()), 0);
  // A link two levels down is reported by its path inside the archive and refused as Unsupported.
  expect_refused({tmp / "folder"}, ArchiveError::Case::Unsupported,
                 "folder/sub/link is a symbolic link, which is not archived");

  fs::create_directory(tmp / "real");
  ASSERT_EQ(::symlink((tmp / "real").c_str(), (tmp / "dirlink").c_str()), 0);
  // Also when written with a trailing separator, which would make the system follow it.
  for (const std::string suffix : {"", "/", "/."}) {
    SCOPED_TRACE(suffix);
    expect_refused({fs::path((tmp / "dirlink").native() + suffix)}, ArchiveError::Case::Unsupported,
                   "dirlink is a symbolic link, which is not archived");
  }
}

TEST(InputWalk, FifoAmongInputsIsRefusedWithoutOpeningIt) {
  TempDir tmp;
  write_file(tmp / "before", "b");
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  // Nobody ever writes to the FIFO: opening it for reading would wait forever.
  expect_refused({tmp / "before", tmp / "pipe"}, ArchiveError::Case::Unsupported,
                 "pipe is not a regular file or folder, which is not archived");
  fs::create_directory(tmp / "folder");
  ASSERT_EQ(::mkfifo((tmp / "folder" / "pipe").c_str(), 0600), 0);
  expect_refused({tmp / "folder"}, ArchiveError::Case::Unsupported,
                 "folder/pipe is not a regular file or folder, which is not archived");
  // A character device is refused too, named by its last component.
  expect_refused({"/dev/null"}, ArchiveError::Case::Unsupported,
                 "null is not a regular file or folder, which is not archived");
}

TEST(InputWalk, MissingInputAndUnreadableFolderAreIoErrors) {
  TempDir tmp;
  expect_refused({tmp / "missing"}, ArchiveError::Case::Io, "");
  auto plan = plan_inputs(std::vector<fs::path>{tmp / "missing"}, Control{});
  // A missing input is an Io error whose kind is NotFound.
  EXPECT_EQ(plan.error().io_error().kind(), IoKind::NotFound);
  const auto user = testing_support::unprivileged_user();
  // The permission case needs a user other than root, so the test is skipped when none can be
  // used.
  if (!user) GTEST_SKIP() << "the tests run as root and there is no user \"nobody\" to drop to";
  fs::create_directory(tmp / "locked");
  testing_support::hand_over(tmp.path(), *user);
  // With no permissions at all, the locked folder cannot be listed by that user.
  fs::permissions(tmp / "locked", fs::perms::none);
  const std::string answer = testing_support::run_as(*user, [&] {
    auto described = [](const auto& result) -> std::string {
      if (result) return "walked";
      if (!result.error().is(ArchiveError::Case::Io)) return "not an I/O error: " + result.error().text();
      return result.error().io_error().display();
    };
    const std::vector<fs::path> inputs{tmp / "locked"};
    return described(plan_inputs(inputs, Control{})) + " / " + described(walk(inputs));
  });
  // The folder is named, as a failure on the archive names the archive.
  const std::string denied = (tmp / "locked").string() + ": " + IoError::from_os(EACCES).display();
  // Both passes must give the same text: the folder's path, a colon, then the OS message for
  // EACCES.
  EXPECT_EQ(answer, denied + " / " + denied);
}

TEST(InputWalk, FailuresEndTheWalkAndEntriesHandedOutStayHandedOut) {
  TempDir tmp;
  fs::create_directory(tmp / "f");
  write_file(tmp / "f" / "a", "a");
  write_file(tmp / "f" / "b", "b");
  std::vector<std::string> seen;
  auto r = walk_inputs(
      std::vector<fs::path>{tmp / "f"},
      [&](const InputEntry& e) -> ArchiveResult<void> {
        seen.push_back(e.name);
        // An error from the callback ends the walk at once and comes out unchanged, so f/b is
        // never handed out.
        if (e.name == "f/a") return ArchiveError::invalid_input("stop");
        return {};
      },
      Control{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "stop");
  EXPECT_EQ(seen, (std::vector<std::string>{"f/", "f/a"}));
}

TEST(InputWalk, CancelIsCheckedBeforeEveryEntry) {
  TempDir tmp;
  fs::create_directory(tmp / "f");
  write_file(tmp / "f" / "a", "a");
  write_file(tmp / "f" / "b", "b");
  std::atomic<uint8_t> cancel{0};
  Control control;
  control.cancel = &cancel;
  std::vector<std::string> seen;
  auto r = walk_inputs(
      std::vector<fs::path>{tmp / "f"},
      [&](const InputEntry& e) -> ArchiveResult<void> {
        seen.push_back(e.name);
        // The flag is set while f/a is handled, and the check before the next entry stops the
        // walk. The later plan_inputs with the flag still set is cancelled at once.
        if (e.name == "f/a") cancel = 1;
        return {};
      },
      control);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ArchiveError::Case::Cancelled));
  EXPECT_EQ(seen, (std::vector<std::string>{"f/", "f/a"}));
  auto plan = plan_inputs(std::vector<fs::path>{tmp / "f"}, control);
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().is(ArchiveError::Case::Cancelled));
}

TEST(InputWalk, ModifiedTimeIsTheFilesLastWriteTime) {
  TempDir tmp;
  write_file(tmp / "old", "x");
  // times[1] is the modification time: 86400 seconds before the epoch plus 250000 µs, which the
  // walk reports as 250000000 ns.
  struct timeval times[2] = {{0, 0}, {-86400, 250000}};  // 1969-12-31
  ASSERT_EQ(::utimes((tmp / "old").c_str(), times), 0);
  auto w = walk({tmp / "old"});
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->entries[0].modified.has_value());
  EXPECT_EQ(w->entries[0].modified->sec, -86400);
  EXPECT_EQ(w->entries[0].modified->nsec, 250000000u);
  // A time before the epoch gives 0 for tar.
  EXPECT_EQ(tar_mtime(w->entries[0].modified), 0u);
}

TEST(TarMtime, Cases) {
  EXPECT_EQ(tar_mtime(std::nullopt), 0u);
  // Negative times and the epoch give 0. Nanoseconds are dropped, so 1700000000.999999999 gives
  // 1700000000. 2^40 passes through, beyond 32 bits.
  EXPECT_EQ(tar_mtime(FileTime{-1, 999999999}), 0u);
  EXPECT_EQ(tar_mtime(FileTime{0, 0}), 0u);
  EXPECT_EQ(tar_mtime(FileTime{1700000000, 999999999}), 1700000000u);
  EXPECT_EQ(tar_mtime(FileTime{int64_t{1} << 40, 0}), uint64_t{1} << 40);
}
