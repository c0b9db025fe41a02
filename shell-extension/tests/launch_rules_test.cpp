// The rules under the menu, tested directly: the command-line estimate and the standard-input form,
// the extension rule, the two text conversions, and the writer that gives up on a stalled reader.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "launch.hpp"
#include "path_kinds.hpp"
#include "selection.hpp"
#include "test_support.hpp"
#include "utf16.hpp"

namespace shell_ext {
namespace {

namespace fs = std::filesystem;

// A path of exactly `units` ASCII characters, slash included, so its byte count and its UTF-16
// unit count are both `units`.
std::string path_of_units(size_t units) { return "/" + std::string(units - 1, 'p'); }

// Each UTF-8 lead byte counts one unit, and a four-byte lead counts two because its character
// needs a surrogate pair.
TEST(LaunchArguments, UnitsAreCountedFromLeadBytes) {
  EXPECT_EQ(utf16_units(""), 0u);
  EXPECT_EQ(utf16_units("/tmp/abc"), 8u);
  EXPECT_EQ(utf16_units("\xC3\xA9"), 1u);          // é
  EXPECT_EQ(utf16_units("\xE2\x82\xAC"), 1u);      // €
  EXPECT_EQ(utf16_units("\xF0\x9F\x98\x80"), 2u);  // outside the BMP
}

// Each pair of cases sits either side of a total of 30,000 when every path costs its UTF-16 units
// plus three. 29,997 + 3, 300 × (97 + 3), 29,995 + 2 + 3 and 10,000 × 3 stay on the command line;
// one unit or one path more goes to standard input.
TEST(LaunchArguments, ThirtyThousandUnitsIsTheLastCommandLine) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    bool on_stdin;
  };
  std::vector<std::string> p300(300, path_of_units(97)), p301(301, path_of_units(97));
  const Case cases[] = {
      {"one path of 29,997 units", {path_of_units(29997)}, false},
      {"one path of 29,998 units", {path_of_units(29998)}, true},
      {"300 paths of 97 units", p300, false},
      {"301 paths of 97 units", p301, true},
      {"29,995 units and one non-BMP character", {path_of_units(29995) + "\xF0\x9F\x98\x80"}, false},
      {"29,996 units and one non-BMP character", {path_of_units(29996) + "\xF0\x9F\x98\x80"}, true},
      {"empty paths count three each", std::vector<std::string>(10000, ""), false},
      {"one more empty path", std::vector<std::string>(10001, ""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<LaunchArguments> launch = build_launch_arguments(0, c.paths);
    ASSERT_TRUE(launch);
    if (c.on_stdin) {
      EXPECT_EQ(launch->args, std::vector<std::string>({"encrypt", "--paths-from-stdin"}));
      std::string lines;
      for (const std::string& p : c.paths) lines += p + "\n";
      // Standard input carries every path followed by "\n", the last one included.
      EXPECT_EQ(launch->stdin_text, lines);
    } else {
      std::vector<std::string> expected = {"encrypt"};
      expected.insert(expected.end(), c.paths.begin(), c.paths.end());
      EXPECT_EQ(launch->args, expected);
      EXPECT_FALSE(launch->stdin_text);
    }
  }
}

// Verbs 0 and 1 need at least one path, verb 2 needs exactly one archive, and verb 3 is refused
// even for an archive.
TEST(LaunchArguments, EachVerbTakesOnlyTheSelectionsThatSuitIt) {
  EXPECT_FALSE(build_launch_arguments(0, {}));
  EXPECT_FALSE(build_launch_arguments(1, {}));
  EXPECT_FALSE(build_launch_arguments(2, {}));
  EXPECT_FALSE(build_launch_arguments(2, {"/a.zip", "/b.zip"}));
  EXPECT_FALSE(build_launch_arguments(2, {"/a.tar"}));
  EXPECT_FALSE(build_launch_arguments(3, {"/a.zip"}));
  EXPECT_EQ(build_launch_arguments(1, {"/a", "/b"})->args, std::vector<std::string>({"encrypt-zip", "/a", "/b"}));
  EXPECT_EQ(build_launch_arguments(2, {"/a.ZiP"})->args, std::vector<std::string>({"extract", "/a.ZiP"}));
  // An archive path too long for the command line still goes through standard input.
  std::string long_archive = path_of_units(29996) + ".kzqz";
  // 29,996 + 5 units of ".kzqz" + 3 = 30,004, past the command-line total.
  std::optional<LaunchArguments> launch = build_launch_arguments(2, {long_archive});
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->args, std::vector<std::string>({"extract", "--paths-from-stdin"}));
  EXPECT_EQ(launch->stdin_text, long_archive + "\n");
}

// filler costs 29,998, so any second path sends the list to standard input. There a "\n" or a
// final "\r" is refused, while an inner "\r" is kept.
TEST(LaunchArguments, LineBreaksOnlyMatterOnStandardInput) {
  EXPECT_EQ(build_launch_arguments(0, {"/a\nb", "/c\r"})->args, std::vector<std::string>({"encrypt", "/a\nb", "/c\r"}));
  std::string filler = path_of_units(29995);
  EXPECT_FALSE(build_launch_arguments(0, {filler, "/a\nb"}));
  EXPECT_FALSE(build_launch_arguments(0, {filler, "/c\r"}));
  std::optional<LaunchArguments> inner_cr = build_launch_arguments(0, {filler, "/c\rd"});
  ASSERT_TRUE(inner_cr);
  EXPECT_EQ(inner_cr->stdin_text, filler + "\n/c\rd\n");
}

TEST(LaunchArguments, StandardInputPastSixteenMebibytesIsRefused) {
  // The program reads 16,777,216 bytes of its input at most; lines of 4,096 bytes with their "\n".
  constexpr size_t kLimit = 16'777'216;
  // 4,096 lines of 4,095 bytes plus "\n" make exactly 16,777,216 bytes; one more byte on the last
  // path goes over.
  const std::vector<std::string> fits(kLimit / 4096, path_of_units(4095));
  std::optional<LaunchArguments> launch = build_launch_arguments(0, fits);
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->stdin_text->size(), kLimit);
  std::vector<std::string> one_byte_more = fits;
  one_byte_more.back() += "x";
  EXPECT_FALSE(build_launch_arguments(0, one_byte_more));
}

// Trailing "/" and "/." are stripped first, so "a.zip/" and "a.zip/." still give "zip"; "/" and ""
// have no last component.
TEST(SelectionRules, ExtensionOfTheLastComponent) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"/home/u/report.KZQZ", "KZQZ"},
      {"/home/u/a.tar.zip", "zip"},
      {"/home/u/.zip", std::nullopt},
      {"/home/u/..zip", "zip"},
      {"/home/u/name.", ""},
      {"/home/u/noext", std::nullopt},
      {"/home/u.d/noext", std::nullopt},
      {"/home/u/..", std::nullopt},
      {"/home/u/a.zip/", "zip"},
      {"/home/u/a.zip/.", "zip"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"a.zip", "zip"},
  };
  for (const auto& [path, ext] : cases) EXPECT_EQ(path_extension(path), ext) << path;
}

// The extension keeps its own copy of the rule, held to the table the desktop program's tests read.
TEST(SelectionRules, ExtractSuitsOnePathThatTheTableCallsArchive) {
  // Each row's path is tested alone, so the one-path rule is met and only the extension decides.
  for (const testing_support::PathKind& row : testing_support::path_kinds()) {
    EXPECT_EQ(suits_extract({row.path}), row.is == "archive") << row.path;
  }
}

TEST(TextConversion, StrictUtf16RefusesUnpairedSurrogates) {
  // D83D DE00 is one valid pair. Each bad case has a surrogate without a partner: a high one
  // before the terminator or before text, a lone low one, or a high one followed by another high.
  const char16_t smile[] = {u'a', 0xD83D, 0xDE00, u'\u00E9', 0};
  EXPECT_EQ(utf16_to_utf8_strict(smile), "a\xF0\x9F\x98\x80\xC3\xA9");
  const char16_t high_at_end[] = {u'a', 0xD83D, 0};
  const char16_t high_then_text[] = {0xD83D, u'a', 0};
  const char16_t low_alone[] = {0xDE00, u'a', 0};
  const char16_t two_highs[] = {0xD83D, 0xD83D, 0xDE00, 0};
  for (const char16_t* bad : {high_at_end, high_then_text, low_alone, two_highs}) {
    EXPECT_FALSE(utf16_to_utf8_strict(bad));
  }
  EXPECT_EQ(utf16_to_utf8_strict(u""), "");
}

// Each ill-formed part becomes one U+FFFD: a stray FF alone, a cut-short sequence as a whole, and
// an overlong C0 lead and its continuation one each.
TEST(TextConversion, LossyUtf8ReplacesEachIllFormedPart) {
  EXPECT_EQ(utf8_to_utf16_lossy("/a\xF0\x9F\x98\x80"), u"/a\U0001F600");
  EXPECT_EQ(utf8_to_utf16_lossy("a\xFF"
                                "b"),
            u"a\uFFFDb");
  EXPECT_EQ(utf8_to_utf16_lossy("\xE2\x82"), u"\uFFFD");                  // cut short
  EXPECT_EQ(utf8_to_utf16_lossy("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(utf8_to_utf16_lossy("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
}

// The pipe is non-blocking and nothing reads it, so 1 MiB cannot all fit and the writer is
// expected to give up with ETIMEDOUT. Once the read end is closed, it must report EPIPE.
TEST(StandardInputWriter, GivesUpOnAReaderThatTakesNothing) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  std::string data(1 << 20, 'x');
  EXPECT_FALSE(write_all(ends[1], data, 200));
  EXPECT_EQ(errno, ETIMEDOUT);
  close(ends[0]);
  // Ignored so that the write returns EPIPE instead of the signal ending the test; restored to the
  // default afterwards.
  signal(SIGPIPE, SIG_IGN);
  EXPECT_FALSE(write_all(ends[1], data, 200));
  EXPECT_EQ(errno, EPIPE);
  signal(SIGPIPE, SIG_DFL);
  close(ends[1]);
}

TEST(Launching, AProgramThatCannotRunIsReportedAndLeavesNoChild) {
  // A missing program gives ENOENT and a file without execute permission gives EACCES. Neither may
  // leave a child, running or as a zombie, which the final waitpid would report.
  EXPECT_FALSE(start_detached("/nonexistent/parcelry", {"encrypt"}, -1));
  EXPECT_EQ(errno, ENOENT);
  testing_support::TempDir dir;
  testing_support::write_file(dir / "parcelry", "not a program");
  fs::permissions(dir / "parcelry", fs::perms(0644));
  EXPECT_FALSE(start_detached((dir / "parcelry").string(), {"encrypt"}, -1));  // not runnable
  EXPECT_EQ(errno, EACCES);
  int status = 0;
  EXPECT_LT(waitpid(-1, &status, WNOHANG), 0);
}

}  // namespace
}  // namespace shell_ext
