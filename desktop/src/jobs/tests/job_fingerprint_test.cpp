// The fingerprint in a job's done event is that of the whole archive file as it lies on the disk,
// although a protect job hashes the archive while writing it and an open job beside its extraction.
#include <gtest/gtest.h>

#include <fstream>

#include "jobs/job_commands.hpp"
#include "ops/fingerprint.hpp"
#include "recording_channel.hpp"
#include "test_support.hpp"

namespace jobs {
namespace {

namespace ts = testing_support;
using testing_support::RecordingChannel;

const char* kPassphrase = "correct horse battery staple";

// A fresh read of the file by a peer tool where there is one.
std::string fresh_sha256(const fs::path& path) {
  if (ts::have_program("sha256sum")) {
    auto r = ts::run({"sha256sum", path.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out.substr(0, 64);
  }
  return *ops::sha256_file(path);
}

// The done event's fingerprint; empty when the event is not a done with one.
std::string done_sha256(const std::string& event) {
  if (event.rfind(R"({"kind":"done")", 0) != 0) return "";
  const std::string key = R"("sha256":")";
  const size_t at = event.find(key);
  return at == std::string::npos ? "" : event.substr(at + key.size(), 64);
}

std::string archive_bytes_field(const fs::path& path) {
  return R"("archiveBytes":)" + std::to_string(fs::file_size(path)) + R"(,"notice":null})";
}

std::vector<std::string> protect_job(const JobsPtr& jobs, const fs::path& input, contract::ArchiveFormat format,
                                     fs::path& output) {
  contract::ProtectRequest request;
  request.inputs = {input.string()};
  request.format = format;
  request.passphrase = kzq::SecretBytes(std::string_view(kPassphrase));
  auto channel = std::make_shared<RecordingChannel>();
  auto reply = start_protect(jobs, request, channel);
  EXPECT_TRUE(reply.ok()) << (reply ? "" : reply.error().message);
  if (!reply) return {};
  output = reply->output;
  return channel->wait_for_end();
}

contract::OpenRequest open_request(const fs::path& archive, const fs::path& into,
                                   std::string passphrase = kPassphrase) {
  contract::OpenRequest request;
  request.archive = archive.string();
  request.passphrase = kzq::SecretBytes(std::string_view(passphrase));
  request.into = into.string();
  return request;
}

std::vector<std::string> open_job(const JobsPtr& jobs, const contract::OpenRequest& request) {
  auto channel = std::make_shared<RecordingChannel>();
  auto reply = start_open(jobs, request, channel);
  EXPECT_TRUE(reply.ok()) << (reply ? "" : reply.error().message);
  if (!reply) return {};
  return channel->wait_for_end();
}

void append(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// A folder whose archive spans several of the write-behind buffers, and one small file.
void make_inputs(const ts::TempDir& dir) {
  fs::create_directories(dir / "big/sub");
  ts::write_file(dir / "big/random.bin", ts::pseudo_random_bytes(3 * 1024 * 1024 + 4321, 5));
  ts::write_file(dir / "big/sub/text.txt", std::string(700000, 'a'));
  ts::write_file(dir / "ten.txt", "0123456789");
}

// Bytes this process (all its threads, ended ones too) has read so far, from any file.
uint64_t bytes_read_by_process() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

struct Format {
  const char* name;
  contract::ArchiveFormat format;
};
const Format kFormats[] = {{"kzq1", contract::ArchiveFormat::Default}, {"zip", contract::ArchiveFormat::Compatible}};

}  // namespace

TEST(JobFingerprint, ProtectHashesTheBytesTheArchiveHolds) {
  ts::TempDir dir;
  make_inputs(dir);
  auto jobs = std::make_shared<Jobs>();
  for (const Format& f : kFormats) {
    for (const char* input : {"big", "ten.txt"}) {
      SCOPED_TRACE(std::string(f.name) + " of " + input);
      fs::path output;
      auto events = protect_job(jobs, dir / input, f.format, output);
      ASSERT_FALSE(events.empty());
      ASSERT_TRUE(fs::exists(output));
      EXPECT_EQ(done_sha256(events.back()), fresh_sha256(output)) << events.back();
      EXPECT_NE(events.back().find(archive_bytes_field(output)), std::string::npos) << events.back();
      fs::remove(output);
    }
  }
}

// The open job hashes the file beside the reader, so bytes after the container's end count too; each
// reader's answer to such bytes is pinned here (a zip is found from its end record, which a short tail
// may follow), and whatever it opens is fingerprinted whole.
TEST(JobFingerprint, OpenHashesTheWholeFileTrailingBytesIncluded) {
  ts::TempDir dir;
  make_inputs(dir);
  auto jobs = std::make_shared<Jobs>();
  // Within the reach of the zip reader's search for its end record.
  const std::string trailing = ts::pseudo_random_bytes(1000, 9);
  struct Case {
    const Format& format;
    bool trailing;
    bool opens;
  };
  const Case cases[] = {
      {kFormats[0], false, true},
      {kFormats[0], true, false},  // the reader reads past its final chunk and refuses more
      {kFormats[1], false, true},
      {kFormats[1], true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format.name) + (c.trailing ? " with trailing bytes" : ""));
    fs::path output;
    protect_job(jobs, dir / "big", c.format.format, output);
    const fs::path archive = dir / ("case" + std::to_string(++n) + output.extension().string());
    fs::rename(output, archive);
    if (c.trailing) append(archive, trailing);
    const std::string expected = fresh_sha256(archive);
    auto events = open_job(jobs, open_request(archive, dir / ("out" + std::to_string(n))));
    ASSERT_FALSE(events.empty());
    if (c.opens) {
      EXPECT_EQ(done_sha256(events.back()), expected) << events.back();
      EXPECT_NE(events.back().find(archive_bytes_field(archive)), std::string::npos) << events.back();
      EXPECT_EQ(ts::read_file(dir / ("out" + std::to_string(n)) / "big/random.bin"),
                ts::read_file(dir / "big/random.bin"));
    } else {
      EXPECT_EQ(events.back().rfind(R"({"kind":"failed")", 0), 0u) << events.back();
    }
  }
}

TEST(JobFingerprint, OpenOfAPeersZipHashesTheWholeFile) {
  if (!ts::have_program("zip")) GTEST_SKIP() << "Info-ZIP's zip is not installed";
  ts::TempDir dir;
  make_inputs(dir);
  ASSERT_EQ(ts::run({"zip", "-qr", (dir / "peer.zip").string(), "big"}, "", dir.path()).exit_code, 0);
  auto jobs = std::make_shared<Jobs>();
  auto request = open_request(dir / "peer.zip", dir / "out", "");
  // An expected fingerprint is still checked first, and the done event gives the same one.
  const std::string expected = fresh_sha256(dir / "peer.zip");
  request.expected_sha256 = expected;
  auto events = open_job(jobs, std::move(request));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(done_sha256(events.back()), expected) << events.back();
}

// With an expected fingerprint the check's hash is the only one: the job reads no more than an open
// without one (which hashes beside the extraction), and the done event still gives the whole file's
// fingerprint.
TEST(JobFingerprint, AnExpectedFingerprintIsHashedOnce) {
  ts::TempDir dir;
  make_inputs(dir);
  auto jobs = std::make_shared<Jobs>();
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    fs::path archive;
    protect_job(jobs, dir / "big", f.format, archive);
    const std::string fingerprint = fresh_sha256(archive);
    const uint64_t size = fs::file_size(archive);

    uint64_t before = bytes_read_by_process();
    auto events = open_job(jobs, open_request(archive, dir / (std::string(f.name) + "-plain")));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(done_sha256(events.back()), fingerprint) << events.back();
    const uint64_t plain = bytes_read_by_process() - before;
    EXPECT_GE(plain, 2 * size);  // the hash and the extraction

    auto request = open_request(archive, dir / (std::string(f.name) + "-checked"));
    request.expected_sha256 = fingerprint;
    before = bytes_read_by_process();
    events = open_job(jobs, request);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(done_sha256(events.back()), fingerprint) << events.back();
    EXPECT_NE(events.back().find(archive_bytes_field(archive)), std::string::npos) << events.back();
    const uint64_t checked = bytes_read_by_process() - before;
    // Whatever else either run reads (folder listings, the archive's directory) is far below a whole read.
    EXPECT_LT(checked, plain + size / 2);
    EXPECT_EQ(ts::read_file(dir / (std::string(f.name) + "-checked") / "big/random.bin"),
              ts::read_file(dir / "big/random.bin"));
    fs::remove(archive);
  }
}

// The archive is opened once: checked (or hashed beside the extraction) and extracted from that one
// descriptor. Another file renamed over its name while the job is at work, once the check has passed,
// is neither extracted, fingerprinted nor measured: the done event gives the digest and the size of what
// was extracted.
TEST(JobFingerprint, AFileRenamedOverTheArchiveMeanwhileIsNotWhatIsExtracted) {
  ts::TempDir dir;
  make_inputs(dir);
  auto jobs = std::make_shared<Jobs>();
  int n = 0;
  for (const Format& f : kFormats) {
    for (const bool expect_fingerprint : {true, false}) {
      SCOPED_TRACE(std::string(f.name) + (expect_fingerprint ? " with" : " without") + " an expected fingerprint");
      const std::string tag = std::to_string(++n);
      fs::path sent, other;
      protect_job(jobs, dir / "big", f.format, sent);
      protect_job(jobs, dir / "ten.txt", f.format, other);
      const fs::path archive = dir / ("sent" + tag + sent.extension().string());
      fs::rename(sent, archive);
      const std::string fingerprint = fresh_sha256(archive);
      const std::string size_field = archive_bytes_field(archive);
      ASSERT_NE(fs::file_size(archive), fs::file_size(other));

      auto request = open_request(archive, dir / ("out" + tag));
      if (expect_fingerprint) request.expected_sha256 = fingerprint;
      auto channel = std::make_shared<RecordingChannel>(/*hold_first=*/true);
      auto reply = start_open(jobs, request, channel);
      ASSERT_TRUE(reply.ok()) << reply.error().message;
      ASSERT_TRUE(channel->wait_for(1));  // held in its first report: any check has passed
      fs::rename(other, archive);
      channel->release();
      auto events = channel->wait_for_end();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(done_sha256(events.back()), fingerprint) << events.back();
      // The size is the held file's too, not that of whatever has its name now.
      EXPECT_NE(events.back().find(size_field), std::string::npos) << events.back();
      EXPECT_FALSE(fs::exists(dir / ("out" + tag) / "ten.txt"));
      ASSERT_TRUE(fs::exists(dir / ("out" + tag) / "big/random.bin"));
      EXPECT_EQ(ts::read_file(dir / ("out" + tag) / "big/random.bin"), ts::read_file(dir / "big/random.bin"));
    }
  }
}

// A failed or cancelled open ends with its one failed event while the archive is still being hashed
// beside it; the hash is given up, and nothing is left running.
TEST(JobFingerprint, FailedAndCancelledOpensEndTheirHash) {
  ts::TempDir dir;
  make_inputs(dir);
  auto jobs = std::make_shared<Jobs>();
  fs::path archive;
  protect_job(jobs, dir / "big", contract::ArchiveFormat::Default, archive);

  auto events = open_job(jobs, open_request(archive, dir / "wrong", "not the passphrase at all"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back().rfind(R"({"kind":"failed","failure":{"kind":"wrongPassphrase")", 0), 0u) << events.back();

  auto channel = std::make_shared<RecordingChannel>(/*hold_first=*/true);
  auto reply = start_open(jobs, open_request(archive, dir / "cancelled"), channel);
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(channel->wait_for(1));  // held in its first report, the hash already under way
  EXPECT_TRUE(cancel_job(*jobs, reply->job));
  channel->release();
  events = channel->wait_for_end();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back(),
            R"({"kind":"failed","failure":{"kind":"cancelled","message":"Cancelled. Nothing was written."}})");
  EXPECT_FALSE(fs::exists(dir / "cancelled"));
  EXPECT_TRUE(jobs->is_idle());
}

}  // namespace jobs
