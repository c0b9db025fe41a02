#pragma once
// A channel that keeps every message a job sends, for tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/channel.hpp"

namespace jobs_test {

class RecordingChannel final : public host::Channel {
 public:
  // With `hold_first`, the first send waits until release(): the job is then known to be running.
  explicit RecordingChannel(bool hold_first = false) : holding_(hold_first) {}

  bool send(std::string json_text) override {
    std::unique_lock lock(mutex_);
    messages_.push_back(std::move(json_text));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
    return true;
  }

  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }

  // Waits for the count of messages to reach n.
  bool wait_for(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
  }

  // Waits for a "done" or "failed" event; returns everything sent so far.
  std::vector<std::string> wait_for_end(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return !messages_.empty() && is_final(messages_.back()); });
    return messages_;
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  static bool is_final(const std::string& m) {
    return m.rfind(R"({"kind":"done")", 0) == 0 || m.rfind(R"({"kind":"failed")", 0) == 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  bool holding_;
};

// A job thread runs on for a moment after its last event while it releases what it held. A test that ends
// then would leave it running while the process exits, where the leak check sees its memory as lost.
// Waits until every job thread has let go of the registry.
template <class T>
void wait_for_job_threads(const std::shared_ptr<T>& jobs, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (jobs.use_count() > 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace jobs_test
