/*
 * Turns a job's progress model and byte count into snapshots and sends them as JSON on its
 * channel. The fraction comes from the model's total when known, otherwise from the outside
 * counter over the denominator. Files done come from a search in the ascending ends, and the phase
 * comes from bytes and fraction. ThrottledProgress drops reports that come too soon after the last
 * one it sent.
 */
#include "jobs/progress.hpp"

#include <algorithm>

namespace jobs {

ProgressSnapshot progress_snapshot(const ops::ProgressModel& model, uint64_t bytes) {
  ProgressSnapshot s;
  s.bytes = bytes;
  s.total = model.total;
  if (model.total) {
    // A total of 0 reads as complete rather than dividing by zero. For example, 50 bytes of 200
    // gives 0.25, clamped to at most 1.
    s.fraction =
        *model.total == 0 ? 1.0 : std::min(1.0, static_cast<double>(bytes) / static_cast<double>(*model.total));
  } else if (model.outside_counter && model.denominator != 0) {
    // Bytes counted by the reader of the archive rather than `bytes`.
    const uint64_t read = model.outside_counter->load(std::memory_order_relaxed);
    s.fraction = std::min(1.0, static_cast<double>(read) / static_cast<double>(model.denominator));
  }
  if (!model.names.empty()) {
    // The ends ascend, so the files finished are those ending at or before `bytes`.
    const uint64_t done =
        static_cast<uint64_t>(std::upper_bound(model.ends.begin(), model.ends.end(), bytes) - model.ends.begin());
    // For example, with ends {10, 30} and bytes 10, one file is done and names[1] is current.
    s.files_done = done;
    if (done < model.names.size()) s.current = model.names[done];
    s.files_total = model.names.size();
  }
  // Zero bytes reads as Checking, even when the total is 0.
  if (bytes == 0) {
    s.phase = contract::Phase::Checking;
  } else if (s.fraction && *s.fraction >= 1.0) {
    s.phase = contract::Phase::Finishing;
  } else {
    s.phase = contract::Phase::Working;
  }
  return s;
}

void send_job_event(const host::ChannelPtr& channel, const JobEvent& event) {
  if (!channel) return;
  std::string text;
  try {
    text = contract::write_job_event(event);
  } catch (...) {
    return;  // only running out of memory gets here; the job carries on without this event
  }
  (void)channel->send(std::move(text));
}

ThrottledProgress::ThrottledProgress(const ops::ProgressModel& model, host::ChannelPtr channel, MonotonicClock clock)
    : model_(model), channel_(std::move(channel)), clock_(std::move(clock)) {
  // Without a clock given, the real steady clock is used.
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void ThrottledProgress::operator()(uint64_t bytes) {
  const auto now = clock_();
  // The first call always sends. `last_` moves only on a send, so calls at 0, 50 and 100 ms send
  // at 0 and 100.
  if (last_ && now - *last_ < kProgressInterval) return;
  last_ = now;
  send_job_event(channel_, progress_snapshot(model_, bytes));
}

}  // namespace jobs
