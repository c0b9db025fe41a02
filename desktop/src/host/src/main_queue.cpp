#include "main_queue.hpp"

#include <glib.h>

namespace host {

bool MainQueue::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  waiting_.push_back(std::move(fn));
  if (!scheduled_) {
    scheduled_ = true;
    // The source holds the queue alive until it has run.
    auto* keep = new std::shared_ptr<MainQueue>(shared_from_this());
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, keep,
                    [](void* p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
  }
  return true;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(waiting_);
  }
  // Destroyed outside the lock: a dropped function may own a call whose destructor posts again.
}

int MainQueue::drain(void* data) {
  MainQueue& queue = **static_cast<std::shared_ptr<MainQueue>*>(data);
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(queue.mutex_);
      if (queue.waiting_.empty() || queue.closed_) {
        queue.scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      batch.swap(queue.waiting_);
    }
    for (auto& fn : batch) fn();
  }
}

}  // namespace host
