#pragma once
// Functions handed to the main thread from any thread, run there in the order they were handed over.
// One idle source drains the whole queue, so the order holds across every caller (channel messages
// and answers alike), which separate idle sources would not promise.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace host {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // False (and fn dropped) once the queue is closed.
  bool post(std::function<void()> fn);
  // Drops what is waiting and refuses what comes later; main thread.
  void close();

 private:
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace host
