// kzq-zip at a terminal (a pseudo-terminal the test types on): the hidden prompt, Ctrl-C and stop
// signals while it waits, Ctrl-C in the middle of the work, the generated passphrase and the progress line.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include <set>
#include <string>
#include <string_view>

#include "child_process.hpp"
#include "kzq/kzq1.hpp"
#include "kzq/passphrase.hpp"
#include "test_support.hpp"

namespace {

using namespace console_test;

// The number of words from the built-in list that make up a generated passphrase. A few listed words hold
// a "-" themselves ("yo-yo"), so the count of separators alone does not tell; 0 when it is not made of
// listed words at all.
size_t words_in(const std::string& passphrase) {
  std::set<std::string_view> listed;
  const std::string_view list = kzq::passphrase_wordlist();
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find('\n', at);
    listed.insert(list.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string_view> pieces;
  const std::string_view text = passphrase;
  for (size_t at = 0;;) {
    const size_t end = text.find('-', at);
    pieces.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  // fewest[i]: the fewest listed words that make up the first i pieces (0 for none possible, i > 0).
  std::vector<size_t> fewest(pieces.size() + 1, 0);
  for (size_t end = 1; end <= pieces.size(); ++end) {
    for (size_t start = 0; start < end; ++start) {
      if (start > 0 && fewest[start] == 0) continue;
      const size_t from = static_cast<size_t>(pieces[start].data() - text.data());
      const size_t to = static_cast<size_t>(pieces[end - 1].data() - text.data()) + pieces[end - 1].size();
      if (!listed.contains(text.substr(from, to - from))) continue;
      if (fewest[end] == 0 || fewest[start] + 1 < fewest[end]) fewest[end] = fewest[start] + 1;
    }
  }
  return fewest.back();
}
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kPassphrase = "correct horse battery staple";

class KzqZipTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "docs");
    write_file(dir / "docs/a.txt", "hello\n");
    // Exactly 3 MiB, so the total reads "3.0 MiB".
    write_file(dir / "docs/big.bin", testing_support::pseudo_random_bytes(3 * 1024 * 1024 - 6, 11));
    archive = dir / "docs.kzqz";
    RunResult r = kzq_with_input({"encrypt", (dir / "docs").string(), "-o", archive.string(), "--passphrase-stdin"},
                                 kPassphrase + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  TempDir dir;
  fs::path archive;
};

TEST_F(KzqZipTerminal, PromptReadsThePassphraseWithoutEcho) {
  // Standard input elsewhere: the prompt still asks at the terminal.
  PtyChild child({"extract", archive.string(), "-o", (dir / "out").string()}, dir.path(), /*stdin_null=*/true);
  ASSERT_TRUE(child.expect("Passphrase: ")) << child.output();
  EXPECT_FALSE(child.echo_on());
  child.send(kPassphrase + "\r");
  EXPECT_EQ(child.finish(), 0) << child.output();
  EXPECT_EQ(child.output().find(kPassphrase), std::string::npos) << child.output();
  EXPECT_NE(child.output().find((dir / "out/docs").string() + "\r\n"), std::string::npos) << child.output();
  EXPECT_TRUE(child.echo_on());
  EXPECT_EQ(read_file(dir / "out/docs/a.txt"), "hello\n");
}

TEST_F(KzqZipTerminal, CtrlCAtThePromptCancelsAndRestoresEcho) {
  PtyChild child({"extract", archive.string(), "-o", (dir / "out").string()}, dir.path());
  ASSERT_TRUE(child.expect("Passphrase: ")) << child.output();
  child.send("half typ");
  child.send("\x03");
  EXPECT_EQ(child.finish(), 1) << child.output();
  EXPECT_NE(child.output().find("Cancelled: Cancelled. Nothing was written.\r\n"), std::string::npos) << child.output();
  EXPECT_TRUE(child.echo_on());
  EXPECT_FALSE(fs::exists(dir / "out/docs"));
}

TEST_F(KzqZipTerminal, TerminationAtThePromptCancelsToo) {
  PtyChild child({"extract", archive.string(), "-o", (dir / "out").string()}, dir.path());
  ASSERT_TRUE(child.expect("Passphrase: ")) << child.output();
  child.signal(SIGTERM);
  EXPECT_EQ(child.finish(), 1) << child.output();
  EXPECT_NE(child.output().find("Cancelled: Cancelled. Nothing was written."), std::string::npos) << child.output();
  EXPECT_TRUE(child.echo_on());
}

TEST_F(KzqZipTerminal, EmptyLineAtThePrompt) {
  PtyChild child({"extract", archive.string(), "-o", (dir / "out").string()}, dir.path());
  ASSERT_TRUE(child.expect("Passphrase: ")) << child.output();
  child.send("\r");
  EXPECT_EQ(child.finish(), 1) << child.output();
  EXPECT_NE(child.output().find("Failed: No passphrase was entered.\r\n"), std::string::npos) << child.output();
  EXPECT_TRUE(child.echo_on());
}

TEST_F(KzqZipTerminal, WrongPassphraseAtThePrompt) {
  PtyChild child({"extract", archive.string(), "-o", (dir / "out").string()}, dir.path());
  ASSERT_TRUE(child.expect("Passphrase: ")) << child.output();
  child.send("not the passphrase\r");
  EXPECT_EQ(child.finish(), 2) << child.output();
  EXPECT_NE(child.output().find("Wrong passphrase: "), std::string::npos) << child.output();
}

TEST_F(KzqZipTerminal, StandardInputAtATerminalIsReadWithoutEcho) {
  PtyChild child({"extract", archive.string(), "-o", (dir / "out").string(), "--passphrase-stdin"}, dir.path());
  // Nothing is shown before the read, so the test waits for the echo to go off before typing.
  ASSERT_TRUE(child.wait_for_echo_off());
  child.send(kPassphrase + "\r");
  EXPECT_EQ(child.finish(), 0) << child.output();
  EXPECT_EQ(child.output().find(kPassphrase), std::string::npos) << child.output();
  EXPECT_TRUE(child.echo_on());
  EXPECT_EQ(read_file(dir / "out/docs/a.txt"), "hello\n");
}

TEST_F(KzqZipTerminal, GeneratedPassphraseIsShownOnceAndOpensTheArchive) {
  const fs::path made = dir / "made.kzqz";
  PtyChild child({"encrypt", (dir / "docs").string(), "-o", made.string()}, dir.path());
  EXPECT_EQ(child.finish(), 0) << child.output();
  const std::string& out = child.output();

  // Progress first, redrawn in place, with the total; then the line is ended before the banner.
  const size_t progress = out.find(" of 3.0 MiB    ");
  ASSERT_NE(progress, std::string::npos) << out;
  EXPECT_EQ(out[0], '\r');
  const std::string banner_start = "\r\n\r\nPassphrase, shown once:\r\n\r\n    ";
  const size_t banner = out.find(banner_start);
  ASSERT_NE(banner, std::string::npos) << out;
  EXPECT_LT(progress, banner);
  const size_t words_at = banner + banner_start.size();
  const size_t words_end = out.find("\r\n", words_at);
  const std::string passphrase = out.substr(words_at, words_end - words_at);
  EXPECT_EQ(words_in(passphrase), 7u) << passphrase;
  EXPECT_EQ(out.substr(words_end),
            "\r\n\r\nSend it another way, not in the same email as the archive.\r\n"
            "A lost passphrase cannot be recovered.\r\n\r\n" +
                made.string() + "\r\n");

  RunResult opened =
      kzq_with_input({"extract", made.string(), "-o", (dir / "out").string(), "--passphrase-stdin"}, passphrase + "\n");
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
  EXPECT_EQ(read_file(dir / "out/docs/big.bin"), read_file(dir / "docs/big.bin"));
}

TEST_F(KzqZipTerminal, GeneratedPassphraseGoesToTheTerminalNotStandardOutput) {
  const fs::path made = dir / "made.kzqz";
  const fs::path printed = dir / "stdout.txt";
  PtyChild child({"encrypt", (dir / "docs").string(), "-o", made.string()}, dir.path(), /*stdin_null=*/false, printed);
  EXPECT_EQ(child.finish(), 0) << child.output();
  EXPECT_NE(child.output().find("Passphrase, shown once:"), std::string::npos) << child.output();
  EXPECT_NE(child.output().find("A lost passphrase cannot be recovered."), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find(made.string()), std::string::npos) << child.output();
  // Standard output, redirected, holds the archive path and nothing of the passphrase.
  EXPECT_EQ(read_file(printed), made.string() + "\n");
}

TEST_F(KzqZipTerminal, ExtractProgressHasNoTotal) {
  PtyChild child({"extract", archive.string(), "-o", (dir / "out").string(), "--passphrase-stdin"}, dir.path());
  ASSERT_TRUE(child.wait_for_echo_off());
  child.send(kPassphrase + "\r");
  EXPECT_EQ(child.finish(), 0) << child.output();
  const std::string& out = child.output();
  const size_t progress = out.find('\r');
  ASSERT_NE(progress, std::string::npos) << out;
  EXPECT_NE(out.find("    \r\n" + (dir / "out/docs").string() + "\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" of "), std::string::npos) << out;
}

// On a terminal the paths on standard output are escaped as on standard error: every invisible format
// character, separator and default-ignorable character, and bytes that are not UTF-8 as \xNN; in a pipe
// they are the paths' own bytes.
TEST(KzqZipTerminalNames, NamesOnStandardOutputAreEscapedOnlyOnATerminal) {
  TempDir dir;
  struct Name {
    std::string raw;
    std::string shown;
  };
  // In the order extraction lists them (by their bytes); among them default-ignorable characters that are
  // no format characters: a combining grapheme joiner, a variation selector and a Hangul filler.
  std::vector<Name> names = {
      {"..\xCD\x8F", "..\\u{34f}"},
      {"..\xE2\x80\x8B", "..\\u{200b}"},
      {"..\xEF\xB8\x8F", "..\\u{fe0f}"},
      {"arabic\xD8\x9Cmark", "arabic\\u{61c}mark"},
      {"bom\xEF\xBB\xBF", "bom\\u{feff}"},
      {"filler\xE3\x85\xA4x", "filler\\u{3164}x"},
      {"joiner\xE2\x81\xA0x", "joiner\\u{2060}x"},
      {"line\xE2\x80\xA8x", "line\\u{2028}x"},
      {"tag\xF3\xA0\x81\x81", "tag\\u{e0041}"},
  };
  std::vector<std::string> inputs{"encrypt"};
  for (const Name& n : names) {
    write_file(dir / n.raw, "x");
    inputs.push_back((dir / n.raw).string());
  }
  const fs::path archive = dir / "sent\xFF.kzqz";
  inputs.insert(inputs.end(), {"-o", archive.string(), "--passphrase-stdin"});
  RunResult enc = kzq_with_input(inputs, kPassphrase + "\n");
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  EXPECT_EQ(enc.out, archive.string() + "\n");

  const fs::path piped = dir / "piped\xFF";
  RunResult ext =
      kzq_with_input({"extract", archive.string(), "-o", piped.string(), "--passphrase-stdin"}, kPassphrase + "\n");
  ASSERT_EQ(ext.exit_code, 0) << ext.err;
  std::string lines;
  for (const Name& n : names) lines += (piped / n.raw).string() + "\n";
  EXPECT_EQ(ext.out, lines);

  PtyChild child({"extract", archive.string(), "-o", (dir / "shown\xFF").string(), "--passphrase-stdin"}, dir.path());
  ASSERT_TRUE(child.wait_for_echo_off());
  child.send(kPassphrase + "\r");
  EXPECT_EQ(child.finish(), 0) << child.output();
  for (const Name& n : names) {
    const std::string line = dir.path().string() + "/shown\\xff/" + n.shown + "\r\n";
    EXPECT_NE(child.output().find(line), std::string::npos) << line << "\n" << child.output();
    EXPECT_EQ(read_file(dir / "shown\xFF" / n.raw), "x");
  }
  EXPECT_EQ(child.output().find("shown\xFF"), std::string::npos) << child.output();
}

// A forged container whose header asks for a long key derivation (within the bounds a reader
// accepts); its MAC matches no passphrase, so a run that gets through the derivation says "Wrong
// passphrase".
fs::path forged_slow_archive(const fs::path& path, uint32_t memory_kib, uint32_t passes) {
  kzq::Kzq1Header header;
  header.params = {memory_kib, passes, 1, 1048576};
  const kzq::Kzq1HeaderBytes bytes = header.to_bytes();
  write_file(path, std::string(bytes.begin(), bytes.end()) + std::string(16, '\0'));
  return path;
}

// Extracting it at the terminal; returns once the passphrase has been read and the derivation begins.
void start_slow_extract(PtyChild& child) {
  ASSERT_TRUE(child.wait_for_echo_off());
  child.send(kPassphrase + "\r");
  ASSERT_TRUE(child.wait_for_echo_on());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A header asking for the largest key derivation there is (a gigabyte over 64 passes, about two
// minutes): Ctrl-C is answered at once, and nothing was made before the key, in a new folder or an
// existing one.
TEST(KzqZipKeyDerivation, CtrlCDuringTheLargestEndsItAtOnceAndNothingIsMade) {
  TempDir dir;
  const fs::path archive = forged_slow_archive(dir / "slow.kzqz", 1048576, 64);
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "existing folder" : "new folder");
    const fs::path out = dir / (existing ? "existing" : "new") / "out";
    if (existing) fs::create_directories(out);
    PtyChild child({"extract", archive.string(), "-o", out.string(), "--passphrase-stdin"}, dir.path());
    start_slow_extract(child);
    const auto asked = std::chrono::steady_clock::now();
    child.send("\x03");
    ASSERT_TRUE(child.expect("Cancelled: Cancelled. Nothing was written.\r\n")) << child.output();
    // A safeguard far below the derivation's own time, not a measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(child.finish(), 1) << child.output();
    EXPECT_EQ(child.output().find("Wrong passphrase"), std::string::npos) << child.output();
    if (existing) {
      EXPECT_TRUE(fs::is_empty(out));
    } else {
      EXPECT_FALSE(fs::exists(dir / "new"));
    }
  }
}

// A closed terminal's session hangs up twice (the kernel and the shell each send SIGHUP): one stop,
// which ends as cancelled like any other.
TEST(KzqZipKeyDerivation, AHangUpToldTwiceIsOneStop) {
  TempDir dir;
  const fs::path archive = forged_slow_archive(dir / "slow.kzqz", 8192, 64);
  PtyChild child({"extract", archive.string(), "-o", (dir / "out").string(), "--passphrase-stdin"}, dir.path());
  start_slow_extract(child);
  child.signal(SIGHUP);
  child.signal(SIGHUP);
  EXPECT_EQ(child.finish(), 1) << child.output();
  EXPECT_NE(child.output().find("Cancelled: Cancelled. Nothing was written.\r\n"), std::string::npos) << child.output();
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A second Ctrl-C, SIGTERM or SIGHUP, while the first stop is still being honoured, ends the program at
// once, by a signal, with echo on. The two are sent while the program is stopped (two different signals,
// so that neither swallows the other) and arrive together when it goes on, so the second comes before the
// run can end as cancelled however long this test's own process waits between the two.
TEST(KzqZipKeyDerivation, ASecondStopEndsTheProgramAtOnce) {
  TempDir dir;
  // 256 MiB over 64 passes: far longer than this test waits.
  const fs::path archive = forged_slow_archive(dir / "slow.kzqz", 262144, 64);
  for (const int second : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(second);
    PtyChild child({"extract", archive.string(), "-o", (dir / "out").string(), "--passphrase-stdin"}, dir.path());
    start_slow_extract(child);
    const auto asked = std::chrono::steady_clock::now();
    child.signal(SIGSTOP);
    child.signal(second == SIGTERM ? SIGINT : SIGTERM);
    child.signal(second);
    child.signal(SIGCONT);
    EXPECT_EQ(child.finish(), -1) << child.output();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_EQ(child.output().find("Wrong passphrase"), std::string::npos) << child.output();
    EXPECT_TRUE(child.echo_on());
  }
}

// A tree big enough (256 MiB) that encrypting or extracting it is still at work when the test, having seen
// the first progress line, types Ctrl-C. Made once for the suite; the archive of it only when asked for.
class KzqZipInterrupted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_dir = std::make_unique<TempDir>();
    const fs::path docs = suite_dir->path() / "docs";
    fs::create_directories(docs / "sub");
    // One pseudo-random block per file, each file its own seed, so no two files are alike.
    for (int i = 0; i < 16; ++i) {
      write_file(docs / "sub" / ("part" + std::to_string(i) + ".bin"),
                 testing_support::pseudo_random_bytes(16 * 1024 * 1024, 100 + static_cast<uint64_t>(i)));
    }
    write_file(docs / "a.txt", "hello\n");
  }
  static void TearDownTestSuite() { suite_dir.reset(); }

  static fs::path root() { return suite_dir->path(); }
  static fs::path docs() { return root() / "docs"; }

  static fs::path archive() {
    const fs::path path = root() / "docs.kzqz";
    if (!fs::exists(path)) {
      RunResult r =
          kzq_with_input({"encrypt", docs().string(), "-o", path.string(), "--passphrase-stdin"}, kPassphrase + "\n");
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    return path;
  }

  // The names directly in `folder`.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }

  // Waits for the first progress line, types Ctrl-C and expects the cancelled ending.
  static void interrupt_while_working(PtyChild& child) {
    ASSERT_TRUE(child.expect("    ")) << child.output();
    child.send("\x03");
    EXPECT_EQ(child.finish(), 1) << child.output();
    // The terminal itself echoes the key as "^C" somewhere after the progress; the program's own output
    // is the rest.
    std::string out = child.output();
    for (size_t at; (at = out.find("^C")) != std::string::npos;) out.erase(at, 2);
    const std::string ending = "    \r\nCancelled: Cancelled. Nothing was written.\r\n";
    ASSERT_GE(out.size(), ending.size()) << out;
    EXPECT_EQ(out.substr(out.size() - ending.size()), ending) << out;
  }

  static std::unique_ptr<TempDir> suite_dir;
};

std::unique_ptr<TempDir> KzqZipInterrupted::suite_dir;

TEST_F(KzqZipInterrupted, CtrlCDuringEncryptLeavesNoArchiveNorTemporaryFile) {
  for (const bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "zip" : "kzqz");
    TempDir out;
    const fs::path made = out / (zip ? "docs.zip" : "docs.kzqz");
    std::vector<std::string> args{"encrypt", docs().string(), "-o", made.string(), "--passphrase-stdin"};
    if (zip) args.push_back("--zip");
    PtyChild child(args, out.path());
    ASSERT_TRUE(child.wait_for_echo_off());
    child.send(kPassphrase + "\r");
    interrupt_while_working(child);
    // No archive, and no dot-named temporary file beside where it would have been.
    EXPECT_EQ(names_in(out.path()), std::set<std::string>{});
  }
}

// The terminal goes away while a generated passphrase's archive is being written: a closed window
// (the program's controlling terminal: SIGHUP) or a terminal that only held standard error (the banner
// cannot be written). The passphrase is never seen, so no archive may take the place of what stood at
// the output, with --force least of all.
TEST_F(KzqZipInterrupted, ATerminalThatGoesAwayLeavesTheOldFileInPlace) {
  struct Case {
    std::string name;
    bool controlling;  // closing it hangs up the program's session
    bool existing;     // a file already stands at the output
    bool force;
  };
  const Case cases[] = {
      {"hang-up, over a file, --force", true, true, true},
      {"hang-up, nothing there", true, false, false},
      {"banner cannot be written, over a file, --force", false, true, true},
      {"banner cannot be written, over a file", false, true, false},
      {"banner cannot be written, nothing there, --force", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    const fs::path made = out / "docs.kzqz";
    if (c.existing) write_file(made, "the old archive");
    std::vector<std::string> args{"encrypt", docs().string(), "-o", made.string()};
    if (c.force) args.push_back("--force");
    PtyChild child = c.controlling ? PtyChild(args, out.path()) : PtyChild::stderr_only(args, out.path());
    // Closed once the work is under way (or the program has already refused).
    (void)child.expect("    ");
    child.hang_up();
    EXPECT_EQ(child.finish(), 1) << child.output();
    if (c.existing) {
      EXPECT_EQ(names_in(out.path()), std::set<std::string>{"docs.kzqz"});
      EXPECT_EQ(read_file(made), "the old archive");
    } else {
      EXPECT_EQ(names_in(out.path()), std::set<std::string>{});
    }
  }
}

// A second stop while the first one is still being honoured ends the program at once. The unfinished
// archive goes with it, also from a folder renamed while it was written; the staging folder of an
// extraction, which there is no time to empty, is named on standard error instead. Both stops are sent
// together, so the second comes before the clean-up is done.
TEST_F(KzqZipInterrupted, ASecondStopTakesTheUnfinishedArchiveAlongOrNamesTheFolder) {
  struct Case {
    const char* name;
    bool extract;
    bool zip;
    bool rename;  // the output's folder "sub" is renamed "sub.moved" before the stops
  };
  const Case cases[] = {{"encrypt", false, false, false},
                        {"encrypt --zip", false, true, false},
                        {"encrypt, its folder renamed", false, false, true},
                        {"extract", true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path packed = c.extract ? archive() : fs::path();
    TempDir out;
    std::vector<std::string> args;
    if (c.extract) {
      args = {"extract", packed.string(), "-o", (out / "into").string(), "--passphrase-stdin"};
    } else {
      fs::create_directory(out / "sub");
      args = {"encrypt", docs().string(), "-o", (out / "sub" / "docs.kzqz").string(), "--passphrase-stdin"};
      if (c.zip) args.push_back("--zip");
    }
    PtyChild child(args, out.path());
    ASSERT_TRUE(child.wait_for_echo_off());
    child.send(kPassphrase + "\r");
    ASSERT_TRUE(child.expect("    ")) << child.output();
    if (c.rename) fs::rename(out / "sub", out / "sub.moved");
    child.signal(SIGINT);
    child.signal(SIGTERM);
    const int code = child.finish();
    if (!c.extract) {
      const fs::path sub = out / (c.rename ? "sub.moved" : "sub");
      EXPECT_EQ(names_in(out.path()), std::set<std::string>{sub.filename().string()}) << child.output();
      EXPECT_EQ(names_in(sub), std::set<std::string>{}) << child.output();
      continue;
    }
    const std::set<std::string> left = names_in(out / "into");
    if (code == 1) {
      // The first stop's clean-up was done before the second one came.
      EXPECT_EQ(left, std::set<std::string>{}) << child.output();
      continue;
    }
    ASSERT_EQ(left.size(), 1u) << child.output();
    const fs::path staging = out / "into" / *left.begin();
    EXPECT_NE(child.output().find("Ended at once: the unfinished folder " + staging.string() +
                                  " was left behind. Delete it.\r\n"),
              std::string::npos)
        << child.output();
  }
}

TEST_F(KzqZipInterrupted, CtrlCDuringExtractLeavesNoStagingFolderNorDestination) {
  const fs::path packed = archive();
  struct Case {
    std::string name;
    std::string destination;  // under a fresh folder
    bool exists;
  };
  const Case cases[] = {
      {"existing empty folder", "into", true},
      {"missing folder", "new", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const fs::path destination = work / c.destination;
    if (c.exists) fs::create_directories(destination);
    PtyChild child({"extract", packed.string(), "-o", destination.string(), "--passphrase-stdin"}, work.path());
    ASSERT_TRUE(child.wait_for_echo_off());
    child.send(kPassphrase + "\r");
    interrupt_while_working(child);
    if (c.exists) {
      // Neither the staging folder nor any item.
      EXPECT_EQ(names_in(destination), std::set<std::string>{});
    } else {
      // The destination it made is gone again.
      EXPECT_EQ(names_in(work.path()), std::set<std::string>{});
    }
  }
  EXPECT_EQ(names_in(root()), (std::set<std::string>{"docs", "docs.kzqz"}));
}

}  // namespace
