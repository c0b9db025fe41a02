// The events a job sends, recorded whole, on small fixtures.
#include <gtest/gtest.h>

#include "deep_tree.hpp"
#include "jobs/job_commands.hpp"
#include "kzq/platform.hpp"
#include "ops/fingerprint.hpp"
#include "recording_channel.hpp"
#include "test_support.hpp"

namespace jobs {
namespace {

namespace ts = testing_support;
using testing_support::RecordingChannel;

// One passphrase serves both sides: protect_request sets it by default and the open requests below
// pass it back, so each archive written here opens with it.
const char* kPassphrase = "correct horse battery staple";

// Every report after the opening one is stamped with the same instant: the first goes through the
// throttle and the rest are dropped, so the recorded stream is the same on every run.
JobOptions frozen_clock() {
  JobOptions options;
  // The time point is fixed at one second after the clock's epoch, and no test reads it for its
  // own value; all that matters is that every call returns the same instant.
  options.clock = [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(1)); };
  return options;
}

// Passing std::nullopt as the passphrase leaves the request's passphrase unset; the empty-folders
// test protects that way.
contract::ProtectRequest protect_request(std::vector<std::string> inputs,
                                         std::optional<std::string> passphrase = kPassphrase) {
  contract::ProtectRequest r;
  r.inputs = std::move(inputs);
  if (passphrase) r.passphrase = kzq::SecretBytes(std::string_view(*passphrase));
  return r;
}

// The passphrase is always set, even to an empty string, as the zip test does; leaving expected as
// nullopt sends no fingerprint to check.
contract::OpenRequest open_request(const fs::path& archive, std::string passphrase, std::optional<std::string> into,
                                   std::optional<std::string> expected = std::nullopt) {
  contract::OpenRequest r;
  r.archive = archive.string();
  r.passphrase = kzq::SecretBytes(std::string_view(passphrase));
  r.into = std::move(into);
  r.expected_sha256 = std::move(expected);
  return r;
}

// Each line gets its own newline, so {"a","b"} becomes "a\nb\n" and an EXPECT_EQ mismatch prints
// line by line; an empty vector gives "".
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The paths come out quoted and comma-separated, so {"x","y"} gives "x","y". The sha256 and
// archiveBytes values are read from the archive when this runs, so the archive must still be at
// that path. A notice is written through Json so its text is escaped; without one the field is
// null.
std::string done_text(const std::vector<std::string>& paths, uint64_t bytes, uint64_t files, const fs::path& archive,
                      std::optional<std::string> notice = std::nullopt) {
  std::string list;
  for (const auto& p : paths) list += (list.empty() ? "\"" : ",\"") + p + "\"";
  return R"({"kind":"done","paths":[)" + list + R"(],"bytes":)" + std::to_string(bytes) + R"(,"files":)" +
         std::to_string(files) + R"(,"sha256":")" + *ops::sha256_file(archive) + R"(","archiveBytes":)" +
         std::to_string(fs::file_size(archive)) + R"(,"notice":)" + (notice ? contract::Json(*notice).dump() : "null") +
         "}";
}

// On a refused start this returns an empty vector instead of waiting on a channel that would never
// end, so the caller's comparisons fail rather than hang.
std::vector<std::string> run_protect(const JobsPtr& jobs, contract::ProtectRequest request,
                                     std::string* output = nullptr) {
  auto channel = std::make_shared<RecordingChannel>();
  auto reply = start_protect(jobs, request, channel, frozen_clock());
  EXPECT_TRUE(reply.ok()) << (reply ? "" : reply.error().message);
  if (!reply) return {};
  if (output) *output = reply->output;
  return channel->wait_for_end();
}

// Same shape as run_protect, without the output path, because the open tests take the destination
// from the request.
std::vector<std::string> run_open(const JobsPtr& jobs, contract::OpenRequest request) {
  auto channel = std::make_shared<RecordingChannel>();
  auto reply = start_open(jobs, request, channel, frozen_clock());
  EXPECT_TRUE(reply.ok()) << (reply ? "" : reply.error().message);
  if (!reply) return {};
  return channel->wait_for_end();
}

TEST(JobEvents, ProtectAndOpenTenBytes) {
  ts::TempDir dir;
  fs::create_directories(dir / "in");
  ts::write_file(dir / "in/ten.txt", "0123456789");
  auto jobs = std::make_shared<Jobs>();

  std::string output;
  auto events = run_protect(jobs, protect_request({(dir / "in/ten.txt").string()}), &output);
  // The archive is written beside its input, named after it with the .kzqz extension, and the
  // reply's output names that same path.
  const fs::path archive = dir / "in/ten.kzqz";
  EXPECT_EQ(output, archive.string());
  // The protect stream opens with a checking report at 0 of 10 bytes for 1 file. Two identical
  // finishing reports with no current file follow, and the done event closes it.
  EXPECT_EQ(
      joined(events),
      joined({R"({"kind":"progress","bytes":0,"total":10,"fraction":0.0,"filesDone":0,"filesTotal":1,)"
              R"("current":"ten.txt","phase":"checking"})",
              R"({"kind":"progress","bytes":10,"total":10,"fraction":1.0,"filesDone":1,"filesTotal":1,"current":null,)"
              R"("phase":"finishing"})",
              R"({"kind":"progress","bytes":10,"total":10,"fraction":1.0,"filesDone":1,"filesTotal":1,"current":null,)"
              R"("phase":"finishing"})",
              done_text({archive.string()}, 10, 1, archive)}));
  // The job is gone from the registry once its stream has ended.
  EXPECT_TRUE(jobs->is_idle());

  // Opening the kzq archive reports no byte total and no file counts, only bytes done, unlike the
  // protect run above.
  events = run_open(jobs, open_request(archive, kPassphrase, (dir / "out").string()));
  EXPECT_EQ(joined(events),
            joined({R"({"kind":"progress","bytes":0,"total":null,"fraction":0.0,"filesDone":null,"filesTotal":null,)"
                    R"("current":null,"phase":"checking"})",
                    R"({"kind":"progress","bytes":10,"total":null,"fraction":1.0,"filesDone":null,"filesTotal":null,)"
                    R"("current":null,"phase":"finishing"})",
                    R"({"kind":"progress","bytes":10,"total":null,"fraction":1.0,"filesDone":null,"filesTotal":null,)"
                    R"("current":null,"phase":"finishing"})",
                    done_text({(dir / "out/ten.txt").string()}, 10, 1, archive)}));
  EXPECT_EQ(ts::read_file(dir / "out/ten.txt"), "0123456789");
}

// An open that succeeds but cannot remove its hidden staging folder says so in its done event, as a
// failed one says it in its failure: here a file system mounted in the staging folder before the moves,
// which the clean-up leaves as it is.
TEST(JobEvents, AnOpenThatLeavesItsStagingFolderSaysSo) {
  ts::TempDir dir;
  fs::create_directories(dir / "in");
  ts::write_file(dir / "in/ten.txt", "0123456789");
  auto jobs = std::make_shared<Jobs>();
  std::string output;
  run_protect(jobs, protect_request({(dir / "in/ten.txt").string()}), &output);

  std::optional<ts::ScopedMount> mount;
  fs::path staging;
  // The hook runs on every rename. The first one whose source lies in a folder named "open" sets
  // staging to that folder's parent and mounts a tmpfs inside it; once mount holds a value, later
  // renames pass through.
  kzq::platform::set_rename_hook_for_tests([&](const fs::path& from, const fs::path&) {
    if (mount || from.parent_path().filename() != "open") return;
    staging = from.parent_path().parent_path();
    fs::create_directory(staging / "mounted");
    mount.emplace(ts::ScopedMount::tmpfs(staging / "mounted"));
  });
  auto events = run_open(jobs, open_request(output, kPassphrase, (dir / "out").string()));
  // The hook is cleared before any assertion can return early, so it cannot stay set for later
  // tests.
  kzq::platform::set_rename_hook_for_tests({});
  ASSERT_TRUE(mount.has_value());
  // Where mounting a tmpfs is not possible, the test is skipped with the reason the mount gives.
  if (!mount->mounted()) GTEST_SKIP() << mount->why();
  // The mount is undone first, so the remove_tree at the end can delete the staging folder.
  mount->unmount(staging / "mounted");
  ASSERT_FALSE(events.empty());
  const std::string notice = "The hidden folder " + staging.string() +
                             " could not be removed: " + (staging / "mounted").string() +
                             " is where another file system is mounted, so it was left as it is. Delete it.";
  // The notice is the done event's last field, and the extraction itself still succeeded.
  EXPECT_EQ(events.back(), done_text({(dir / "out/ten.txt").string()}, 10, 1, output, notice));
  EXPECT_EQ(ts::read_file(dir / "out/ten.txt"), "0123456789");
  EXPECT_TRUE(kzq::platform::remove_tree(staging));
}

TEST(JobEvents, ProtectAndOpenEmptyFolders) {
  ts::TempDir dir;
  fs::create_directories(dir / "e/a");
  fs::create_directories(dir / "e/b/c");
  auto jobs = std::make_shared<Jobs>();
  // Folders holding no files, protected with no passphrase; the archive is e.kzqz beside the
  // folder.
  auto events = run_protect(jobs, protect_request({(dir / "e").string()}, std::nullopt));
  const fs::path archive = dir / "e.kzqz";
  // A total of 0 bytes is reported as fraction 1.0, complete rather than 0 of 0, with no file
  // counts. This report is sent twice before the done event, which gives 0 bytes and 0 files.
  const std::string at_zero =
      R"({"kind":"progress","bytes":0,"total":0,"fraction":1.0,"filesDone":null,"filesTotal":null,"current":null,)"
      R"("phase":"checking"})";
  EXPECT_EQ(joined(events), joined({at_zero, at_zero, done_text({archive.string()}, 0, 0, archive)}));
}

TEST(JobEvents, OpenOfAZipCountsFilesAndNamesEntries) {
  if (!ts::have_program("zip")) GTEST_SKIP() << "Info-ZIP's zip is not installed";
  ts::TempDir dir;
  fs::create_directories(dir / "src/f");
  ts::write_file(dir / "src/f/a.txt", "aaa");
  ts::write_file(dir / "src/f/b.txt", "bbbbbbb");
  ts::write_file(dir / "src/f/c.txt", "");
  // zip is run from inside src, so the entries are stored under the relative names f/a.txt and the
  // rest.
  ASSERT_EQ(
      ts::run({"zip", "-q", (dir / "f.zip").string(), "f/a.txt", "f/b.txt", "f/c.txt"}, "", dir / "src").exit_code, 0);
  auto jobs = std::make_shared<Jobs>();
  // The zip is not encrypted, so an empty passphrase is given.
  auto events = run_open(jobs, open_request(dir / "f.zip", "", (dir / "out").string()));
  ASSERT_FALSE(events.empty());
  // A zip's directory gives totals up front: 10 bytes is 3 + 7 + 0 over 3 files, and current names
  // the first entry.
  EXPECT_EQ(
      events.front(),
      R"({"kind":"progress","bytes":0,"total":10,"fraction":0.0,"filesDone":0,"filesTotal":3,"current":"f/a.txt",)"
      R"("phase":"checking"})");
  // The done event lists only the top folder extracted, out/f, not each file in it.
  EXPECT_EQ(events.back(), done_text({(dir / "out/f").string()}, 10, 3, dir / "f.zip"));
}

TEST(JobEvents, WrongPassphrase) {
  ts::TempDir dir;
  ts::write_file(dir / "ten.txt", "0123456789");
  auto jobs = std::make_shared<Jobs>();
  run_protect(jobs, protect_request({(dir / "ten.txt").string()}));
  // A wrong passphrase yields one checking report and then the failure; nothing is extracted.
  auto events = run_open(jobs, open_request(dir / "ten.kzqz", "not the passphrase at all", (dir / "out").string()));
  EXPECT_EQ(joined(events),
            joined({R"({"kind":"progress","bytes":0,"total":null,"fraction":0.0,"filesDone":null,"filesTotal":null,)"
                    R"("current":null,"phase":"checking"})",
                    R"({"kind":"failed","failure":{"kind":"wrongPassphrase",)"
                    R"("message":"The passphrase does not open this file. Check it and try again."}})"}));
  EXPECT_FALSE(fs::exists(dir / "out/ten.txt"));
}

TEST(JobEvents, FingerprintMismatchSendsOnlyTheFailure) {
  ts::TempDir dir;
  ts::write_file(dir / "ten.txt", "0123456789");
  auto jobs = std::make_shared<Jobs>();
  run_protect(jobs, protect_request({(dir / "ten.txt").string()}));
  auto events =
      run_open(jobs, open_request(dir / "ten.kzqz", kPassphrase, (dir / "out").string(), std::string(64, '0')));
  EXPECT_EQ(
      joined(events),
      joined({R"({"kind":"failed","failure":{"kind":"wrongFile",)"
              R"("message":"This is not the file that was sent: its fingerprint does not match the one you entered. )"
              R"(Nothing was extracted. Ask the sender for the file again."}})"}));
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_TRUE(jobs->is_idle());
}

TEST(JobEvents, CancelledProtectLeavesNothing) {
  ts::TempDir dir;
  fs::create_directories(dir / "in");
  ts::write_file(dir / "in/ten.txt", "0123456789");
  auto jobs = std::make_shared<Jobs>();
  // hold_first keeps the job blocked inside its first report until release, so the cancel below
  // lands while the job is still running.
  auto channel = std::make_shared<RecordingChannel>(/*hold_first=*/true);
  auto reply = start_protect(jobs, protect_request({(dir / "in/ten.txt").string()}), channel, frozen_clock());
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(channel->wait_for(1));  // the job is running, held in its first report
  // Both cancels return true while the job is running; once its stream has ended, the same id
  // returns false.
  EXPECT_TRUE(cancel_job(*jobs, reply->job));
  EXPECT_TRUE(cancel_job(*jobs, reply->job));
  channel->release();
  auto events = channel->wait_for_end();
  EXPECT_EQ(
      joined(events),
      joined({R"({"kind":"progress","bytes":0,"total":10,"fraction":0.0,"filesDone":0,"filesTotal":1,)"
              R"("current":"ten.txt","phase":"checking"})",
              R"({"kind":"failed","failure":{"kind":"cancelled","message":"Cancelled. Nothing was written."}})"}));
  EXPECT_FALSE(cancel_job(*jobs, reply->job));
  std::vector<std::string> left;
  // The input folder still holds only the input, with no partial archive and no other file beside
  // it.
  for (const auto& e : fs::directory_iterator(dir / "in")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"ten.txt"});
}

TEST(JobEvents, CancelStopsTheFingerprintCheck) {
  ts::TempDir dir;
  ts::write_file(dir / "ten.txt", "0123456789");
  auto jobs = std::make_shared<Jobs>();
  run_protect(jobs, protect_request({(dir / "ten.txt").string()}));
  const fs::path archive = dir / "ten.kzqz";
  // The job is registered and cancelled before anything runs, so run_open_job sees the
  // cancellation at its start.
  auto job = jobs->register_job();
  EXPECT_TRUE(cancel_job(*jobs, job.id));
  auto channel = std::make_shared<RecordingChannel>();
  // run_open_job runs on this thread and returns when it is done, which is why messages() is read
  // without waiting. The fingerprint passed is the archive's real one.
  run_open_job(OpenJob{archive,
                       dir / "out",
                       kzq::SecretBytes(std::string_view(kPassphrase)),
                       *ops::sha256_file(archive),
                       job.id,
                       job.cancel,
                       channel,
                       jobs,
                       {},
                       {}});
  EXPECT_EQ(
      joined(channel->messages()),
      joined({R"({"kind":"failed","failure":{"kind":"cancelled","message":"Cancelled. Nothing was written."}})"}));
  // No output folder exists, and the registry is empty again even though this job was never
  // started through start_open.
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_TRUE(jobs->is_idle());
}

}  // namespace
}  // namespace jobs
