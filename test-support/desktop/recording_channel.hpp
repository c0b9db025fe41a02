#pragma once
// The page's end of a channel, for tests: it keeps every message sent to it, from any thread.
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "host/channel.hpp"

namespace testing_support {

class RecordingChannel final : public host::Channel {
 public:
  // With `hold_first`, the first send waits until release(): the job is then known to be running.
  explicit RecordingChannel(bool hold_first = false) : holding_(hold_first) {}

  bool send(std::string json_text) override {
    std::unique_lock lock(mutex_);
    messages_.push_back(std::move(json_text));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
    return open_;
  }

  // A page that went away: later sends still arrive here but fail, as they do once the page is gone.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }

  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }

  // Waits for the count of messages to reach n, for as long as the job takes: a job on a slow, loaded
  // machine may take minutes, and one that never gets there is caught by the test's own time limit.
  bool wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return messages_.size() >= n; });
    return true;
  }

  // Waits for a "done" or "failed" event, as long as that takes; returns everything sent so far.
  std::vector<std::string> wait_for_end() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !messages_.empty() && is_final(messages_.back()); });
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
  bool open_ = true;
};

}  // namespace testing_support
