#include "ahead/files_ahead.hpp"

namespace ops {

SmallFilesAhead::SmallFilesAhead(unsigned workers) : workers_(workers) {}

SmallFilesAhead::~SmallFilesAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wanted_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void SmallFilesAhead::start_workers() {
  if (started_) return;
  started_ = true;
  // Fewer workers, or none: then nothing is taken on.
  start_threads(threads_, workers_, [this] { work(); });
}

bool SmallFilesAhead::upcoming(uint64_t index, const kzq::InputEntry& entry, bool deflate) {
  if (entry.is_dir || entry.size > kSmallFileLimit) return false;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    start_workers();
    if (threads_.empty()) return false;
    jobs_.push_back({index, entry, deflate});
    // A worker is woken for every few files, not for each: waking a thread costs about as much as
    // reading a small file. The walk runs far enough ahead that the files wait no longer for it, and
    // take() wakes the workers for any still queued when it has to wait.
    wake = jobs_.size() % kFilesPerWake == 0;
  }
  if (wake) wanted_.notify_one();
  return true;
}

std::optional<kzq::PreparedFileData> SmallFilesAhead::take(uint64_t index) {
  std::unique_lock lock(mutex_);
  if (threads_.empty()) return std::nullopt;
  if (ready_.count(index) == 0 && !jobs_.empty()) wanted_.notify_all();
  made_.wait(lock, [&] { return ready_.count(index) != 0; });
  auto node = ready_.extract(index);
  return std::move(node.mapped());
}

void SmallFilesAhead::work() {
  kzq::ZipFileDataMaker maker;
  std::unique_lock lock(mutex_);
  for (;;) {
    wanted_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    uint64_t index = 0;
    std::optional<kzq::PreparedFileData> made;
    {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      index = job.index;
      made = maker.make(job.entry, job.deflate);
    }  // the entry's hold on its folder goes here, outside the lock
    lock.lock();
    ready_.emplace(index, std::move(*made));
    made_.notify_all();
  }
}

}  // namespace ops
