// What the start commands check before a job exists, and what they answer.
#include <chrono>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "jobs/job_commands.hpp"
#include "deep_tree.hpp"
#include "kzq/kzq1.hpp"
#include "kzq/platform.hpp"
#include "ops/fingerprint.hpp"
#include "recording_channel.hpp"
#include "test_support.hpp"

namespace jobs {
namespace {

namespace ts = testing_support;
using testing_support::RecordingChannel;

// A job thread runs on for a moment after its last event while it releases what it held. A test that ends
// then would leave it running while the process exits, where the leak check sees its memory as lost.
// Waits until every job thread has let go of the registry, however long a loaded machine takes.
template <class T>
void wait_for_job_threads(const std::shared_ptr<T>& jobs) {
  while (jobs.use_count() > 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

contract::ProtectRequest protect(std::vector<std::string> inputs, std::optional<std::string> passphrase,
                                 contract::ArchiveFormat format = contract::ArchiveFormat::Default) {
  contract::ProtectRequest r;
  r.inputs = std::move(inputs);
  r.format = format;
  if (passphrase) r.passphrase = kzq::SecretBytes(std::string_view(*passphrase));
  return r;
}

contract::OpenRequest open(std::string archive, std::string passphrase, std::optional<std::string> into = std::nullopt,
                           std::optional<std::string> expected = std::nullopt) {
  contract::OpenRequest r;
  r.archive = std::move(archive);
  r.passphrase = kzq::SecretBytes(std::string_view(passphrase));
  r.into = std::move(into);
  r.expected_sha256 = std::move(expected);
  return r;
}

class JobCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "in");
    ts::write_file(dir / "in/ten.txt", "0123456789");
  }
  // Waits for every job this test started, so none outlives the folder.
  void TearDown() override {
    for (auto& c : channels) c->wait_for_end();
    wait_for_job_threads(jobs);
  }
  std::shared_ptr<RecordingChannel> channel() {
    channels.push_back(std::make_shared<RecordingChannel>());
    return channels.back();
  }
  ts::TempDir dir;
  JobsPtr jobs = std::make_shared<Jobs>();
  std::vector<std::shared_ptr<RecordingChannel>> channels;
};

TEST_F(JobCommands, RefusedProtectRequestsLeaveNoTrace) {
  const std::string ten = (dir / "in/ten.txt").string();
  struct Case {
    contract::ProtectRequest request;
    const char* message;
  };
  Case cases[] = {
      {protect({ten}, "eleven char"), "Use at least 12 characters."},
      {protect({ten}, "nineteen characters", contract::ArchiveFormat::Compatible),
       "Use at least 20 characters. A .zip leaves a short passphrase much easier to guess."},
      {protect({}, "short"), "Use at least 12 characters."},  // the passphrase is judged before the inputs
      {protect({}, "a good long passphrase"), "Choose at least one file or folder to encrypt."},
      {protect({}, std::nullopt), "Choose at least one file or folder to encrypt."},
  };
  auto sink = std::make_shared<RecordingChannel>();
  for (Case& c : cases) {
    auto reply = start_protect(jobs, c.request, sink);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, contract::FailureKind::Other);
    EXPECT_EQ(reply.error().message, c.message);
  }
  EXPECT_TRUE(sink->messages().empty());
  EXPECT_TRUE(jobs->is_idle());
  EXPECT_EQ(jobs->register_job().id, 1u);  // no id was used up
}

TEST_F(JobCommands, ProtectReplies) {
  const std::string ten = (dir / "in/ten.txt").string();
  auto typed = start_protect(jobs, protect({ten}, "a good long passphrase"), channel());
  ASSERT_TRUE(typed.ok());
  EXPECT_EQ(typed->job, 1u);
  EXPECT_EQ(typed->output, (dir / "in/ten.kzqz").string());
  EXPECT_FALSE(typed->passphrase.has_value());

  // Started at once after the first: the first's name is reserved, so this one takes " (2)".
  auto generated = start_protect(jobs, protect({ten}, std::nullopt), channel());
  ASSERT_TRUE(generated.ok());
  EXPECT_EQ(generated->job, 2u);
  EXPECT_EQ(generated->output, (dir / "in/ten (2).kzqz").string());
  ASSERT_TRUE(generated->passphrase.has_value());
  EXPECT_TRUE(std::regex_match(std::string(generated->passphrase->view()), std::regex("[a-z]+(-[a-z]+){6}")))
      << generated->passphrase->view();
  for (auto& c : channels) c->wait_for_end();

  // Both archives exist now; the next name is free on disk.
  auto zip =
      start_protect(jobs, protect({ten}, "twenty characters long!", contract::ArchiveFormat::Compatible), channel());
  ASSERT_TRUE(zip.ok());
  EXPECT_EQ(zip->output, (dir / "in/ten.zip").string());
  auto again = start_protect(jobs, protect({ten}, "a good long passphrase"), channel());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->output, (dir / "in/ten (3).kzqz").string());
}

TEST_F(JobCommands, RefusedOpenRequestsLeaveNoTrace) {
  auto made = start_protect(jobs, protect({(dir / "in/ten.txt").string()}, "a good long passphrase"), channel());
  ASSERT_TRUE(made.ok());
  channels.back()->wait_for_end();
  const std::string archive = made->output;
  ts::write_file(dir / "notes.txt", "just text");
  const std::string missing = (dir / "missing.kzqz").string() + " does not exist.";
  struct Case {
    contract::OpenRequest request;
    contract::FailureKind kind;
    const char* message;
  };
  Case cases[] = {
      {open((dir / "missing.kzqz").string(), "x"), contract::FailureKind::Other, missing.c_str()},
      {open((dir / "notes.txt").string(), "x"), contract::FailureKind::Unsupported,
       "This is not an archive this app can open (it is neither a .kzqz file nor a zip)."},
      {open(archive, ""), contract::FailureKind::Other, "Enter the passphrase."},
      {open(archive, "x", std::nullopt, std::string(63, 'a')), contract::FailureKind::Other,
       "The fingerprint should be 64 hex digits (0-9, a-f). Check what you pasted."},
      {open(archive, "x", std::nullopt, ":"), contract::FailureKind::Other,
       "The fingerprint should be 64 hex digits (0-9, a-f). Check what you pasted."},
  };
  auto sink = std::make_shared<RecordingChannel>();
  for (Case& c : cases) {
    auto reply = start_open(jobs, c.request, sink);
    ASSERT_FALSE(reply.ok()) << c.message;
    EXPECT_EQ(reply.error().kind, c.kind) << c.message;
    EXPECT_EQ(reply.error().message, c.message);
  }
  EXPECT_TRUE(sink->messages().empty());
  EXPECT_TRUE(jobs->is_idle());
  EXPECT_EQ(jobs->register_job().id, 2u);
}

TEST_F(JobCommands, OpenReplies) {
  auto made = start_protect(jobs, protect({(dir / "in/ten.txt").string()}, "a good long passphrase"), channel());
  ASSERT_TRUE(made.ok());
  channels.back()->wait_for_end();
  const std::string archive = made->output;

  auto spaces = start_open(jobs, open(archive, "   ", (dir / "o1").string(), " \t\n\u00a0"), channel());
  ASSERT_TRUE(spaces.ok());  // blank fingerprint: none expected; a passphrase of spaces passes this check
  EXPECT_EQ(spaces->into, (dir / "o1").string());

  std::string upper = "E3B0C442 98FC1C14:9AFBF4C8 996FB924 27AE41E4 649B934C A495991B 7852B855";
  auto grouped = start_open(jobs, open(archive, "a good long passphrase", std::nullopt, upper), channel());
  ASSERT_TRUE(grouped.ok());
  EXPECT_EQ(grouped->into, (dir / "in").string());  // the archive's own folder
  auto events = channels.back()->wait_for_end();
  EXPECT_EQ(events.size(), 1u);  // the digest of nothing: a mismatch, and nothing else is sent
  EXPECT_NE(events.back().find("wrongFile"), std::string::npos);

  // A bare file name, relative to the working folder.
  auto here = fs::current_path();
  fs::current_path(dir / "in");
  auto bare = start_open(jobs, open("ten.kzqz", "a good long passphrase"), channel());
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->into, ".");
  channels.back()->wait_for_end();
  fs::current_path(here);
}

// Every typed fingerprint of the table the page's tests read too: blank ones start a job that checks
// nothing, fingerprints start one that checks them (a mismatch here: its only event is wrongFile), and
// anything else is refused before a job exists, as the page refuses to send it.
TEST_F(JobCommands, TypedFingerprintsReadAsThePageReadsThem) {
  std::ifstream in(TYPED_FINGERPRINTS);
  ASSERT_TRUE(in) << TYPED_FINGERPRINTS;
  const contract::Json table = contract::Json::parse(in);
  // An empty zip: no passphrase, nothing to extract, and a fingerprint none of the cases has.
  const fs::path archive = dir / "empty.zip";
  ts::write_file(archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    const std::string name = c["name"];
    const std::string typed = c["typed"];
    const std::string reads = c["reads"];
    SCOPED_TRACE(name);
    const ops::TypedFingerprint reading = ops::read_typed_fingerprint(typed);
    const auto started = start_open(jobs, open(archive.string(), "", (dir / "out").string(), typed), channel());
    if (reads == "refused") {
      EXPECT_EQ(reading.reading, ops::TypedFingerprint::Reading::Refused);
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error().message, "The fingerprint should be 64 hex digits (0-9, a-f). Check what you pasted.");
      channels.pop_back();
      continue;
    }
    ASSERT_TRUE(started.ok()) << started.error().message;
    const auto events = channels.back()->wait_for_end();
    ASSERT_FALSE(events.empty());
    if (reads == "none") {
      EXPECT_EQ(reading.reading, ops::TypedFingerprint::Reading::None);
      EXPECT_EQ(events.back().rfind(R"({"kind":"done")", 0), 0u) << events.back();
    } else {
      EXPECT_EQ(reading.reading, ops::TypedFingerprint::Reading::Fingerprint);
      EXPECT_EQ(reading.normal, reads);
      EXPECT_EQ(events.size(), 1u);
      EXPECT_NE(events.back().find(R"("kind":"wrongFile")"), std::string::npos) << events.back();
    }
  }
}

// Every file and folder under root by relative path ("name/" for a folder).
std::set<std::string> tree_of(const fs::path& root) {
  std::set<std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    tree.insert(entry.path().lexically_relative(root).string() + (entry.is_directory() ? "/" : ""));
  }
  return tree;
}

// A folder the program deletes again by itself (where a mail's archive is saved) takes no extraction,
// nor does anything inside it, however the destination is written and whatever its path leads to once
// the job is at work; a folder beside it does. The folder the job holds is what is looked at, after it
// is opened or made: a path that climbs out of folders the job makes, or a parent renamed and replaced
// by a link after the start has answered, lands nothing in it.
TEST_F(JobCommands, NothingIsExtractedIntoATemporaryFolder) {
  const fs::path archive = dir / "empty.zip";
  ts::write_file(archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  const fs::path mail = dir / "mail";
  fs::create_directories(mail / "deep/er");
  ts::write_file(mail / "saved.zip", "the archive from the mail");
  fs::create_directories(dir / "mail-other");
  fs::create_directories(dir / "beside");
  fs::create_directories(dir / "parent");
  fs::create_directory_symlink("mail", dir / "link");
  std::optional<ts::ScopedMount> bound;
  fs::create_directory(dir / "bound");
  bound.emplace(ts::ScopedMount::bind(mail, dir / "bound"));
  const std::set<std::string> mail_before = tree_of(mail);
  // Up from a folder the job makes, past the root (where ".." stays), and down into the mail folder.
  std::string climbed = (dir / "beside/made").string();
  for (int i = 0; i < 64; ++i) climbed += "/..";
  climbed += mail.string() + "/x";
  struct Case {
    fs::path into;
    bool refused;
    // Once the start has answered: "parent" is renamed away and a link to the mail folder takes its name.
    bool swap_parent = false;
  };
  std::vector<Case> cases = {
      {mail, true},
      {mail / "deep/er", true},
      {fs::path(mail.string() + "//deep/"), true},
      {mail / "not/made/yet", true},
      {dir / "link", true},
      {dir / "link/deep", true},
      {climbed, true},
      {mail / "deep/nx1/nx2/../../..", true},
      {dir / "parent/dest", true, true},
      {dir / "mail-other", false},
      {mail / "../out", false},
      {dir / "out2", false},
      {dir / "mail-other/nx/../made", false},
  };
  if (bound->mounted()) cases.push_back({dir / "bound/deep", true});
  JobOptions options;
  options.temporary_folders = {*kzq::platform::metadata(mail)};
  const std::string why =
      ": it is part of the folder that holds the archive saved from the email, which is deleted "
      "once the archive is extracted. Choose another folder.";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.into.string());
    channels.push_back(std::make_shared<RecordingChannel>(/*hold_first=*/c.swap_parent));
    auto events = channels.back();
    auto reply = start_open(jobs, open(archive.string(), "", c.into.string()), events, options);
    std::optional<std::string> refusal;
    if (!reply) {
      refusal = reply.error().message;  // said at once
      channels.pop_back();
    } else {
      if (c.swap_parent) {
        ASSERT_TRUE(events->wait_for(1));  // the job is held in its first report, before it looks at the folder
        fs::rename(dir / "parent", dir / "parent.old");
        fs::create_directory_symlink("mail", dir / "parent");
        events->release();
      }
      const contract::Json last = contract::Json::parse(events->wait_for_end().back());
      if (last["kind"] == "failed") refusal = last["failure"]["message"].get<std::string>();
      if (c.swap_parent) {
        fs::remove(dir / "parent");
        fs::rename(dir / "parent.old", dir / "parent");
      }
    }
    if (c.refused) {
      EXPECT_EQ(refusal, "Nothing can be extracted into " + c.into.string() + why);
    } else {
      EXPECT_EQ(refusal, std::nullopt);
    }
    EXPECT_EQ(tree_of(mail), mail_before);
  }
  // The folders the refused jobs made on their way are gone again.
  EXPECT_FALSE(fs::exists(dir / "beside/made"));
  EXPECT_TRUE(fs::is_empty(dir / "parent"));
  if (bound->mounted()) bound->unmount(dir / "bound");
}

TEST_F(JobCommands, UnencryptedZipNeedsNoPassphrase) {
  if (!ts::have_program("zip")) GTEST_SKIP() << "Info-ZIP's zip is not installed";
  ASSERT_EQ(ts::run({"zip", "-q", (dir / "plain.zip").string(), "ten.txt"}, "", dir / "in").exit_code, 0);
  auto reply = start_open(jobs, open((dir / "plain.zip").string(), "", (dir / "out").string()), channel());
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  auto events = channels.back()->wait_for_end();
  EXPECT_NE(events.back().find(R"("kind":"done")"), std::string::npos) << events.back();
  EXPECT_EQ(ts::read_file(dir / "out/ten.txt"), "0123456789");
}

// A forged archive whose header asks for a long key derivation (256 MiB over 64 passes): cancel_job makes
// the job report Cancelled at once, and nothing was made, not even the folder to extract into.
TEST_F(JobCommands, CancelDuringALongKeyDerivationEndsTheJobAtOnce) {
  kzq::Kzq1Header header;
  header.params = {262144, 64, 1, 1048576};
  const kzq::Kzq1HeaderBytes bytes = header.to_bytes();
  ts::write_file(dir / "forged.kzqz", std::string(bytes.begin(), bytes.end()) + std::string(16, '\0'));
  const std::string into = (dir / "one/two").string();
  auto reply = start_open(jobs, open((dir / "forged.kzqz").string(), "a good long passphrase", into), channel());
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  ASSERT_TRUE(channels.back()->wait_for(1));  // the first progress event: the job is at work
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(cancel_job(*jobs, reply->job));
  auto events = channels.back()->wait_for_end();
  // A safeguard far below the derivation's own time, not a measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  ASSERT_FALSE(events.empty());
  EXPECT_NE(events.back().find(R"("kind":"cancelled")"), std::string::npos) << events.back();
  EXPECT_TRUE(jobs->is_idle());
  EXPECT_FALSE(fs::exists(dir / "one"));
}

// An open that fails takes away every folder it made for `into`, however many, in both formats.
TEST_F(JobCommands, AFailedOpenIntoNewNestedFoldersLeavesNone) {
  for (const auto format : {contract::ArchiveFormat::Default, contract::ArchiveFormat::Compatible}) {
    SCOPED_TRACE(format == contract::ArchiveFormat::Default ? "kzqz" : "zip");
    auto made = start_protect(jobs, protect({(dir / "in/ten.txt").string()}, "a good long passphrase for both", format),
                              channel());
    ASSERT_TRUE(made.ok()) << made.error().message;
    channels.back()->wait_for_end();
    auto reply =
        start_open(jobs, open(made->output, "not the passphrase at all", (dir / "one/two/three").string()), channel());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    auto events = channels.back()->wait_for_end();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().find(R"("kind":"wrongPassphrase")"), std::string::npos) << events.back();
    EXPECT_FALSE(fs::exists(dir / "one"));
  }
}

}  // namespace
}  // namespace jobs
