#pragma once
// Progress reports of a job: built from its progress model and the running byte count, sent at most
// every 100 ms, as JSON on the job's channel.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "contract/contract.hpp"
#include "host/channel.hpp"
#include "ops/progress_model.hpp"

namespace jobs {

using contract::JobEvent;
using contract::ProgressSnapshot;

// The report for `bytes` processed so far.
ProgressSnapshot progress_snapshot(const ops::ProgressModel& model, uint64_t bytes);

// Writes the event and hands it to the channel; an event that cannot be delivered is dropped.
void send_job_event(const host::ChannelPtr& channel, const JobEvent& event);

// A monotonic clock reading; tests pass their own.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

constexpr std::chrono::milliseconds kProgressInterval{100};

// The progress callback of one running operation: sends a report unless the last one it sent is less
// than 100 ms old.
class ThrottledProgress {
 public:
  ThrottledProgress(const ops::ProgressModel& model, host::ChannelPtr channel, MonotonicClock clock = {});
  void operator()(uint64_t bytes);

 private:
  const ops::ProgressModel& model_;
  host::ChannelPtr channel_;
  MonotonicClock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace jobs
