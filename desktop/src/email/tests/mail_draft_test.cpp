#include "email/mail_draft.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "test_support.hpp"

namespace email {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The parent of a process, or 0 once it is gone.
pid_t parent_of(pid_t id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (name) state ppid ...": the name may hold spaces and parentheses.
  std::istringstream rest(line.substr(line.rfind(')') + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b\nc"), "a%20b%0Ac");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode("&=?#+%/\"'\r"), "%26%3D%3F%23%2B%25%2F%22%27%0D");
  EXPECT_EQ(mailto_url("", ""), "mailto:?subject=&body=");
}

// An xdg-open of our own, first on PATH: it writes each argument it was given, NUL-terminated, then
// exits with the status in the file "status" (0 without one). While "hold" is a FIFO it first reads its
// status from there, so it runs until the test writes one. With "status" holding "run", it runs until
// it is killed, as a mail program that xdg-open runs in the foreground does; it appends its process id
// to "running" first.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directory(dir_ / "bin");
    const fs::path script = dir_ / "bin" / "xdg-open";
    const std::string d = "\"" + dir_.path().string() + "\"";
    testing_support::write_file(
        script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > " + d + "/args.tmp\nmv " + d + "/args.tmp " + d +
                    "/args\nif [ -p " + d + "/hold ]; then read code < " + d + "/hold; else code=$(cat " + d +
                    "/status 2>/dev/null || echo 0); fi\nif [ \"$code\" = run ]; then echo $$ >> " + d +
                    "/running; exec sleep 100000; fi\nexit \"$code\"\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // The outcome of one draft, turning the main loop until it comes. An opener that ends is waited for
  // however long it takes to; one that keeps running is answered for after `grace`.
  DraftOutcome compose(std::string_view subject, std::string_view body,
                       std::chrono::milliseconds grace = std::chrono::hours(24)) {
    std::optional<DraftOutcome> outcome;
    compose_email(
        subject, body, [&outcome](DraftOutcome o) { outcome = std::move(o); }, grace);
    while (!outcome) g_main_context_iteration(nullptr, TRUE);
    return std::move(*outcome);
  }

  // The arguments of the one run (which has ended by now).
  std::vector<std::string> arguments() {
    std::vector<std::string> args = testing_support::split_at_nul(testing_support::read_file(dir_ / "args"));
    fs::remove(dir_ / "args");
    return args;
  }

  TempDir dir_;
  std::string old_path_;
};

TEST_F(FakeOpener, HandsTheMailtoLinkOverAsOneArgument) {
  ASSERT_TRUE(compose("", "").ok());
  EXPECT_EQ(arguments(), std::vector<std::string>{"mailto:?subject=&body="});

  ASSERT_TRUE(compose("Report \"Q3\" & more", "-a b\nc=d?e#f+g%h 'i' $(touch x) `id`;\xC3\xA9").ok());
  EXPECT_EQ(arguments(),
            std::vector<std::string>{
                "mailto:?subject=Report%20%22Q3%22%20%26%20more&body=-a%20b%0Ac%3Dd%3Fe%23f%2Bg%25h%20%27i%27%20%"
                "24%28touch%20x%29%20%60id%60%3B%C3%A9"});
}

TEST_F(FakeOpener, NoOpenerOrAnOverlongLinkIsTheOneSentence) {
  // A link past what the system takes as one argument (128 KiB) cannot be started.
  auto too_long = compose("s", std::string(200'000, 'x'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "Could not open your mail app.");
  EXPECT_EQ(too_long.error().kind, ops::FailureKind::Other);

  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto missing = compose("s", "b");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Could not open your mail app.");
}

// The opener started, but only its exit says whether a mail program took the link (xdg-open exits
// with 3 when none is set up).
TEST_F(FakeOpener, AnOpenerThatFailsMadeNoDraft) {
  for (const char* status : {"3", "1", "4"}) {
    SCOPED_TRACE(status);
    testing_support::write_file(dir_ / "status", status);
    auto outcome = compose("s", "b");
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message, "Could not open your mail app.");
    EXPECT_EQ(outcome.error().kind, ops::FailureKind::Other);
    EXPECT_EQ(arguments(), std::vector<std::string>{"mailto:?subject=s&body=b"});
  }
  testing_support::write_file(dir_ / "status", "0");
  EXPECT_TRUE(compose("s", "b").ok());
}

// The caller (the window's main loop) is not held while the opener runs: the answer comes from the loop
// once the opener has exited.
TEST_F(FakeOpener, TheOpenerIsWaitedForOnTheMainLoop) {
  ASSERT_EQ(::mkfifo((dir_ / "hold").c_str(), 0600), 0);
  std::optional<DraftOutcome> outcome;
  compose_email(
      "s", "b", [&outcome](DraftOutcome o) { outcome = std::move(o); }, std::chrono::hours(24));
  EXPECT_FALSE(outcome.has_value());
  // Opening the FIFO for writing waits for the opener to open it for reading: it is running now.
  {
    std::ofstream hold(dir_ / "hold");
    hold << "3\n";
  }
  while (!outcome) g_main_context_iteration(nullptr, TRUE);
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().message, "Could not open your mail app.");
}

// Without a desktop it knows, xdg-open runs the mail program itself and ends only when the user quits
// it. Such an opener has taken the link: each draft is answered as made once the grace has passed, so
// the passphrase draft follows the archive's at once, beside an opener that fails within it. Openers
// that end later, long after their answer, are still reaped by the main loop: none is left a zombie.
TEST_F(FakeOpener, AnOpenerStillRunningAfterTheGraceMadeTheDraft) {
  testing_support::write_file(dir_ / "status", "run");
  ASSERT_TRUE(compose("archive", "1", kOpenerGrace).ok());
  EXPECT_EQ(arguments(), std::vector<std::string>{"mailto:?subject=archive&body=1"});
  ASSERT_TRUE(compose("passphrase", "2", kOpenerGrace).ok());
  EXPECT_EQ(arguments(), std::vector<std::string>{"mailto:?subject=passphrase&body=2"});
  testing_support::write_file(dir_ / "status", "3");
  ASSERT_FALSE(compose("archive", "3").ok());

  std::vector<pid_t> running;
  std::istringstream ids(testing_support::read_file(dir_ / "running"));
  for (pid_t id; ids >> id;) running.push_back(id);
  ASSERT_EQ(running.size(), 2u);
  for (const pid_t id : running) ::kill(id, SIGTERM);
  // Waits as long as reaping takes: an opener never reaped holds this test until CTest ends it.
  for (const pid_t id : running) {
    while (parent_of(id) == ::getpid()) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

}  // namespace
}  // namespace email
