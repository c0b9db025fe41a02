#pragma once
// Small files read and compressed on worker threads ahead of the zip entries that hold them, the way
// their keys are derived ahead: in an archive of many small files the thread that writes the archive
// otherwise spends most of its time opening, reading and deflating one file after another.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kzq/walk.hpp"
#include "kzq/zip_writer.hpp"
#include "ahead/threads.hpp"

namespace ops {

// Files up to this size are made ahead; larger ones are read as their entry is written.
constexpr uint64_t kSmallFileLimit = 256 * 1024;
// How far the walk may be ahead of the writing: entries, and bytes of the small files among them.
constexpr size_t kEntriesAhead = 256;
constexpr uint64_t kBytesAhead = 4 * 1024 * 1024;
// Queued files per worker woken.
constexpr size_t kFilesPerWake = 8;

// Makes the data of each small file it is told of on worker threads (started with the first), and
// hands each over when its entry's turn comes. The workers are stopped and joined when it is dropped;
// data nobody took is wiped with it.
class SmallFilesAhead final : public kzq::ZipDataAhead {
 public:
  explicit SmallFilesAhead(unsigned workers = ahead_workers());
  SmallFilesAhead(const SmallFilesAhead&) = delete;
  SmallFilesAhead& operator=(const SmallFilesAhead&) = delete;
  ~SmallFilesAhead() override;

  size_t entries_ahead() const override { return kEntriesAhead; }
  uint64_t bytes_ahead() const override { return kBytesAhead; }
  bool upcoming(uint64_t index, const kzq::InputEntry& entry, bool deflate) override;
  std::optional<kzq::PreparedFileData> take(uint64_t index) override;

 private:
  struct Job {
    uint64_t index;
    kzq::InputEntry entry;
    bool deflate;
  };
  void start_workers();
  void work();

  const unsigned workers_;
  std::mutex mutex_;
  std::condition_variable wanted_;  // a job is queued, or the workers must stop
  std::condition_variable made_;    // a file's data is ready
  std::deque<Job> jobs_;
  std::map<uint64_t, kzq::PreparedFileData> ready_;
  bool started_ = false;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ops
