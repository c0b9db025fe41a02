#include "email/mail_draft.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "test_support.hpp"

namespace email {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b\nc"), "a%20b%0Ac");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
  EXPECT_EQ(percent_encode("&=?#+%/\"'\r"), "%26%3D%3F%23%2B%25%2F%22%27%0D");
  EXPECT_EQ(mailto_url("", ""), "mailto:?subject=&body=");
}

// An xdg-open of our own, first on PATH: it writes each argument it was given, NUL-terminated.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directory(dir_ / "bin");
    const fs::path script = dir_ / "bin" / "xdg-open";
    testing_support::write_file(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"" + (dir_ / "args.tmp").string() +
                                            "\"\nmv \"" + (dir_ / "args.tmp").string() + "\" \"" +
                                            (dir_ / "args").string() + "\"\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // The arguments of the one run, waiting for it to finish.
  std::vector<std::string> arguments() {
    for (int i = 0; i < 200 && !fs::exists(dir_ / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::vector<std::string> args = testing_support::split_at_nul(testing_support::read_file(dir_ / "args"));
    fs::remove(dir_ / "args");
    return args;
  }

  TempDir dir_;
  std::string old_path_;
};

TEST_F(FakeOpener, HandsTheMailtoLinkOverAsOneArgument) {
  ASSERT_TRUE(compose_email("", "").ok());
  EXPECT_EQ(arguments(), std::vector<std::string>{"mailto:?subject=&body="});

  ASSERT_TRUE(compose_email("Report \"Q3\" & more", "-a b\nc=d?e#f+g%h 'i' $(touch x) `id`;\xC3\xA9").ok());
  EXPECT_EQ(arguments(),
            std::vector<std::string>{
                "mailto:?subject=Report%20%22Q3%22%20%26%20more&body=-a%20b%0Ac%3Dd%3Fe%23f%2Bg%25h%20%27i%27%20%"
                "24%28touch%20x%29%20%60id%60%3B%C3%A9"});
}

TEST_F(FakeOpener, NoOpenerOrAnOverlongLinkIsTheOneSentence) {
  // A link past what the system takes as one argument (128 KiB) cannot be started.
  auto too_long = compose_email("s", std::string(200'000, 'x'));
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message, "Could not open your mail app.");
  EXPECT_EQ(too_long.error().kind, ops::FailureKind::Other);

  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto missing = compose_email("s", "b");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "Could not open your mail app.");
}

}  // namespace
}  // namespace email
