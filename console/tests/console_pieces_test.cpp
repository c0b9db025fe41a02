// The pieces of a kzq-zip run that can be checked without running the program: the failure table,
// the progress line, input sizes, line reads, the passphrase banner and checked output.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "cli/output.hpp"
#include "cli/passphrase_input.hpp"
#include "cli/progress.hpp"
#include "cli/run.hpp"
#include "cli/terminal.hpp"
#include "test_support.hpp"

namespace {

using namespace kzq::cli;
using ops::CommandError;
using ops::FailureKind;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// A pipe whose reading end the test drains.
struct Pipe {
  // Both ends start at -1 so that close_write can tell an end that is already closed. It checks
  // for a non-negative descriptor, so closing the writing end twice does nothing.
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int p[2];
    // O_CLOEXEC keeps both ends from being inherited across an exec. A failed pipe2 throws, so a
    // Pipe never exists with unset ends.
    if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end = p[0];
    write_end = p[1];
  }
  ~Pipe() {
    // The destructor goes through close_write, so a writing end already closed by drain or by a
    // test is not closed a second time.
    close_write();
    ::close(read_end);
  }
  void close_write() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
  // Everything written so far (the writing end is closed first).
  std::string drain() {
    // The writing end is closed first so that read returns 0 once everything written has been
    // taken. If it stayed open, the loop would block for ever on an empty pipe. The loop ends on 0
    // (end of data) or -1 (error).
    close_write();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(read_end, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  void put(const std::string& text) {
    // A short or failed write fails the test through ASSERT_EQ. Nothing reads while put writes, so
    // put is only for text small enough for the pipe to hold at once.
    ASSERT_EQ(::write(write_end, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
};

// Checks each FailureKind's label, its line ending and its exit code. Wrong passphrase is 2,
// damaged and wrong file are 3, unsupported is 4, and every other kind is 1. Only Exists adds the
// --force hint after the message.
TEST(FailureTable, LabelsSuffixesAndExitCodes) {
  struct Row {
    FailureKind kind;
    std::string line;
    int code;
  };
  const Row rows[] = {
      {FailureKind::WrongPassphrase, "Wrong passphrase: m.\n", 2},
      {FailureKind::Damaged, "Damaged: m.\n", 3},
      {FailureKind::Unsupported, "Unsupported: m.\n", 4},
      {FailureKind::Exists, "Already exists: m. Use --force to replace it.\n", 1},
      {FailureKind::Cancelled, "Cancelled: m.\n", 1},
      {FailureKind::WrongFile, "Not the file that was sent: m.\n", 3},
      {FailureKind::Other, "Failed: m.\n", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ops::failure_kind_name(row.kind));
    EXPECT_EQ(failure_line({row.kind, "m."}), row.line);
    EXPECT_EQ(failure_row(row.kind).exit_code, row.code);
  }
  // describe_error on a cancelled ArchiveError gives the message "Cancelled. Nothing was
  // written.", and failure_line then puts the "Cancelled: " label in front of it.
  EXPECT_EQ(failure_line(ops::describe_error(kzq::ArchiveError::cancelled())),
            "Cancelled: Cancelled. Nothing was written.\n");
}

// Binary units with one decimal from 1024 up. 1572864 / 1048576 = 1.5, so it shows as "1.5 MiB".
// 1023 stays in bytes and 1024 becomes "1.0 KiB". A total of 0 drops the " of ..." part, and 2^51
// shows as 2048.0 TiB.
TEST(ProgressText, BinaryUnitsWithAndWithoutTotal) {
  EXPECT_EQ(progress_text(1572864, 3145728), "1.5 MiB of 3.0 MiB");
  EXPECT_EQ(progress_text(1572864, 0), "1.5 MiB");
  EXPECT_EQ(progress_text(1023, 0), "1023 bytes");
  EXPECT_EQ(progress_text(1024, 0), "1.0 KiB");
  // A nonzero total is shown even when nothing is done yet.
  EXPECT_EQ(progress_text(0, 1023), "0 bytes of 1023 bytes");
  EXPECT_EQ(progress_text(uint64_t{1} << 51, 0), "2048.0 TiB");
}

TEST(PrintProgress, FirstCallPrintsThenAtMostEvery200Milliseconds) {
  Pipe pipe;
  OutputStream stream(pipe.write_end);
  ConsoleProgress progress{std::nullopt, 3145728, true};
  // A fixed time point lets the test step the throttle by exact amounts instead of reading a real
  // clock.
  const auto t0 = ProgressClock::time_point{} + std::chrono::hours(1);
  print_progress(progress, 1572864, t0, stream);
  // 199,999,999 ns after the first print is just under 200 ms, so this call writes nothing.
  print_progress(progress, 1600000, t0 + std::chrono::nanoseconds(199'999'999), stream);
  // Exactly 200 ms after the last print, so this call prints. The value 1024 is lower than before
  // and is still shown: print_progress does not require growing values.
  print_progress(progress, 1024, t0 + std::chrono::milliseconds(200), stream);
  // Only 100 ms after the print at 200 ms, so it is skipped. The expected output holds two lines,
  // each starting with "\r" and ending in four spaces.
  print_progress(progress, 2048, t0 + std::chrono::milliseconds(300), stream);
  EXPECT_TRUE(progress.printed);
  EXPECT_EQ(pipe.drain(), "\r1.5 MiB of 3.0 MiB    \r1.0 KiB of 3.0 MiB    ");
}

TEST(PrintProgress, NothingWhenNotEnabled) {
  Pipe pipe;
  OutputStream stream(pipe.write_end);
  // Disabled progress writes nothing and leaves printed and last_print untouched.
  ConsoleProgress progress{std::nullopt, 0, false};
  print_progress(progress, 1, ProgressClock::now(), stream);
  EXPECT_FALSE(progress.printed);
  EXPECT_FALSE(progress.last_print.has_value());
  EXPECT_EQ(pipe.drain(), "");
}

TEST(TotalInputSize, RegularFilesUnderEveryInputWithoutLinks) {
  TempDir dir;
  fs::create_directories(dir / "a/b");
  write_file(dir / "a/one", std::string(1000, 'x'));
  write_file(dir / "a/b/two", std::string(24, 'x'));
  write_file(dir / "three", std::string(5, 'x'));
  fs::create_symlink(dir / "three", dir / "a/link");
  // 1000 + 24 + 5 = 1029. The link a/link to "three" is not followed (following it would give
  // 1034), "three" is counted once as a direct input, and the missing input adds nothing.
  EXPECT_EQ(total_input_size({dir / "a", dir / "three", dir / "missing"}), 1029u);
  EXPECT_EQ(total_input_size({}), 0u);
}

TEST(ReadLine, TakesOneLineAndLeavesTheRest) {
  Pipe pipe;
  pipe.put("first line\nsecond");
  pipe.close_write();
  std::atomic<uint8_t> cancel{0};
  // The first call returns the text up to and including "\n". The second call still finds "second"
  // on the same descriptor, so the first call left those bytes unread in the pipe.
  auto line = read_line(pipe.read_end, cancel, 100);
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->view(), "first line\n");
  auto rest = read_line(pipe.read_end, cancel, 100);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->view(), "second");
  // At end of input, read_line gives an empty line, not an error.
  auto end = read_line(pipe.read_end, cancel, 100);
  ASSERT_TRUE(end.ok());
  EXPECT_TRUE(end->empty());
}

// The limit is on the line's text; its "\n" or "\r\n" comes on top.
TEST(ReadLine, RefusesALineLongerThanTheLimit) {
  struct Case {
    std::string input;
    std::string line;  // empty: refused
  };
  // With a limit of 6: "123456" followed by "\n" or "\r\n" is accepted. Seven bytes of text is
  // refused with or without an ending. In "123456\r\r\n" the first "\r" is text, making 7 bytes,
  // so it is refused. The returned line always includes its ending.
  const Case cases[] = {
      {"123456\n", "123456\n"}, {"123456\r\n", "123456\r\n"}, {"123456", "123456"}, {"12345\r\r", "12345\r\r"},
      {"1234567\n", ""},        {"123456\r\r\n", ""},         {"1234567", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Pipe pipe;
    pipe.put(c.input);
    pipe.close_write();
    std::atomic<uint8_t> cancel{0};
    auto line = read_line(pipe.read_end, cancel, 6);
    // An empty expected line marks a refusal, which must be a LineTooLong error.
    if (c.line.empty()) {
      ASSERT_FALSE(line.ok());
      EXPECT_TRUE(std::holds_alternative<LineTooLong>(line.error()));
    } else {
      ASSERT_TRUE(line.ok());
      EXPECT_EQ(line->view(), c.line);
    }
  }
}

TEST(ReadLine, EndsAsCancelledOnceTheFlagIsSet) {
  // The writing end stays open: without the flag this read would wait for ever.
  Pipe pipe;
  // The flag is already set before the call, so read_line returns LineCancelled instead of waiting
  // on the open pipe.
  std::atomic<uint8_t> cancel{1};
  auto line = read_line(pipe.read_end, cancel, 100);
  ASSERT_FALSE(line.ok());
  EXPECT_TRUE(std::holds_alternative<LineCancelled>(line.error()));
}

TEST(GeneratedPassphrase, BannerIsWrittenInOnePiece) {
  Pipe pipe;
  const kzq::SecretBytes passphrase(std::string_view("alpha-bravo-charlie"));
  ASSERT_TRUE(show_generated_passphrase(passphrase, pipe.write_end).ok());
  // The exact layout: a blank line, the heading, a blank line, the passphrase indented by four
  // spaces, a blank line, two lines of advice and a closing blank line.
  EXPECT_EQ(pipe.drain(),
            "\nPassphrase, shown once:\n\n    alpha-bravo-charlie\n\n"
            "Send it another way, not in the same email as the archive.\n"
            "A lost passphrase cannot be recovered.\n\n");
}

TEST(GeneratedPassphrase, HandOverSaysWhetherTheBannerWasShown) {
  const kzq::SecretBytes passphrase(std::string_view("alpha-bravo-charlie"));
  Pipe pipe;
  EXPECT_TRUE(hand_over_generated_passphrase(passphrase, pipe.write_end).ok());
  EXPECT_NE(pipe.drain().find("alpha-bravo-charlie"), std::string::npos);

  // Every write to /dev/full fails for lack of space. hand_over_generated_passphrase turns that
  // into an Other failure, quoting the system's error text and saying the archive was not saved.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  auto handed = hand_over_generated_passphrase(passphrase, full);
  ::close(full);
  ASSERT_FALSE(handed.ok());
  EXPECT_EQ(handed.error(),
            (CommandError{FailureKind::Other,
                          "The generated passphrase could not be shown (No space left on device (os error 28)), so "
                          "the archive was not saved: nobody could have opened it. Nothing was written."}));
}

TEST(OutputStream, KeepsTheFirstFailureAndWritesNothingAfterIt) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  OutputStream stream(full);
  // An empty write has nothing to send, so it succeeds and records no failure.
  EXPECT_TRUE(stream.write(""));
  EXPECT_FALSE(stream.failed());
  EXPECT_FALSE(stream.write("x"));
  ASSERT_TRUE(stream.failed());
  // The first real write fails, and its error is kept with kind StorageFull. The write after it
  // also returns false.
  EXPECT_EQ(stream.failure()->kind(), kzq::IoKind::StorageFull);
  EXPECT_FALSE(stream.write("y"));
  ::close(full);
}

}  // namespace
