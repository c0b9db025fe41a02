#include "jobs/job_commands.hpp"

#include <openssl/crypto.h>

#include <optional>
#include <thread>
#include <vector>

#include "jobs/kept_out.hpp"
#include "kzq/passphrase.hpp"
#include "kzq/utf8.hpp"
#include "ops/fingerprint.hpp"
#include "ops/inspect.hpp"
#include "ops/naming.hpp"
#include "ops/passphrase_rule.hpp"

namespace jobs {

namespace {

using contract::ArchiveFormat;
using contract::CommandError;
using contract::FailureKind;

constexpr size_t kGeneratedWords = 7;

CommandError other(std::string message) { return {FailureKind::Other, std::move(message)}; }

CommandError not_started() { return other("The job could not be started. Try again."); }

CommandError closing() { return other("Nebbet is closing: no job is started any more."); }

// Runs the body on a detached thread that the registry counts until the body has released everything.
// False when no thread could be had (the job is then dropped unrun).
template <class Job>
bool start_thread(const JobsPtr& jobs, Job job, void (*body)(Job)) {
  jobs->thread_started();
  try {
    std::thread([jobs, body, job = std::move(job)]() mutable {
      body(std::move(job));
      // libcrypto's per-thread state (its error queue, its random generators) is otherwise freed only
      // as the thread ends, which may be after the process has started to exit.
      OPENSSL_thread_stop();
      jobs->thread_ended();
    }).detach();
    return true;
  } catch (...) {
    // No thread, or no memory for one.
    jobs->thread_ended();
    return false;
  }
}

// What a start has taken in the registry (an id, an output name), given back on the way out unless the
// job's thread has taken it over: a start that fails or throws leaves no job that every close would
// ask about, and no name kept from later jobs.
class Taken {
 public:
  explicit Taken(Jobs& jobs) : jobs_(jobs) {}
  Taken(const Taken&) = delete;
  Taken& operator=(const Taken&) = delete;
  ~Taken() {
    if (kept_) return;
    if (id_ != 0) jobs_.remove(id_);
    if (output_) jobs_.release_output(*output_);
  }
  // Takes over a name just reserved (moved, so that nothing can fail before it is held here).
  const fs::path& output(fs::path reserved) {
    output_ = std::move(reserved);
    return *output_;
  }
  void job(uint64_t id) { id_ = id; }
  void keep() { kept_ = true; }

 private:
  Jobs& jobs_;
  std::optional<fs::path> output_;
  uint64_t id_ = 0;
  bool kept_ = false;
};

}  // namespace

kzq::Result<contract::ProtectReply, CommandError> start_protect(const JobsPtr& jobs,
                                                                const contract::ProtectRequest& request,
                                                                host::ChannelPtr on_event, const JobOptions& options) {
  std::vector<fs::path> inputs;
  inputs.reserve(request.inputs.size());
  for (const std::string& input : request.inputs) inputs.emplace_back(input);
  const bool zip = request.format == ArchiveFormat::Compatible;

  kzq::SecretBytes passphrase;
  bool generated = false;
  if (request.passphrase) {
    if (auto problem = ops::passphrase_problem(request.passphrase->view(), zip)) return other(std::move(*problem));
    passphrase = request.passphrase->clone();
  } else {
    auto made = kzq::generate_passphrase(kzq::PassphraseMode::Words, kGeneratedWords);
    if (!made) return ops::describe_error(std::move(made).error());
    passphrase = std::move(*made);
    generated = true;
  }

  auto path = ops::archive_path_for(inputs, zip);
  if (!path) return std::move(path).error();  // `passphrase` wipes itself on the way out

  // Everything that can fail is done before the job is registered and its thread started, or is undone
  // by `taken` on the way out.
  contract::ProtectReply reply;
  if (generated) reply.passphrase = passphrase.clone();
  ProtectJob body{std::move(inputs),   {},   std::move(passphrase), request.format, 0, nullptr,
                  std::move(on_event), jobs, options.clock};
  Taken taken(*jobs);
  const fs::path& output = taken.output(jobs->reserve_output(*path));
  reply.output = kzq::display_path(output);
  body.output = output;
  const Jobs::Registration job = jobs->register_job();
  if (job.id == 0) return closing();
  taken.job(job.id);
  reply.job = job.id;
  body.id = job.id;
  body.cancel = job.cancel;
  if (options.protect_starting) options.protect_starting(reply);
  if (!start_thread(jobs, std::move(body), &run_protect_job)) return not_started();
  taken.keep();
  return reply;
}

kzq::Result<contract::OpenReply, CommandError> start_open(const JobsPtr& jobs, const contract::OpenRequest& request,
                                                          host::ChannelPtr on_event, const JobOptions& options) {
  fs::path archive(request.archive);
  auto probe = ops::inspect_path(archive);
  if (!probe) return std::move(probe).error();
  if (probe->needs_passphrase && request.passphrase.empty()) return other("Enter the passphrase.");

  fs::path destination;
  if (request.into) {
    destination = *request.into;
  } else if (!archive.parent_path().empty()) {
    destination = archive.parent_path();
  } else {
    destination = ".";
  }

  std::optional<std::string> expected;
  if (request.expected_sha256) {
    ops::TypedFingerprint typed = ops::read_typed_fingerprint(*request.expected_sha256);
    if (typed.reading == ops::TypedFingerprint::Reading::Refused) {
      return other("The fingerprint should be 64 hex digits (0-9, a-f). Check what you pasted.");
    }
    if (typed.reading == ops::TypedFingerprint::Reading::Fingerprint) expected = std::move(typed.normal);
  }

  // Said at once where the path shows it; the extraction looks again at the folder it holds.
  if (auto refused = refuse_kept_out_path(destination, options.temporary_folders)) return std::move(*refused);

  // Everything that can fail is done before the job is registered and its thread started, or is undone
  // by `taken` on the way out.
  contract::OpenReply reply{0, kzq::display_path(destination)};
  OpenJob body{std::move(archive),
               std::move(destination),
               request.passphrase.clone(),
               std::move(expected),
               0,
               nullptr,
               std::move(on_event),
               jobs,
               options.clock,
               options.temporary_folders};
  Taken taken(*jobs);
  const Jobs::Registration job = jobs->register_job();
  if (job.id == 0) return closing();
  taken.job(job.id);
  reply.job = job.id;
  body.id = job.id;
  body.cancel = job.cancel;
  if (options.open_starting) options.open_starting(reply);
  if (!start_thread(jobs, std::move(body), &run_open_job)) return not_started();
  taken.keep();
  return reply;
}

bool cancel_job(Jobs& jobs, uint64_t job) { return jobs.cancel(job); }

}  // namespace jobs
