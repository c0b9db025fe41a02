#pragma once
// The bodies of the protect and open job threads: the operation between its first and last progress
// report, the removal from the registry, and the one final event.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "contract/contract.hpp"
#include "host/channel.hpp"
#include "jobs/jobs.hpp"
#include "jobs/progress.hpp"
#include "kzq/result.hpp"
#include "kzq/platform.hpp"
#include "kzq/secret.hpp"
#include "ops/open.hpp"

namespace jobs {

struct ProtectJob {
  std::vector<fs::path> inputs;
  fs::path output;  // reserved in `jobs` until the operation has returned
  kzq::SecretBytes passphrase;
  contract::ArchiveFormat format = contract::ArchiveFormat::Default;
  uint64_t id = 0;
  CancelFlag cancel;
  host::ChannelPtr channel;
  JobsPtr jobs;
  MonotonicClock clock;  // empty: the steady clock
};

struct OpenJob {
  fs::path archive;
  fs::path destination;
  kzq::SecretBytes passphrase;
  std::optional<std::string> expected_sha256;  // normalised
  uint64_t id = 0;
  CancelFlag cancel;
  host::ChannelPtr channel;
  JobsPtr jobs;
  MonotonicClock clock;
  // Folders the program deletes again by itself, by what they are (device and inode): the folder the
  // run extracts into, as it holds it, must be none of them nor lie inside one.
  std::vector<kzq::platform::Metadata> keep_out;
};

void run_protect_job(ProtectJob job);
void run_open_job(OpenJob job);

// The operation between an unthrottled report at 0 bytes and, when it succeeds, one at its final count.
// `fingerprint`, when given, receives the archive's SHA-256 as the operation hashed it while writing.
// The registry is told when the operation looks at the job's flag for the last time, before the archive
// is moved into place.
kzq::Result<uint64_t, contract::CommandError> protect_with_progress(const ProtectJob& job,
                                                                    const ops::ProgressModel& model,
                                                                    std::optional<std::string>* fingerprint = nullptr);
// `archive_file` is the job's archive, opened once (ops::open_archive_file) and positioned at its start.
kzq::Result<ops::OpenedItems, contract::CommandError> open_with_progress(const OpenJob& job,
                                                                         const ops::ProgressModel& model,
                                                                         kzq::platform::File archive_file);

}  // namespace jobs
