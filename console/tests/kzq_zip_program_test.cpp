// kzq-zip as a script sees it: no terminal anywhere, real archives, every exit code, passphrases on
// standard input, and standard streams that are closed, full or read by nobody.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "cli/command_line.hpp"
#include "deep_tree.hpp"
#include "kzq/platform.hpp"
#include "test_support.hpp"

namespace {

using namespace console_test;
using testing_support::read_file;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::write_file;

// 28 characters, more than the 12 that encryption needs and the 20 that a .zip needs.
const std::string kPassphrase = "correct horse battery staple";

// Taken from the command-line code itself, so expected outputs follow any change to the usage
// text.
std::string usage() { return std::string(kzq::cli::usage_text()); }

// A folder of three files, one of them big enough for several chunks.
fs::path make_docs(const fs::path& where) {
  const fs::path docs = where / "docs";
  fs::create_directories(docs / "sub");
  write_file(docs / "a.txt", "hello\n");
  write_file(docs / "sub/big.bin", testing_support::pseudo_random_bytes(3 * 1024 * 1024 + 17, 7));
  write_file(docs / "sub/empty", "");
  return docs;
}

// Compares only the three files that make_docs writes, by content. Extra files in either tree go
// unnoticed.
void expect_same_tree(const fs::path& a, const fs::path& b) {
  EXPECT_EQ(read_file(a / "a.txt"), read_file(b / "a.txt"));
  EXPECT_EQ(read_file(a / "sub/big.bin"), read_file(b / "sub/big.bin"));
  EXPECT_EQ(read_file(a / "sub/empty"), read_file(b / "sub/empty"));
}

class KzqZip : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary folder with its own docs tree.
  void SetUp() override { docs = make_docs(dir.path()); }

  // docs encrypted to `archive` with the test passphrase; fails the test when that does not work.
  fs::path encrypted(const std::string& name = "docs.kzqz") {
    const fs::path archive = dir / name;
    // EXPECT rather than ASSERT: a failed encryption is reported, and the path is still returned,
    // so the calling test goes on.
    RunResult r =
        kzq_with_input({"encrypt", docs.string(), "-o", archive.string(), "--passphrase-stdin"}, kPassphrase + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return archive;
  }

  TempDir dir;
  fs::path docs;
};

TEST_F(KzqZip, HelpAndVersionGoToStandardOutput) {
  // All three spellings print the usage on standard output with exit 0 and nothing on standard
  // error.
  for (const char* word : {"help", "--help", "-h"}) {
    RunResult r = run_kzq({word});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, usage() + "\n");
    EXPECT_EQ(r.err, "");
  }
  RunResult v = run_kzq({"--version"});
  EXPECT_EQ(v.exit_code, 0);
  // KZQ_ZIP_VERSION is joined to the literal at compile time, so the expected line matches the
  // built version.
  EXPECT_EQ(v.out, "kzq-zip " KZQ_ZIP_VERSION "\n");
  EXPECT_EQ(v.err, "");
}

TEST_F(KzqZip, UsageErrorGoesToStandardErrorWithTheUsage) {
  // With no arguments at all: exit 1, nothing on standard output, and the message, a blank line
  // and the usage on standard error.
  RunResult none = run_kzq({});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "Name a command.\n\n" + usage() + "\n");
  RunResult bad = run_kzq({"encrypt", "a", "--bogus"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "Unknown option --bogus.\n\n" + usage() + "\n");
}

TEST_F(KzqZip, EncryptInspectExtractRoundTrip) {
  // Without -o, the archive is named after the folder with ".kzqz" and placed beside it, here
  // dir/docs.kzqz. Its path is the only line on standard output.
  RunResult enc = kzq_with_input({"encrypt", docs.string(), "--passphrase-stdin"}, kPassphrase + "\n");
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  const fs::path archive = dir / "docs.kzqz";
  EXPECT_EQ(enc.out, archive.string() + "\n");
  // Without a terminal there is no progress line at all.
  EXPECT_EQ(enc.err, "");

  RunResult info = run_kzq({"inspect", archive.string()});
  EXPECT_EQ(info.exit_code, 0);
  // inspect reads the header without a passphrase and reports the archive's size in bytes.
  EXPECT_EQ(info.out, "KZQ1 version 1: Argon2id and AES-256-GCM in authenticated chunks, " +
                          std::to_string(fs::file_size(archive)) + " bytes. This app opens it with the passphrase.\n");

  RunResult ext = kzq_with_input({"extract", archive.string(), "-o", (dir / "out").string(), "--passphrase-stdin"},
                                 kPassphrase + "\n");
  ASSERT_EQ(ext.exit_code, 0) << ext.err;
  // extract prints the path of the item it created, the top folder "docs".
  EXPECT_EQ(ext.out, (dir / "out/docs").string() + "\n");
  EXPECT_EQ(ext.err, "");
  expect_same_tree(docs, dir / "out/docs");
}

TEST_F(KzqZip, ExtractDefaultsToTheArchivesFolderOrTheWorkingFolder) {
  const fs::path archive = encrypted();
  fs::create_directories(dir / "elsewhere");
  fs::rename(archive, dir / "elsewhere/docs.kzqz");
  // A path with a folder part: the items land beside the archive.
  RunResult beside =
      kzq_with_input({"extract", (dir / "elsewhere/docs.kzqz").string(), "--passphrase-stdin"}, kPassphrase + "\n");
  ASSERT_EQ(beside.exit_code, 0) << beside.err;
  expect_same_tree(docs, dir / "elsewhere/docs");
  // A bare name: the working folder.
  fs::create_directories(dir / "work");
  fs::copy_file(dir / "elsewhere/docs.kzqz", dir / "work/docs.kzqz");
  // Runs in dir/work with a bare name. The printed path is "./docs", relative to the working
  // folder.
  RunResult here = kzq_with_input({"extract", "docs.kzqz", "--passphrase-stdin"}, kPassphrase + "\n", dir / "work");
  ASSERT_EQ(here.exit_code, 0) << here.err;
  EXPECT_EQ(here.out, "./docs\n");
  expect_same_tree(docs, dir / "work/docs");
}

TEST_F(KzqZip, ExitCodesOnRealArchives) {
  const fs::path archive = encrypted();
  const std::string good = read_file(archive);
  // Half of a valid archive is a cut-short file that should report as damaged with exit code 3.
  write_file(dir / "cut.kzqz", good.substr(0, good.size() / 2));
  write_file(dir / "notes.txt", "just some text, not an archive at all\n");

  struct Case {
    std::string name;
    fs::path archive;
    std::string passphrase;
    int code;
    std::string err_starts;
  };
  // Each case gives the exit code and the start of standard error. Only a prefix is compared
  // because some messages go on with details.
  const Case cases[] = {
      {"right passphrase", archive, kPassphrase, 0, ""},
      {"wrong passphrase", archive, "not the passphrase at all", 2,
       "Wrong passphrase: The passphrase does not open this file. Check it and try again.\n"},
      {"cut short", dir / "cut.kzqz", kPassphrase, 3, "Damaged: The file is damaged, incomplete or has been changed ("},
      {"not an archive", dir / "notes.txt", kPassphrase, 4, "Unsupported: "},
      {"missing", dir / "missing.kzqz", kPassphrase, 1,
       "Failed: " + (dir / "missing.kzqz").string() + " does not exist.\n"},
      // There, but not to be opened: said as what it is, not as missing.
      {"a loop of links", dir / "loop.kzqz", kPassphrase, 1,
       "Failed: A file could not be read or written: " + (dir / "loop.kzqz").string() + ": " +
           std::string(std::strerror(ELOOP)) + " (os error " + std::to_string(ELOOP) + ").\n"},
  };
  // A link that points at itself. Opening it fails with ELOOP rather than "not found".
  fs::create_symlink("loop.kzqz", dir / "loop.kzqz");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate output folder per case keeps one case's leftovers out of the next case's check.
    const fs::path out = dir / ("out" + std::to_string(n++));
    RunResult r =
        kzq_with_input({"extract", c.archive.string(), "-o", out.string(), "--passphrase-stdin"}, c.passphrase + "\n");
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err.substr(0, c.err_starts.size()), c.err_starts);
    if (c.code != 0) {
      EXPECT_EQ(r.out, "");
      // One line and nothing left behind.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_FALSE(fs::exists(out / "docs"));
    }
  }
}

TEST_F(KzqZip, EncryptRefusesAnExistingArchiveUnlessForced) {
  const fs::path archive = encrypted();
  const std::string first = read_file(archive);
  // A second encryption to the default name refuses, and the archive keeps its earlier bytes.
  RunResult again = kzq_with_input({"encrypt", docs.string(), "--passphrase-stdin"}, kPassphrase + "\n");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "Already exists: " + archive.string() +
                           " already exists. Choose another name or folder. Use --force to replace it.\n");
  EXPECT_EQ(read_file(archive), first);

  RunResult forced =
      kzq_with_input({"encrypt", docs.string(), "--passphrase-stdin", "--force"}, "another passphrase here\n");
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(read_file(archive), first);
  RunResult opened = kzq_with_input({"extract", archive.string(), "-o", (dir / "out").string(), "--passphrase-stdin"},
                                    "another passphrase here\n");
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
}

// An output that is one of the inputs is refused before anything is written, --force or not, and
// whether it was named with -o or is the default name (a zip named after itself).
TEST_F(KzqZip, EncryptNeverReplacesAnInputWithItsArchive) {
  write_file(dir / "notes.txt", "plain notes");
  write_file(dir / "photos.zip", "a zip to keep");
  const std::string zip_pass = "a passphrase long enough for a zip";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string passphrase;
    std::string message;
  };
  const std::string notes = (dir / "notes.txt").string();
  const std::string photos = (dir / "photos.zip").string();
  const auto is_input = [](const std::string& output) {
    return output + " is one of the files to encrypt. Choose another name for the archive.";
  };
  const auto as_folder = [](const std::string& output) {
    return output + " is written as a folder. Name the archive file instead.";
  };
  const Case cases[] = {
      {"-o the input, --force", {"encrypt", notes, "-o", notes, "--force"}, kPassphrase, is_input(notes)},
      {"-o the input", {"encrypt", notes, "-o", notes}, kPassphrase, is_input(notes)},
      {"default zip name, --force", {"encrypt", photos, "--zip", "--force"}, zip_pass, is_input(photos)},
      {"-o the input and a slash, --force",
       {"encrypt", notes, "-o", notes + "/", "--force"},
       kPassphrase,
       as_folder(notes + "/")},
      {"-o the zip and a slash and a dot, --force",
       {"encrypt", photos, "--zip", "-o", photos + "/.", "--force"},
       zip_pass,
       as_folder(photos + "/.")},
      {"-o a folder that is not there", {"encrypt", notes, "-o", "backups/"}, kPassphrase, as_folder("backups/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--passphrase-stdin");
    // Runs inside dir, so the relative "backups/" would land in dir.
    RunResult r = kzq_with_input(args, c.passphrase + "\n", dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Failed: " + c.message + "\n");
    EXPECT_FALSE(fs::exists(dir / "backups"));
    EXPECT_EQ(r.out, "");
    // Both inputs keep their contents in every case.
    EXPECT_EQ(read_file(dir / "notes.txt"), "plain notes");
    EXPECT_EQ(read_file(dir / "photos.zip"), "a zip to keep");
  }
}

// An input that cannot be reached is described by one rule, with -o and without: "does not exist" only
// when nothing is there, anything else (a loop of links) as itself.
TEST_F(KzqZip, AnUnreachableInputIsDescribedTheSameWithAndWithoutOutput) {
  fs::create_directory(dir / "in");
  // "loop" points at itself and "dangling" at a name that does not exist. A dangling link counts
  // as "does not exist", but a loop is reported with its ELOOP text.
  fs::create_symlink("loop", dir / "in/loop");
  fs::create_symlink("nowhere", dir / "in/dangling");
  const auto loop_text = [](const fs::path& input) {
    return "Failed: A file could not be read or written: " + input.string() + ": " + std::string(std::strerror(ELOOP)) +
           " (os error " + std::to_string(ELOOP) + ").\n";
  };
  struct Case {
    std::string name;
    fs::path input;
    std::string err;
  };
  const Case cases[] = {
      {"a loop of links", dir / "in/loop", loop_text(dir / "in/loop")},
      {"a path through a loop of links", dir / "in/loop/x", loop_text(dir / "in/loop/x")},
      {"a dangling link", dir / "in/dangling", "Failed: " + (dir / "in/dangling").string() + " does not exist.\n"},
      {"nothing there", dir / "in/missing", "Failed: " + (dir / "in/missing").string() + " does not exist.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each input is tried with -o and with the default name. Both must give the same message and
    // exit 1.
    for (const bool named : {true, false}) {
      SCOPED_TRACE(named ? "with -o" : "default name");
      std::vector<std::string> args{"encrypt", c.input.string(), "--passphrase-stdin"};
      if (named) args.insert(args.end(), {"-o", (dir / "out.kzqz").string()});
      RunResult r = kzq_with_input(args, kPassphrase + "\n", dir.path());
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, c.err);
    }
  }
  // The folder still holds only the two links, so no default-named archive was left inside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "in"), fs::directory_iterator()), 2);
}

// A folder named as the archive: its path, and that it is a folder.
TEST_F(KzqZip, AFolderIsNotAnArchive) {
  for (const std::string command : {"inspect", "extract"}) {
    // With and without a trailing slash. The message repeats the path exactly as it was typed.
    for (const std::string& path : {docs.string(), docs.string() + "/"}) {
      SCOPED_TRACE(command + " " + path);
      std::vector<std::string> args{command, path};
      if (command == "extract") args.insert(args.end(), {"-o", (dir / "out").string(), "--passphrase-stdin"});
      RunResult r = kzq_with_input(args, kPassphrase + "\n");
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, "Failed: " + path + " is a folder, not an archive.\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(dir / "out"));
    }
  }
}

// Names may hold C1 controls (U+009B starts a terminal command) and bidirectional overrides that show
// "invoice\u{202e}gnp.exe" as "invoiceexe.png": legal names, kept as they are on disk. Every line on
// standard error that shows one (a failure, a usage error) shows them escaped; standard output, here a
// pipe, carries the paths' own bytes, so that a script reads names that exist. (On a terminal the same
// lines are escaped: KzqZipTerminal.NamesOnStandardOutputAreEscapedOnlyOnATerminal.)
TEST_F(KzqZip, NamesAreEscapedOnStandardErrorAndTheirOwnBytesInAPipe) {
  // The literal is split so that the \x9B escape ends there. Otherwise the "31" after it would be
  // read as more hex digits of the same escape.
  const std::string c1 =
      "c1\xC2\x9B"
      "31mred";
  const std::string rlo = "invoice\xE2\x80\xAEgnp.exe";
  const std::string lri =
      "isolated\xE2\x81\xA6"
      "name\xE2\x80\x8F";
  for (const std::string& name : {c1, rlo, lri}) write_file(dir / name, "x");
  const fs::path archive = dir / ("sent\xE2\x80\xAEpiz.kzqz");

  RunResult enc = kzq_with_input({"encrypt", (dir / c1).string(), (dir / rlo).string(), (dir / lri).string(), "-o",
                                  archive.string(), "--passphrase-stdin"},
                                 kPassphrase + "\n");
  ASSERT_EQ(enc.exit_code, 0) << enc.err;
  // Standard output is a pipe here, so the archive path comes back byte for byte, unescaped.
  EXPECT_EQ(enc.out, archive.string() + "\n");

  const fs::path out = dir / "out";
  const std::vector<std::string> extract{"extract", archive.string(), "-o", out.string(), "--passphrase-stdin"};
  RunResult ext = kzq_with_input(extract, kPassphrase + "\n");
  ASSERT_EQ(ext.exit_code, 0) << ext.err;
  // One line per extracted item, in the order the inputs were given, each with its raw bytes.
  EXPECT_EQ(ext.out, (out / c1).string() + "\n" + (out / rlo).string() + "\n" + (out / lri).string() + "\n");
  for (const std::string& name : {c1, rlo, lri}) EXPECT_EQ(read_file(out / name), "x");

  const std::string o = out.string();
  RunResult again = kzq_with_input(extract, kPassphrase + "\n");
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "Already exists: " + o +
                           "/c1\\u{9b}31mred already exists. Choose another name or folder. Use --force to replace "
                           "it.\n");

  // An unknown option is echoed back with its override escaped, in the usage error.
  RunResult usage_error = run_kzq({"encrypt", "a", "--x\xE2\x80\xAEgnp"});
  EXPECT_EQ(usage_error.exit_code, 1);
  EXPECT_EQ(usage_error.err, "Unknown option --x\\u{202e}gnp.\n\n" + usage() + "\n");
}

TEST_F(KzqZip, ExtractRefusesAnExistingItemUnlessForced) {
  const fs::path archive = encrypted();
  fs::create_directories(dir / "out/docs");
  write_file(dir / "out/docs/old.txt", "old");
  const std::vector<std::string> args{"extract", archive.string(), "-o", (dir / "out").string(), "--passphrase-stdin"};
  RunResult refused = kzq_with_input(args, kPassphrase + "\n");
  EXPECT_EQ(refused.exit_code, 1);
  // 16 is the length of "Already exists: " and 28 the length of " Use --force to replace it.\n".
  // Only the ends are checked because the middle names the path.
  EXPECT_EQ(refused.err.substr(0, 16), "Already exists: ");
  EXPECT_EQ(refused.err.substr(refused.err.size() - 28), " Use --force to replace it.\n");
  EXPECT_TRUE(fs::exists(dir / "out/docs/old.txt"));

  std::vector<std::string> forced_args = args;
  forced_args.push_back("--force");
  RunResult forced = kzq_with_input(forced_args, kPassphrase + "\n");
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  // --force replaces the existing docs folder as a whole: old.txt is gone, not merged with the new
  // items.
  EXPECT_FALSE(fs::exists(dir / "out/docs/old.txt"));
  expect_same_tree(docs, dir / "out/docs");
}

TEST_F(KzqZip, StandardInputPassphraseLines) {
  const fs::path archive = encrypted();
  struct Case {
    std::string name;
    std::string input;
    int code;
    std::string err;
  };
  // One line ending, LF or CRLF, is stripped; anything after the first line is ignored. Leading
  // spaces are kept and so give a wrong passphrase (exit 2), as does the "\r" before "\r\n". An
  // empty or blank line, invalid UTF-8 and 70,000 bytes (over 65,536) each fail with exit 1.
  const Case cases[] = {
      {"line feed", kPassphrase + "\n", 0, ""},
      {"carriage return and line feed", kPassphrase + "\r\n", 0, ""},
      {"no line ending", kPassphrase, 0, ""},
      {"only the first line counts", kPassphrase + "\nsomething else\n", 0, ""},
      {"spaces are part of it", " " + kPassphrase + "\n", 2, "Wrong passphrase: "},
      {"a lone carriage return stays", kPassphrase + "\r\r\n", 2, "Wrong passphrase: "},
      {"empty input", "", 1, "Failed: Standard input held no passphrase.\n"},
      {"empty line", "\n", 1, "Failed: Standard input held no passphrase.\n"},
      {"carriage return alone", "\r\n", 1, "Failed: Standard input held no passphrase.\n"},
      {"invalid UTF-8", "correct \xff\xfe horse battery\n", 1,
       "Failed: A file could not be read or written: stream did not contain valid UTF-8.\n"},
      {"longer than 64 KiB", std::string(70000, 'a') + "\n", 1,
       "Failed: The first line of standard input is longer than 64 KiB, too long for a passphrase.\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / ("out" + std::to_string(n++));
    RunResult r = kzq_with_input({"extract", archive.string(), "-o", out.string(), "--passphrase-stdin"}, c.input);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    // A successful case must also extract the identical tree.
    if (c.code == 0) expect_same_tree(docs, out / "docs");
  }
  // Spaces kept are really part of the passphrase.
  RunResult spaced =
      kzq_with_input({"encrypt", docs.string(), "-o", (dir / "spaced.kzqz").string(), "--passphrase-stdin"},
                     "  " + kPassphrase + "\t\n");
  ASSERT_EQ(spaced.exit_code, 0) << spaced.err;
  RunResult open_spaced =
      kzq_with_input({"extract", (dir / "spaced.kzqz").string(), "-o", (dir / "spaced").string(), "--passphrase-stdin"},
                     "  " + kPassphrase + "\t\r\n");
  EXPECT_EQ(open_spaced.exit_code, 0) << open_spaced.err;
}

// The 64 KiB cap is on the passphrase, whatever line ending follows it.
TEST_F(KzqZip, StandardInputCapIsOnThePassphraseNotItsLineEnding) {
  std::string longest;
  while (longest.size() < 65536) longest += "abcdefgh";
  const std::string too_long =
      "Failed: The first line of standard input is longer than 64 KiB, too long for a passphrase.\n";
  struct Case {
    std::string name;
    std::string input;
    std::string err;  // empty: accepted
  };
  // 65,536 bytes pass with any ending. 65,537 fail, including 65,536 plus a "\r" that is text
  // because it sits before "\r\n". The case one byte short with CRLF is 65,537 bytes in all and
  // still passes, since the ending is not counted.
  const Case cases[] = {
      {"64 KiB and the end", longest, ""},
      {"64 KiB and a line feed", longest + "\n", ""},
      {"64 KiB and a carriage return and line feed", longest + "\r\n", ""},
      {"one byte short, carriage return and line feed", longest.substr(1) + "\r\n", ""},
      {"one byte more", longest + "a\n", too_long},
      {"one byte more and the end", longest + "a", too_long},
      {"a carriage return that stays part of it", longest + "\r\r\n", too_long},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own archive, numbered 0 to 6. capped2.kzqz is the one sealed after CRLF.
    const fs::path archive = dir / ("capped" + std::to_string(n++) + ".kzqz");
    RunResult r =
        kzq_with_input({"encrypt", (docs / "a.txt").string(), "-o", archive.string(), "--passphrase-stdin"}, c.input);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, c.err.empty() ? 0 : 1);
  }
  // The line ending is not part of the passphrase: what was sealed after CRLF opens after LF.
  RunResult opened = kzq_with_input(
      {"extract", (dir / "capped2.kzqz").string(), "-o", (dir / "capped").string(), "--passphrase-stdin"},
      longest + "\n");
  EXPECT_EQ(opened.exit_code, 0) << opened.err;
}

TEST_F(KzqZip, EndlessStandardInput) {
  const fs::path archive = encrypted();
  // Zero bytes for ever: a line that never ends is refused after 64 KiB.
  ChildSetup zeros;
  // Endless zero bytes never hold a newline, so the read stops at the cap instead of reading for
  // ever.
  zeros.in = Stream::DevZero;
  RunResult r = run_kzq({"extract", archive.string(), "-o", (dir / "out").string(), "--passphrase-stdin"}, zeros);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Failed: The first line of standard input is longer than 64 KiB, too long for a passphrase.\n");
  // Lines for ever: the first one is the passphrase and the rest is never read.
  RunResult yes = run_child({"sh", "-c", "yes \"$1\" | \"$0\" extract \"$2\" -o \"$3\" --passphrase-stdin",
                             kzq_zip_program(), kPassphrase, archive.string(), (dir / "out").string()});
  EXPECT_EQ(yes.exit_code, 0) << yes.err;
  expect_same_tree(docs, dir / "out/docs");
}

TEST_F(KzqZip, OnlyThePassphraseLineIsTakenFromStandardInput) {
  write_file(dir / "input", kPassphrase + "\nthe rest stays for the next reader\n");
  ChildSetup from_file;
  from_file.in = Stream::File;
  from_file.input_file = dir / "input";
  // kzq-zip and cat share the same open input file and its offset. cat prints only what kzq-zip
  // left, so any read past the first line would show here.
  RunResult r = run_child({"sh", "-c", "\"$0\" encrypt \"$1\" -o \"$2\" --passphrase-stdin >/dev/null && cat",
                           kzq_zip_program(), docs.string(), (dir / "x.kzqz").string()},
                          from_file);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "the rest stays for the next reader\n");
}

TEST_F(KzqZip, WeakPassphrasesAreRefusedForEncryption) {
  // "eleven char" is 11 characters, one under the minimum of 12. "nineteen characters" is 19,
  // under the 20 required with --zip.
  RunResult short_one = kzq_with_input({"encrypt", docs.string(), "--passphrase-stdin"}, "eleven char\n");
  EXPECT_EQ(short_one.exit_code, 1);
  EXPECT_EQ(short_one.err, "Failed: The passphrase is too weak. Use at least 12 characters.\n");
  RunResult zip_short =
      kzq_with_input({"encrypt", docs.string(), "--zip", "--passphrase-stdin"}, "nineteen characters\n");
  EXPECT_EQ(zip_short.exit_code, 1);
  EXPECT_EQ(zip_short.err,
            "Failed: The passphrase is too weak. Use at least 20 characters. A .zip leaves a short "
            "passphrase much easier to guess.\n");
  EXPECT_FALSE(fs::exists(dir / "docs.kzqz"));
  EXPECT_FALSE(fs::exists(dir / "docs.zip"));
}

TEST_F(KzqZip, WithoutATerminalNothingIsGeneratedOrAsked) {
  // Without --passphrase-stdin and without a terminal, encryption refuses instead of generating a
  // passphrase it could not show.
  RunResult enc = run_kzq({"encrypt", docs.string()});
  EXPECT_EQ(enc.exit_code, 1);
  EXPECT_EQ(enc.out, "");
  EXPECT_EQ(enc.err,
            "Failed: There is no terminal to show the generated passphrase on, and it is never written to a file. "
            "Run this in a terminal, or give your own with --passphrase-stdin.\n");
  EXPECT_TRUE(fs::is_empty(dir.path()) || !fs::exists(dir / "docs.kzqz"));

  const fs::path archive = encrypted();
  // Extraction likewise refuses to prompt without a terminal and creates nothing.
  RunResult ext = run_kzq({"extract", archive.string(), "-o", (dir / "out").string()});
  EXPECT_EQ(ext.exit_code, 1);
  EXPECT_EQ(ext.err, "Failed: There is no terminal to ask for the passphrase on. Use --passphrase-stdin.\n");
  EXPECT_FALSE(fs::exists(dir / "out/docs"));
}

TEST_F(KzqZip, ClosedStandardStreamsAreFilledWithNothing) {
  // Standard output closed: the path printed goes nowhere, and never into a file the program opened.
  ChildSetup closed_out;
  closed_out.input = kPassphrase + "\n";
  closed_out.out = Stream::Closed;
  RunResult enc =
      run_kzq({"encrypt", docs.string(), "-o", (dir / "a.kzqz").string(), "--passphrase-stdin"}, closed_out);
  // Encryption still succeeds with standard output closed. The extraction that follows shows the
  // archive written that way opens and holds the same tree.
  EXPECT_EQ(enc.exit_code, 0) << enc.err;
  RunResult ext =
      run_kzq({"extract", (dir / "a.kzqz").string(), "-o", (dir / "out").string(), "--passphrase-stdin"}, closed_out);
  EXPECT_EQ(ext.exit_code, 0) << ext.err;
  expect_same_tree(docs, dir / "out/docs");

  // Standard input closed reads as empty.
  ChildSetup closed_in;
  closed_in.in = Stream::Closed;
  // A closed standard input gives the same message as empty input.
  RunResult no_input = run_kzq({"encrypt", docs.string(), "--passphrase-stdin"}, closed_in);
  EXPECT_EQ(no_input.exit_code, 1);
  EXPECT_EQ(no_input.err, "Failed: Standard input held no passphrase.\n");

  // Standard error closed is no terminal: nothing is generated.
  ChildSetup closed_err;
  closed_err.err = Stream::Closed;
  // With standard error closed, encryption without --passphrase-stdin fails with exit 1 and leaves
  // no archive.
  RunResult quiet = run_kzq({"encrypt", docs.string()}, closed_err);
  EXPECT_EQ(quiet.exit_code, 1);
  EXPECT_FALSE(fs::exists(dir / "docs.kzqz"));
}

TEST_F(KzqZip, FullStandardOutputIsAFailureButTheWorkStands) {
  ChildSetup full;
  full.out = Stream::DevFull;
  // Even --version fails with exit 1 when standard output is full, and says so on standard error.
  RunResult version = run_kzq({"--version"}, full);
  EXPECT_EQ(version.exit_code, 1);
  EXPECT_EQ(version.err, "Failed: Standard output could not be written: No space left on device (os error 28).\n");

  full.input = kPassphrase + "\n";
  const fs::path archive = dir / "full.kzqz";
  // The archive is complete despite the failed printing. The message names it, and the extraction
  // below proves it opens.
  RunResult enc = run_kzq({"encrypt", docs.string(), "-o", archive.string(), "--passphrase-stdin"}, full);
  EXPECT_EQ(enc.exit_code, 1);
  EXPECT_EQ(enc.err,
            "Failed: Standard output could not be written: No space left on device (os error 28). The "
            "archive " +
                archive.string() + " is in place.\n");
  RunResult ext = kzq_with_input({"extract", archive.string(), "-o", (dir / "out").string(), "--passphrase-stdin"},
                                 kPassphrase + "\n");
  EXPECT_EQ(ext.exit_code, 0) << ext.err;
  expect_same_tree(docs, dir / "out/docs");
}

TEST_F(KzqZip, AReaderThatHasGoneIsAFailureButTheItemsStay) {
  const fs::path archive = encrypted();
  ChildSetup gone;
  gone.input = kPassphrase + "\n";
  // A pipe whose reader has gone: writing fails with a broken pipe, and the run reports it instead
  // of being killed.
  gone.out = Stream::GonePipe;
  const fs::path out = dir / "out";
  RunResult r = run_kzq({"extract", archive.string(), "-o", out.string(), "--passphrase-stdin"}, gone);
  // An exit code, not death by SIGPIPE.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Failed: Standard output could not be written: Broken pipe (os error 32). The extracted items "
            "are in " +
                out.string() + ".\n");
  expect_same_tree(docs, out / "docs");

  // help reports the same failure, without any note about items.
  RunResult help = run_kzq({"help"}, gone);
  EXPECT_EQ(help.exit_code, 1);
  EXPECT_EQ(help.err, "Failed: Standard output could not be written: Broken pipe (os error 32).\n");
}

TEST_F(KzqZip, FullStandardErrorStillEndsWithTheRightCode) {
  ChildSetup full_err;
  full_err.err = Stream::DevFull;
  // With standard error full, the failure messages cannot be written, yet the exit code is still
  // 1.
  EXPECT_EQ(run_kzq({"frobnicate"}, full_err).exit_code, 1);
  EXPECT_EQ(run_kzq({"inspect", (dir / "missing").string()}, full_err).exit_code, 1);
  // A success that has nothing to say on standard error is not hurt by it.
  full_err.input = kPassphrase + "\n";
  // A success writes nothing to standard error, so it still exits 0 with its path on standard
  // output.
  RunResult enc = run_kzq({"encrypt", docs.string(), "--passphrase-stdin"}, full_err);
  EXPECT_EQ(enc.exit_code, 0);
  EXPECT_EQ(enc.out, (dir / "docs.kzqz").string() + "\n");
}

}  // namespace

namespace {

// The hard limit on descriptors this test program has, which kzq-zip may raise its soft limit to.
rlim_t hard_open_file_limit() {
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // rlim_max is the hard limit; the soft limit is rlim_cur.
  return limit.rlim_max;
}

// Deep trees. Encrypting one more than a thousand folders deep holds a folder open per level, more than
// the customary soft limit of 1,024 allows; extracting one whose paths are longer than the system takes
// in one piece (4,095 bytes) needs every item made relative to its folder. What kzq-zip writes, it
// reads back, in both formats.
TEST(KzqZipDeep, DeepTreesRoundTrip) {
  // The deep cases need the child to raise its soft limit well past 1,024, so they are skipped
  // when the hard limit is below 4,096.
  if (hard_open_file_limit() < 4096) GTEST_SKIP() << "the hard limit on open files is below 4,096";
  struct Case {
    const char* name;
    size_t levels;
    std::string folder;
    std::string beside;  // a file beside each folder, which keeps the walk's hold on every level
    bool zip;
  };
  // "level-name" plus its "/" is 11 bytes, so 1,500 levels give 11 × 1,500 = 16,500 bytes of path.
  // The "a"/"b" cases go 1,100 levels deep, past a soft limit of 1,024.
  const Case cases[] = {
      {"1,100 levels under a soft limit of 1,024", 1100, "a", "b", false},
      {"1,100 levels under a soft limit of 1,024, zip", 1100, "a", "b", true},
      {"paths of 16,500 bytes", 1500, "level-name", "", false},
      {"paths of 16,500 bytes, zip", 1500, "level-name", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir w;
    fs::create_directory(w / "tree");
    testing_support::make_deep_tree(w / "tree", c.levels, c.folder, "f.txt", "bottom", c.beside);
    ChildSetup setup;
    setup.input = kPassphrase + "\n";
    // The child starts with a soft limit of 1,024 and the parent's hard limit above it.
    setup.open_files = OpenFileLimit{1024, hard_open_file_limit()};
    const fs::path archive = w / (c.zip ? "tree.zip" : "tree.kzqz");
    std::vector<std::string> encrypt{"encrypt", (w / "tree").string(), "-o", archive.string(), "--passphrase-stdin"};
    if (c.zip) encrypt.push_back("--zip");
    RunResult made = run_kzq(encrypt, setup);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    RunResult opened = run_kzq({"extract", archive.string(), "-o", (w / "out").string(), "--passphrase-stdin"}, setup);
    EXPECT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_TRUE(testing_support::is_deep_tree(w / "out" / "tree", c.levels, c.folder, "f.txt", "bottom", c.beside));
    // The trees are removed inside the loop with platform::remove_tree, and each removal is
    // checked to have succeeded.
    EXPECT_TRUE(kzq::platform::remove_tree(w / "tree"));
    EXPECT_TRUE(kzq::platform::remove_tree(w / "out"));
  }
}

// A failed extraction of a deep entry takes its staging tree away, also in a process that may hold only
// 1,024 descriptors, soft and hard: the removal holds a few at a time, not one per level.
TEST(KzqZipDeep, AFailedExtractionOfADeepEntryLeavesNoStagingTree) {
  TempDir w;
  fs::create_directory(w / "tree");
  testing_support::make_deep_tree(w / "tree", 1100, "a", "f.txt", "bottom");
  // After the deep file in the archive, and over several chunks, the last of which is then damaged.
  write_file(w / "tree" / "z.bin", testing_support::pseudo_random_bytes(3 * 1024 * 1024, 5));
  const fs::path archive = w / "tree.kzqz";
  RunResult made = kzq_with_input({"encrypt", (w / "tree").string(), "-o", archive.string(), "--passphrase-stdin"},
                                  kPassphrase + "\n");
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::string bytes = read_file(archive);
  // Flipping the lowest bit of the last byte damages the final chunk, which is expected to fail
  // authentication with exit 3.
  bytes.back() = static_cast<char>(bytes.back() ^ 1);
  write_file(archive, bytes);
  // With the source tree gone, the damaged archive is the only copy.
  EXPECT_TRUE(kzq::platform::remove_tree(w / "tree"));

  fs::create_directory(w / "existing");
  // Tried with an output folder that does not exist yet and with an empty one that does.
  for (const fs::path& out : {w / "new", w / "existing"}) {
    SCOPED_TRACE(out.string());
    ChildSetup setup;
    setup.input = kPassphrase + "\n";
    // Soft and hard limits are both 1,024, so the child cannot raise its limit.
    setup.open_files = OpenFileLimit{1024, 1024};
    RunResult r = run_kzq({"extract", archive.string(), "-o", out.string(), "--passphrase-stdin"}, setup);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.err,
              "Damaged: The file is damaged, incomplete or has been changed (a chunk failed "
              "authentication). Ask the sender for a new copy.\n");
  }
  // The new folder was never left behind, and the existing one is empty again.
  EXPECT_FALSE(fs::exists(w / "new"));
  EXPECT_TRUE(fs::is_empty(w / "existing"));
}

}  // namespace
