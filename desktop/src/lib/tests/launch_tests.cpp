/*
 * Checks how start-up arguments become a launch intent: parse_launch on argument lists,
 * read_stdin_paths on text fed through a pipe, and launch_arguments, which swaps a verb followed
 * by the stdin switch for the verb and the paths it reads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "lib/launch.hpp"

namespace {

using commands::Launch;
using commands::LaunchAction;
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
  // A verb alone gives no intent and encrypt-zip sets the classic flag. Without a verb, one path
  // ending in .zip or .kzqz, in any case and before a trailing slash, opens; a name that is only
  // the extension, two paths, an upper-case verb or the stdin switch all protect.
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
      {{"bad\xff.zip"}, open({"bad\xEF\xBF\xBD.zip"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(lib::parse_launch(c.args), c.expected);
  }
}

// Writes input to a pipe from another thread and reads it back as paths.
Args paths_from(const std::string& input, const std::string& verb = "encrypt") {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Both ends are closed and the writer joined before returning, so the by-reference capture stays
  // valid; closing the read end first makes a writer stuck on a full pipe fail its write and end.
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;  // the reader stopped at the limit
      done += static_cast<size_t>(n);
    }
    close(fds[1]);
  });
  Args out = lib::read_stdin_paths(verb, fds[0]);
  close(fds[0]);
  writer.join();
  return out;
}

TEST(ReadStdinPaths, Table) {
  struct Case {
    std::string input;
    Args expected;
  };
  // Only LF or CRLF ends a line: a lone CR stays in the path, and a line of spaces is kept, since
  // only empty lines are skipped; the line with \xff and all after it are dropped.
  const Case cases[] = {
      {"", {"encrypt"}},
      {"/a b/c.txt\r\n\r\n/d/e", {"encrypt", "/a b/c.txt", "/d/e"}},
      {"one\n\ntwo\n", {"encrypt", "one", "two"}},
      {"last\r", {"encrypt", "last\r"}},
      {"mid\rdle\n", {"encrypt", "mid\rdle"}},
      {"  blank edges  \n   \n", {"encrypt", "  blank edges  ", "   "}},
      {"first\nsecond\nth\xffird\nfourth\n", {"encrypt", "first", "second"}},
      {"caf\xC3\xA9\n", {"encrypt", "caf\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(paths_from(c.input), c.expected);
  }
}

TEST(ReadStdinPaths, StopsAtTheLimit) {
  // A line cut at the limit is taken when what was read of it is UTF-8...
  std::string input = "first\n";
  input += std::string(lib::kStdinLimit - input.size() - 3, 'a');
  input += "bcd-beyond\nnever\n";
  Args got = paths_from(input);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "first");
  // With L as kStdinLimit, the 6 bytes of "first\n" plus L - 9 'a's leave 3 bytes of room, so the
  // cut line is the 'a's and "bcd", L - 6 bytes.
  EXPECT_EQ(got[2].size(), lib::kStdinLimit - 6);
  EXPECT_TRUE(got[2].ends_with("abcd"));

  // ...and dropped when the limit splits a character.
  std::string split = "first\n";
  // Here the 'a's end at byte L - 1, so only the first byte of the two-byte character fits and the
  // cut line goes.
  split += std::string(lib::kStdinLimit - split.size() - 1, 'a');
  split += "\xC3\xA9";
  EXPECT_EQ(paths_from(split), (Args{"encrypt", "first"}));
}

TEST(LaunchArguments, StandardInputIsReadOnlyForAVerbAndTheSwitch) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "p1\np2\n", 6), 6);
  close(fds[1]);
  const char* three[] = {"parcelry", "encrypt", "--paths-from-stdin", "x"};
  // With a path after the switch, or no verb before it, the arguments come back unchanged and the
  // pipe stays unread, which the third call shows by still getting p1 and p2.
  EXPECT_EQ(lib::launch_arguments(4, three, fds[0]), (Args{"encrypt", "--paths-from-stdin", "x"}));
  const char* alone[] = {"parcelry", "--paths-from-stdin"};
  EXPECT_EQ(lib::launch_arguments(2, alone, fds[0]), (Args{"--paths-from-stdin"}));
  const char* pair[] = {"parcelry", "extract", "--paths-from-stdin"};
  EXPECT_EQ(lib::launch_arguments(3, pair, fds[0]), (Args{"extract", "p1", "p2"}));
  close(fds[0]);

  int empty[2];
  ASSERT_EQ(pipe(empty), 0);
  close(empty[1]);
  const char* encrypt[] = {"parcelry", "encrypt", "--paths-from-stdin"};
  // A verb with empty input becomes the verb alone, which is no intent.
  EXPECT_EQ(lib::parse_launch(lib::launch_arguments(3, encrypt, empty[0])), commands::Launch{});
  close(empty[0]);
}

}  // namespace
