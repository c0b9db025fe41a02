#pragma once
// The three job commands: start a protect or an open on a thread of its own and answer at once, or ask
// a running job to stop.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "contract/contract.hpp"
#include "host/channel.hpp"
#include "jobs/job_threads.hpp"
#include "jobs/jobs.hpp"
#include "kzq/result.hpp"

namespace jobs {

struct JobOptions {
  // Tests run the job bodies with a clock of their own; the program leaves this empty.
  MonotonicClock clock;
  // Folders that the program deletes again by itself (the one holding an archive saved from a mail):
  // start_open refuses to extract into any of them or anything inside them. Empty paths are passed over.
  std::vector<fs::path> temporary_folders;
};

kzq::Result<contract::ProtectReply, contract::CommandError> start_protect(const JobsPtr& jobs,
                                                                          const contract::ProtectRequest& request,
                                                                          host::ChannelPtr on_event,
                                                                          const JobOptions& options = {});
kzq::Result<contract::OpenReply, contract::CommandError> start_open(const JobsPtr& jobs,
                                                                    const contract::OpenRequest& request,
                                                                    host::ChannelPtr on_event,
                                                                    const JobOptions& options = {});
// True when the job was registered and has now been asked to stop.
bool cancel_job(Jobs& jobs, uint64_t job);

}  // namespace jobs
