#include "jobs/job_threads.hpp"

#include <system_error>

#include "kzq/control.hpp"
#include "ops/fingerprint.hpp"
#include "ops/protect.hpp"
#include "ops/text.hpp"

namespace jobs {

namespace {

using commands::JobDone;
using commands::JobFailed;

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

std::optional<uint64_t> size_or_null(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

kzq::Result<uint64_t, commands::CommandError> protect_with_progress(const ProtectJob& job, const ops::ProgressModel& model) {
  send_job_event(job.channel, progress_snapshot(model, 0));
  ThrottledProgress throttle(model, job.channel, job.clock);
  kzq::Control control = job_control(job.cancel, throttle);
  auto result = ops::protect_inputs(job.inputs, job.output, job.passphrase.bytes(),
                                    job.format == commands::ArchiveFormat::Compatible, /*overwrite=*/false, control);
  if (result) send_job_event(job.channel, progress_snapshot(model, control.total));
  return result;
}

kzq::Result<ops::OpenedItems, commands::CommandError> open_with_progress(const OpenJob& job, const ops::ProgressModel& model) {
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
  auto result = protect_with_progress(job, model);
  job.jobs->remove(job.id);
  // The archive is in place (or nothing is), so the name is no longer another job's to avoid.
  job.jobs->release_output(job.output);
  kzq::wipe_secret(job.passphrase);
  if (!result) {
    send_job_event(job.channel, JobFailed{std::move(result).error()});
    return;
  }
  JobDone done;
  done.paths.push_back(ops::path_text(job.output));
  done.bytes = model.last_end();
  done.files = model.names.size();
  done.sha256 = fingerprint_or_null(job.output);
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
  ops::ProgressModel model = ops::zip_total_size(job.archive);
  model.total = model.names.empty() ? std::nullopt : std::optional<uint64_t>(model.last_end());
  model.outside_counter = std::make_shared<std::atomic<uint64_t>>(0);
  auto result = open_with_progress(job, model);
  job.jobs->remove(job.id);
  kzq::wipe_secret(job.passphrase);
  if (!result) {
    send_job_event(job.channel, JobFailed{std::move(result).error()});
    return;
  }
  JobDone done;
  for (const fs::path& item : result->paths) done.files += ops::count_files(item);
  for (const fs::path& item : result->paths) done.paths.push_back(ops::path_text(item));
  done.bytes = result->bytes;
  done.sha256 = fingerprint_or_null(job.archive);
  done.archive_bytes = size_or_null(job.archive);
  send_job_event(job.channel, done);
}

}  // namespace jobs
