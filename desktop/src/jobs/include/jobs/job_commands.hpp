#pragma once
// The three job commands: start a protect or an open on a thread of its own and answer at once, or ask
// a running job to stop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "contract/contract.hpp"
#include "host/channel.hpp"
#include "jobs/job_threads.hpp"
#include "jobs/jobs.hpp"
#include "kzq/platform.hpp"
#include "kzq/result.hpp"

namespace jobs {

struct JobOptions {
  // Tests run the job bodies with a clock of their own; the program leaves this empty.
  MonotonicClock clock;
  // Folders that the program deletes again by itself (the one holding an archive saved from a mail), by
  // what they are (device and inode, read from the folder held): an open job extracts into none of them
  // nor anything inside them. Looked at before the job starts, and again inside the extraction on the
  // folder it holds.
  std::vector<kzq::platform::Metadata> temporary_folders;
  // Called with the reply once the job is registered and just before its thread starts: what the caller
  // has to do with the reply that can fail (an exception: the text of its answer, say) is done here, so
  // that such a failure leaves no job, no reserved name and no thread behind.
  std::function<void(const contract::ProtectReply&)> protect_starting;
  std::function<void(const contract::OpenReply&)> open_starting;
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
