#pragma once
// A fixed set of threads for asynchronous commands. Eight at least: a file picker holds its worker
// until the person answers, and other commands must still run meanwhile.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();  // waits for the running tasks; tasks not yet started are dropped
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void spawn(std::function<void()> task);
  // Tasks running now (a read that hangs on a stalled mount stays counted).
  unsigned running() const { return running_.load(std::memory_order_acquire); }

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::atomic<unsigned> running_{0};
  std::vector<std::thread> threads_;
};

}  // namespace host
