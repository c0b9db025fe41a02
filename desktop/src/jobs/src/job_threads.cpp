#include "jobs/job_threads.hpp"

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "kzq/control.hpp"
#include "kzq/utf8.hpp"
#include "ops/fingerprint.hpp"
#include "ops/protect.hpp"

namespace jobs {

namespace {

using contract::JobDone;
using contract::JobFailed;

kzq::Control job_control(const CancelFlag& cancel, ThrottledProgress& throttle) {
  kzq::Control control;
  control.progress = [&throttle](uint64_t bytes) { throttle(bytes); };
  control.cancel = cancel.get();
  return control;
}

std::optional<std::string> fingerprint_or_null(const fs::path& path) {
  auto digest = ops::sha256_file(path);
  if (!digest) return std::nullopt;
  return std::move(*digest);
}

// The opened archive's fingerprint, hashed on a thread of its own while the operation extracts it:
// opening only reads the archive, so the digest is the same as a hash after the operation, and the
// job waits only for what is left of it then. The thread is joined on every path; `stop` (the
// operation failed or was cancelled) ends it after its current block.
class ArchiveHash {
 public:
  explicit ArchiveHash(fs::path archive) : archive_(std::move(archive)) {
    control_.cancel = &stop_;
    try {
      thread_ = std::thread([this] {
        auto digest = ops::sha256_file(archive_, control_);
        if (digest) digest_ = std::move(*digest);
      });
      threaded_ = true;
    } catch (const std::system_error&) {
      // No thread to be had: the archive is hashed after the operation instead.
    }
  }
  ArchiveHash(const ArchiveHash&) = delete;
  ArchiveHash& operator=(const ArchiveHash&) = delete;
  ~ArchiveHash() { stop(); }

  void stop() {
    stop_.store(1, std::memory_order_relaxed);
    join();
  }
  // The whole archive's digest, or nothing when it could not be read.
  std::optional<std::string> digest() {
    if (!threaded_) return fingerprint_or_null(archive_);
    join();
    return digest_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  const fs::path archive_;
  std::atomic<uint8_t> stop_{0};
  kzq::Control control_;
  std::optional<std::string> digest_;
  bool threaded_ = false;
  std::thread thread_;
};

std::optional<uint64_t> size_or_null(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

kzq::Result<uint64_t, contract::CommandError> protect_with_progress(const ProtectJob& job,
                                                                    const ops::ProgressModel& model,
                                                                    std::optional<std::string>* fingerprint) {
  send_job_event(job.channel, progress_snapshot(model, 0));
  ThrottledProgress throttle(model, job.channel, job.clock);
  kzq::Control control = job_control(job.cancel, throttle);
  auto result = ops::protect_inputs(job.inputs, job.output, job.passphrase.bytes(),
                                    job.format == contract::ArchiveFormat::Compatible, /*overwrite=*/false, control,
                                    /*before_move=*/{}, fingerprint);
  if (result) send_job_event(job.channel, progress_snapshot(model, control.total));
  return result;
}

kzq::Result<ops::OpenedItems, contract::CommandError> open_with_progress(const OpenJob& job,
                                                                         const ops::ProgressModel& model) {
  send_job_event(job.channel, progress_snapshot(model, 0));
  ThrottledProgress throttle(model, job.channel, job.clock);
  kzq::Control control = job_control(job.cancel, throttle);
  auto result = ops::open_archive(job.archive, job.destination, job.passphrase.bytes(), ops::ConflictPolicy::KeepBoth,
                                  control, model.outside_counter);
  if (result) send_job_event(job.channel, progress_snapshot(model, control.total));
  return result;
}

void run_protect_job(ProtectJob job) {
  ops::ProgressModel model = ops::collect_inputs(job.inputs);
  model.total = model.last_end();
  // Hashed as it is written, so the archive is not read again for its fingerprint.
  std::optional<std::string> fingerprint;
  auto result = protect_with_progress(job, model, &fingerprint);
  job.jobs->remove(job.id);
  // The archive is in place (or nothing is), so the name is no longer another job's to avoid.
  job.jobs->release_output(job.output);
  kzq::wipe_secret(job.passphrase);
  if (!result) {
    send_job_event(job.channel, JobFailed{std::move(result).error()});
    return;
  }
  JobDone done;
  done.paths.push_back(kzq::display_path(job.output));
  done.bytes = model.last_end();
  done.files = model.names.size();
  done.sha256 = fingerprint ? std::move(fingerprint) : fingerprint_or_null(job.output);
  done.archive_bytes = size_or_null(job.output);
  send_job_event(job.channel, done);
}

void run_open_job(OpenJob job) {
  if (job.expected_sha256) {
    // The check reads the whole archive, so it listens to the job's flag as the extraction does.
    kzq::Control control;
    control.cancel = job.cancel.get();
    auto checked = ops::check_fingerprint(job.archive, *job.expected_sha256, control);
    if (!checked) {
      job.jobs->remove(job.id);
      kzq::wipe_secret(job.passphrase);
      send_job_event(job.channel, JobFailed{std::move(checked).error()});
      return;
    }
  }
  // A passed check has just hashed the whole archive, and its digest is the expected one: the archive
  // is not read a second time for it.
  std::optional<ArchiveHash> hash;
  if (!job.expected_sha256) hash.emplace(job.archive);
  ops::ProgressModel model = ops::zip_total_size(job.archive);
  model.total = model.names.empty() ? std::nullopt : std::optional<uint64_t>(model.last_end());
  model.outside_counter = std::make_shared<std::atomic<uint64_t>>(0);
  auto result = open_with_progress(job, model);
  job.jobs->remove(job.id);
  kzq::wipe_secret(job.passphrase);
  if (!result) {
    if (hash) hash->stop();
    send_job_event(job.channel, JobFailed{std::move(result).error()});
    return;
  }
  JobDone done;
  for (const fs::path& item : result->paths) done.files += ops::count_files(item);
  for (const fs::path& item : result->paths) done.paths.push_back(kzq::display_path(item));
  done.bytes = result->bytes;
  done.sha256 = hash ? hash->digest() : job.expected_sha256;
  done.archive_bytes = size_or_null(job.archive);
  send_job_event(job.channel, done);
}

}  // namespace jobs
