#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "startup/launch.hpp"
#include "path_kinds.hpp"

namespace {

using contract::Launch;
using contract::LaunchAction;
using Args = std::vector<std::string>;

TEST(ParseLaunch, Table) {
  struct Case {
    Args args;
    Launch expected;
  };
  const auto protect = [](Args paths, bool classic = false) {
    return Launch{LaunchAction::Protect, std::move(paths), classic};
  };
  const auto open = [](Args paths) { return Launch{LaunchAction::Open, std::move(paths), false}; };
  const Case cases[] = {
      {{}, Launch{}},
      {{"encrypt"}, Launch{}},
      {{"encrypt-zip"}, Launch{}},
      {{"extract"}, Launch{}},
      {{"encrypt", "a.txt"}, protect({"a.txt"})},
      {{"encrypt-zip", "a.txt", "b"}, protect({"a.txt", "b"}, true)},
      {{"extract", "one.kzqz", "two.zip"}, open({"one.kzqz", "two.zip"})},
      {{"extract", "notes.pdf"}, open({"notes.pdf"})},
      {{"x/ARCHIVE.KZQZ"}, open({"x/ARCHIVE.KZQZ"})},
      {{"old.Zip"}, open({"old.Zip"})},
      {{"..zip"}, open({"..zip"})},
      {{"dir.zip/"}, open({"dir.zip/"})},
      {{"report.pdf"}, protect({"report.pdf"})},
      {{"README"}, protect({"README"})},
      {{".zip"}, protect({".zip"})},
      {{"x/.kzqz"}, protect({"x/.kzqz"})},
      {{".."}, protect({".."})},
      {{"a.zip", "b.kzqz"}, protect({"a.zip", "b.kzqz"})},
      {{"ENCRYPT", "a.txt"}, protect({"ENCRYPT", "a.txt"})},
      {{"--paths-from-stdin"}, protect({"--paths-from-stdin"})},
      {{"encrypt", "--paths-from-stdin", "b"}, protect({"--paths-from-stdin", "b"})},
      {{" spaced "}, protect({" spaced "})},
      // Shown as text these would name report\uFFFD.zip or another file: nothing is taken.
      {{"report\xE9.zip"}, Launch{}},
      {{"encrypt", "/d/a.txt", "/d/report\xE9.txt"}, Launch{}},
      {{"extract", "/d/\xFF.kzqz"}, Launch{}},
      {{"report\xEF\xBF\xBD.zip"}, open({"report\xEF\xBF\xBD.zip"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(startup::parse_launch(c.args), c.expected);
  }
}

// One path alone is opened when it names an archive and encrypted otherwise, by the table every reader
// of paths shares; "a.zip/." is the same path as "a.zip/" and is opened too.
TEST(ParseLaunch, OnePathOpensWhenTheTableSaysArchive) {
  for (const testing_support::PathKind& row : testing_support::path_kinds()) {
    SCOPED_TRACE(row.path);
    const Launch launch = startup::parse_launch({row.path});
    EXPECT_EQ(launch.action, row.is == "archive" ? LaunchAction::Open : LaunchAction::Protect);
    EXPECT_EQ(launch.paths, Args{row.path});
  }
}

// Writes input to a pipe from another thread and reads it back as paths.
Args paths_from(const std::string& input, const std::string& verb = "encrypt") {
  // The reader may stop short of the input: the writer then sees EPIPE, not a signal that ends the test.
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;  // the reader stopped at the limit
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  Args out = startup::read_stdin_paths(verb, fds[0]);
  close(fds[0]);
  writer.join();
  return out;
}

TEST(ReadStdinPaths, Table) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    Args expected;
  };
  const Case cases[] = {
      {"", {"encrypt"}},
      {"/a b/c.txt\r\n\r\n/d/e", {"encrypt", "/a b/c.txt", "/d/e"}},
      {"one\n\ntwo\n", {"encrypt", "one", "two"}},
      {"last\r", {"encrypt", "last\r"}},
      {"mid\rdle\n", {"encrypt", "mid\rdle"}},
      {"  blank edges  \n   \n", {"encrypt", "  blank edges  ", "   "}},
      // Lines that can be no path are kept as read: the launch refuses the list whole and names them.
      {"first\nsecond\nth\xffird\r\nfourth\n", {"encrypt", "first", "second", "th\xffird", "fourth"}},
      {"caf\xC3\xA9\n", {"encrypt", "caf\xC3\xA9"}},
      {"/etc\0/nope\n/later\n"s, {"encrypt", "/etc\0/nope"s, "/later"}},
      {"first\n/etc/hostname\0/../x\nlater\n"s, {"encrypt", "first", "/etc/hostname\0/../x"s, "later"}},
      {"first\nlast\0"s, {"encrypt", "first", "last\0"s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(paths_from(c.input), c.expected);
  }
}

// A list read from standard input is taken whole or not at all, as one on the command line is: a line
// that can be no path (not UTF-8, or holding a NUL, which every system call would take for the path's
// end) leaves the program with nothing to do, and is named in the notice.
TEST(LaunchFromStandardInput, ALineThatCanBeNoPathRefusesTheWholeList) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string input;
    Launch expected;
    Args refused;
    size_t listed;  // the lines the notice counts
  };
  const Case cases[] = {
      {"good lines", "/d/one\r\n/d/two\n", Launch{LaunchAction::Protect, {"/d/one", "/d/two"}, false}, {}, 2},
      {"the third line is not UTF-8", "/d/one\n/d/two\n/d/th\xffree\n/d/four\n", Launch{}, {"/d/th\xffree"}, 4},
      {"the first line is not UTF-8", "/d/\xe9\n/d/two\n", Launch{}, {"/d/\xe9"}, 2},
      {"a line with a NUL", "/d/one\n/etc/hostname\0/../x\n/d/three\n"s, Launch{}, {"/etc/hostname\0/../x"s}, 3},
      {"a last line with a NUL and no line end", "/d/one\n/d/last\0"s, Launch{}, {"/d/last\0"s}, 2},
      {"two bad lines", "/d/\xff\n/d/ok\n/d/\xfe\n", Launch{}, {"/d/\xff", "/d/\xfe"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
    close(fds[1]);
    const char* argv[] = {"parcelry", "encrypt", "--paths-from-stdin"};
    const Args args = startup::launch_arguments(3, argv, fds[0]);
    close(fds[0]);
    EXPECT_EQ(startup::parse_launch(args), c.expected);
    EXPECT_EQ(startup::refused_arguments(args), c.refused);
    EXPECT_EQ(startup::listed_paths(args), c.listed);
  }
}

// The notice of a refused launch counts the paths it was given: the verb is none of them.
TEST(ListedPaths, EveryArgumentButTheVerb) {
  const std::pair<Args, size_t> cases[] = {
      {{}, 0},
      {{"encrypt"}, 0},
      {{"encrypt", "bad\xffname", "photos"}, 2},
      {{"encrypt-zip", "a"}, 1},
      {{"extract", "a.zip", "b.zip"}, 2},
      {{"ENCRYPT", "a"}, 2},
      {{"a", "b\xff", "c"}, 3},
  };
  for (const auto& [args, listed] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(startup::listed_paths(args), listed);
  }
}

TEST(ReadStdinPaths, StopsAtTheLimit) {
  // Written out, not taken from the code, so that a limit moved by one byte fails here.
  constexpr size_t kLimit = 16'777'216;
  const std::string head = "first\n";
  const auto filler = [&](size_t n) { return std::string(n, 'a'); };
  struct Case {
    const char* what;
    std::string input;
    Args expected;
  };
  const Case cases[] = {
      {"a line that ends exactly at the limit is kept",
       head + filler(kLimit - head.size() - 1) + "\nnever\n",
       {"encrypt", "first", filler(kLimit - head.size() - 1)}},
      {"a line whose \"\\n\" lies just past the limit is cut, so dropped",
       head + filler(kLimit - head.size()) + "\nnever\n",
       {"encrypt", "first"}},
      {"a line the limit cuts is dropped, though what was read of it is UTF-8",
       head + filler(kLimit - head.size() - 3) + "bcd-beyond\nnever\n",
       {"encrypt", "first"}},
      {"input that ends at the limit without \"\\n\" may have been cut",
       head + filler(kLimit - head.size()),
       {"encrypt", "first"}},
      {"a limit that splits a character", head + filler(kLimit - head.size() - 1) + "\xC3\xA9", {"encrypt", "first"}},
      {"a last line without \"\\n\" short of the limit is kept",
       head + filler(kLimit - head.size() - 1),
       {"encrypt", "first", filler(kLimit - head.size() - 1)}},
  };
  for (const Case& c : cases) {
    const Args got = paths_from(c.input);
    // Lines of 16 MiB are compared, not printed.
    std::string sizes;
    for (const std::string& path : got) sizes += " " + std::to_string(path.size());
    EXPECT_TRUE(got == c.expected) << c.what << "; got paths of these sizes:" << sizes;
  }
}

TEST(LaunchArguments, StandardInputIsReadOnlyForAVerbAndTheSwitch) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "p1\np2\n", 6), 6);
  close(fds[1]);
  const char* three[] = {"parcelry", "encrypt", "--paths-from-stdin", "x"};
  EXPECT_EQ(startup::launch_arguments(4, three, fds[0]), (Args{"encrypt", "--paths-from-stdin", "x"}));
  const char* alone[] = {"parcelry", "--paths-from-stdin"};
  EXPECT_EQ(startup::launch_arguments(2, alone, fds[0]), (Args{"--paths-from-stdin"}));
  const char* pair[] = {"parcelry", "extract", "--paths-from-stdin"};
  EXPECT_EQ(startup::launch_arguments(3, pair, fds[0]), (Args{"extract", "p1", "p2"}));
  close(fds[0]);

  int empty[2];
  ASSERT_EQ(pipe(empty), 0);
  close(empty[1]);
  const char* encrypt[] = {"parcelry", "encrypt", "--paths-from-stdin"};
  EXPECT_EQ(startup::parse_launch(startup::launch_arguments(3, encrypt, empty[0])), contract::Launch{});
  close(empty[0]);
}

}  // namespace
