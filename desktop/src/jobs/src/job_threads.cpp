#include "jobs/job_threads.hpp"

#include <atomic>
#include <optional>
#include <system_error>
#include <thread>

#include "jobs/kept_out.hpp"
#include "kzq/control.hpp"
#include "kzq/utf8.hpp"
#include "ops/archive_file.hpp"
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
// opening only reads the archive, and both read the one open file, so the digest is that of the bytes
// extracted, and the job waits only for what is left of it then. The thread reads by position through
// a descriptor of its own, which the operation's reads neither move nor close. It is joined on every
// path; `stop` (the operation failed or was cancelled) ends it after its current block.
class ArchiveHash {
 public:
  explicit ArchiveHash(kzq::platform::File& file) : file_(file) {
    control_.cancel = &stop_;
    try {
      thread_ = std::thread([this] {
        auto digest = ops::sha256_open_file(file_, control_);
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
    if (!threaded_) {
      auto digest = ops::sha256_open_file(file_, kzq::Control{});
      return digest ? std::optional<std::string>(std::move(*digest)) : std::nullopt;
    }
    join();
    return digest_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  kzq::platform::File& file_;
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
  // After this the archive is made whatever is asked: a page lost meanwhile must not say that its
  // passphrase opens nothing.
  const ops::BeforeMove last_check = [&job]() -> kzq::Result<void, contract::CommandError> {
    // Asked to stop before: the operation's own look right after this stops it.
    static_cast<void>(job.jobs->pass_last_check(job.id));
    return {};
  };
  auto result = ops::protect_inputs(job.inputs, job.output, job.passphrase.bytes(),
                                    job.format == contract::ArchiveFormat::Compatible, /*overwrite=*/false, control,
                                    last_check, fingerprint);
  if (result) send_job_event(job.channel, progress_snapshot(model, control.total));
  return result;
}

kzq::Result<ops::OpenedItems, contract::CommandError> open_with_progress(const OpenJob& job,
                                                                         const ops::ProgressModel& model,
                                                                         kzq::platform::File archive_file) {
  send_job_event(job.channel, progress_snapshot(model, 0));
  ThrottledProgress throttle(model, job.channel, job.clock);
  kzq::Control control = job_control(job.cancel, throttle);
  auto result =
      ops::open_archive(std::move(archive_file), job.archive, job.destination, job.passphrase.bytes(),
                        ops::ConflictPolicy::KeepBoth, control, model.outside_counter,
                        [&job](const kzq::platform::File& folder) -> kzq::Result<void, contract::CommandError> {
                          if (auto refused = refuse_kept_out(folder, job.keep_out, job.destination)) {
                            return std::move(*refused);
                          }
                          return {};
                        });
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
  // One open of the archive for all that reads it: the check, the sizes, the extraction and the hash.
  // A name given to another file meanwhile changes none of them.
  const auto fail = [&job](contract::CommandError error) {
    job.jobs->remove(job.id);
    kzq::wipe_secret(job.passphrase);
    send_job_event(job.channel, JobFailed{std::move(error)});
  };
  auto file = ops::open_archive_file(job.archive);
  if (!file) return fail(std::move(file).error());
  // The job's own descriptor of that file, for the hash and the sizes, which the operation neither
  // moves nor closes.
  auto own = ops::share_file(*file);
  if (!own) return fail(ops::describe_io_error_at(job.archive, std::move(own).error()));

  std::optional<std::string> checked;
  if (job.expected_sha256) {
    // The check reads the whole archive, so it listens to the job's flag as the extraction does.
    kzq::Control control;
    control.cancel = job.cancel.get();
    auto digest = ops::check_fingerprint(*own, job.archive, *job.expected_sha256, control);
    if (!digest) return fail(std::move(digest).error());
    checked = std::move(*digest);
  }
  // A passed check has just hashed the whole file that is now extracted: it is not read a second time.
  std::optional<ArchiveHash> hash;
  if (!checked) hash.emplace(*own);
  ops::ProgressModel model = ops::zip_total_size(*own);
  model.total = model.names.empty() ? std::nullopt : std::optional<uint64_t>(model.last_end());
  model.outside_counter = std::make_shared<std::atomic<uint64_t>>(0);
  auto result = open_with_progress(job, model, std::move(file).value());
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
  done.sha256 = hash ? hash->digest() : std::move(checked);
  if (auto meta = own->stat()) done.archive_bytes = meta->size;
  // What the clean-up could not remove is said after a success as after a failure.
  if (!result->left_behind.empty()) done.notice = std::move(result->left_behind);
  send_job_event(job.channel, done);
}

}  // namespace jobs
