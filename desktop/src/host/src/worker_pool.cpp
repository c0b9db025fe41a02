/*
 * Runs queued tasks on a fixed number of threads, each looping in work() over one deque guarded by
 * a mutex. spawn queues a task and wakes one thread, and after stopping it drops tasks silently.
 * The destructor marks stopping, takes the queued tasks out under the lock, wakes every thread and
 * joins them. running_ counts the tasks being run.
 */
#include "worker_pool.hpp"

namespace host {

WorkerPool::WorkerPool(unsigned threads) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  // The dropped tasks are destroyed only at the end of the destructor, outside the lock, after
  // every thread has been joined.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Once stopping, a thread returns without taking more tasks; the destructor has already
      // emptied the queue.
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
      running_.fetch_add(1, std::memory_order_acq_rel);
    }
    task();
    task = nullptr;  // what it held goes before it stops counting
    running_.fetch_sub(1, std::memory_order_acq_rel);
  }
}

}  // namespace host
