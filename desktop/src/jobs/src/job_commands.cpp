#include "jobs/job_commands.hpp"

#include <openssl/crypto.h>

#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "kzq/passphrase.hpp"
#include "kzq/platform.hpp"
#include "kzq/utf8.hpp"
#include "ops/fingerprint.hpp"
#include "ops/folder_within.hpp"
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

// Runs the body on a detached thread that the registry counts until the body has released everything.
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
  } catch (const std::system_error&) {
    jobs->thread_ended();
    return false;
  }
}

// The extracted items would be deleted with such a folder, as soon as the page lets go of the mail's
// archive (which it does once that archive is extracted). The destination as it is held now (or the
// folder it would be made in) is compared with each by what it is, so no way of writing its path
// gets past.
std::optional<CommandError> refuse_temporary_destination(const fs::path& destination,
                                                         const std::vector<fs::path>& temporary_folders) {
  std::optional<kzq::platform::File> held;
  for (const fs::path& folder : temporary_folders) {
    if (folder.empty()) continue;
    auto meta = kzq::platform::metadata(folder);
    if (!meta) continue;  // gone already
    if (!held) {
      auto nearest = ops::hold_nearest_folder(destination);
      // What cannot be reached is the extraction's own failure to describe.
      if (!nearest) return std::nullopt;
      held = std::move(nearest).value();
    }
    auto within = ops::folder_within(*held, *meta);
    if (within && *within) {
      return other("Nothing can be extracted into " + kzq::display_path(destination) +
                   ": it is part of the folder that holds the archive saved from the email, which is deleted once "
                   "the archive is extracted. Choose another folder.");
    }
  }
  return std::nullopt;
}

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
  fs::path output = jobs->reserve_output(*path);

  Jobs::Registration job = jobs->register_job();
  contract::ProtectReply reply;
  reply.job = job.id;
  reply.output = kzq::display_path(output);
  if (generated) reply.passphrase = passphrase.clone();

  ProtectJob body{std::move(inputs),   output, std::move(passphrase), request.format, job.id, job.cancel,
                  std::move(on_event), jobs,   options.clock};
  if (!start_thread(jobs, std::move(body), &run_protect_job)) {
    jobs->remove(job.id);
    jobs->release_output(output);
    return not_started();
  }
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

  if (auto refused = refuse_temporary_destination(destination, options.temporary_folders)) return std::move(*refused);

  Jobs::Registration job = jobs->register_job();
  contract::OpenReply reply{job.id, kzq::display_path(destination)};
  OpenJob body{std::move(archive),
               std::move(destination),
               request.passphrase.clone(),
               std::move(expected),
               job.id,
               job.cancel,
               std::move(on_event),
               jobs,
               options.clock};
  if (!start_thread(jobs, std::move(body), &run_open_job)) {
    jobs->remove(job.id);
    return not_started();
  }
  return reply;
}

bool cancel_job(Jobs& jobs, uint64_t job) { return jobs.cancel(job); }

}  // namespace jobs
